#!/usr/bin/env bash
# scripts/build.sh <build folder> [cmake options...]: configure and build in parallel.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
cmake -S "$top" -B "$dir" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
