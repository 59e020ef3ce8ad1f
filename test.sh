#!/usr/bin/env bash
# Builds everything once under AddressSanitizer and UndefinedBehaviorSanitizer
# (lightly optimised, so the tests that run in real time against the firmware
# simulator keep up on a small machine) and runs every test, the fuzz targets
# among them (a few seconds each on their seed corpus; scripts/fuzz.sh searches
# deeper with libFuzzer). Fails on any failure or finding.
# The plain build that ./run.sh makes is scripts/build.sh build.
set -euo pipefail
top="$(cd "$(dirname "$0")" && pwd)"
cd "$top"

scripts/install-deps.sh

jobs="$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The tests' own files compile without optimisation (half the compile time);
# the printer, the simulator and every library they test stay at -O1.
scripts/build.sh build-asan -DPRINTER_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DPRINTER_TEST_CXX_FLAGS=-O0
# Most of the test time is spent by the real-time tests waiting on the
# simulated machine's clock; their printers offer the processor after each
# pass of their loop. On a small machine four times as many tests as cores
# keep the cores busy while they wait (on two cores, four tests at once left
# them idle about a third of the time).
tests="$jobs"
if [ "$jobs" -lt 4 ]; then
  tests=$((jobs * 4))
fi
# A test that runs the printer and the simulator holds up to 1.5 GB under
# the sanitizers. More tests at once than the memory holds leave programs
# unable even to load ("cannot allocate memory"), failing tests that did
# nothing wrong: on a machine of many cores the memory sets the limit.
by_memory=$(scripts/jobs_for_memory.sh 1500)
if [ "$tests" -gt "$by_memory" ]; then
  tests="$by_memory"
fi
(cd build-asan && ctest --output-on-failure --parallel "$tests" --timeout 600)
echo "All tests passed (sanitizer build, fuzz targets included)."
