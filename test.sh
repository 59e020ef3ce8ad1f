#!/usr/bin/env bash
# Builds everything and runs every test: once in a plain build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Fails on any failure or finding.
set -euo pipefail
top="$(cd "$(dirname "$0")" && pwd)"
cd "$top"

scripts/install-deps.sh

jobs="$(nproc)"
scripts/build.sh build
(cd build && ctest --output-on-failure --parallel "$jobs" --timeout 300)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
scripts/build.sh build-asan -DPRINTER_SANITIZE=ON -DPRINTER_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ctest --output-on-failure --parallel "$jobs" --timeout 600)

# The fuzz targets need clang's libFuzzer; a few seconds each catch what a
# change breaks (scripts/fuzz.sh with a longer time searches deeper).
if command -v clang++ >/dev/null 2>&1; then
  scripts/fuzz.sh 5
  echo "All tests passed (plain and sanitizer builds, short fuzzing)."
else
  echo "All tests passed (plain and sanitizer builds; no clang, fuzzing skipped)."
fi
