#!/usr/bin/env bash
# scripts/fuzz.sh [seconds]: builds the fuzz targets with clang in build-fuzz
# and runs each for the given seconds (default 60) on a copy of its seed
# corpus. Fails on any finding; the crashing input is left in build-fuzz/findings.
# PRINTER_BUILD_JOBS limits the compile jobs, as for scripts/build.sh.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="$top/build-fuzz"

"$top/scripts/install-deps.sh" --fuzz

# Configured and built as scripts/build.sh does (Ninja, PRINTER_BUILD_JOBS
# compile jobs, by default one per core).
"$top/scripts/build.sh" "$build" --target fuzzers -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPRINTER_FUZZ=ON -DPRINTER_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/findings"
status=0
for corpus in "$top"/fuzz/corpus/*/; do
  target="$(basename "$corpus")"
  work="$build/corpus/$target"
  rm -rf "$work"
  mkdir -p "$work"
  cp "$corpus"/* "$work"/
  echo "== $target: ${seconds}s"
  # Standard output is closed for the targets: the code under test prints
  # progress there. Reports go to standard error.
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -close_fd_mask=1 -print_final_stats=0 \
       -artifact_prefix="$build/findings/$target-" "$work" 2>"$build/findings/$target.log"; then
    echo "!! $target found a fault; see $build/findings/$target.log"
    tail -n 40 "$build/findings/$target.log"
    status=1
  fi
done
exit $status
