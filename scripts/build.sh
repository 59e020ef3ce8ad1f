#!/usr/bin/env bash
# scripts/build.sh <build folder> [--target NAME]... [cmake options...]:
# configure with Ninja and build in parallel, everything or only the named
# targets. A folder configured before with another generator is configured
# again for Ninja (its cache names the generator, which cannot change).
# PRINTER_BUILD_JOBS limits the parallel compile jobs (default: all cores),
# for a machine shared with other builds.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
# A sanitizer compile of a unity batch takes up to about 0.8 GB: on a
# machine of many cores and little memory the memory sets the limit.
jobs="${PRINTER_BUILD_JOBS:-$(nproc)}"
by_memory="$("$top/scripts/jobs_for_memory.sh" 1000)"
if [ -z "${PRINTER_BUILD_JOBS:-}" ] && [ "$jobs" -gt "$by_memory" ]; then
  jobs="$by_memory"
fi
targets=()
while [ $# -ge 2 ] && [ "$1" = "--target" ]; do
  targets+=("$2"); shift 2
done
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
  echo "Configuring $dir again for Ninja."
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$dir" --parallel "$jobs" --target "${targets[@]}"
else
  cmake --build "$dir" --parallel "$jobs"
fi
