#!/usr/bin/env bash
# Fails when a product file includes a header of a floor above its own, or a
# header of the simulator. Floors, bottom first:
#   platform <- host <- mcu/ring, mcu/serial <- mcu/link <- motion/steps <- mcu
#   <- subsystems (motion, heaters, probing, jobs, params, drivers, net, ui,
#   dormant) <- app
# Usage: scripts/check_include_layers.sh [source folder]
set -euo pipefail
top="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$top"

# Sets FLOOR to the floor of a path (99: the simulator, -1: outside the floors).
floor_of() {
  case "$1" in
    platform/*) FLOOR=0 ;;
    host/*) FLOOR=1 ;;
    mcu/ring/* | mcu/serial/*) FLOOR=2 ;;
    mcu/link/*) FLOOR=3 ;;
    motion/steps/*) FLOOR=4 ;;
    mcu/*) FLOOR=5 ;;
    motion/* | heaters/* | probing/* | jobs/* | params/* | drivers/* | net/* | ui/* | dormant/*) FLOOR=6 ;;
    app/*) FLOOR=7 ;;
    sim/*) FLOOR=99 ;;
    *) FLOOR=-1 ;;
  esac
}

failures=0
folders=(platform host mcu motion heaters probing jobs params drivers net ui dormant app)
existing=()
for folder in "${folders[@]}"; do
  [[ -d "$folder" ]] && existing+=("$folder")
done
while IFS=: read -r file _ text; do
  header="${text#*\"}"
  header="${header%%\"*}"
  floor_of "$file"
  own=$FLOOR
  floor_of "$header"
  other=$FLOOR
  if [[ "$other" == 99 ]]; then
    echo "$file includes the simulator's $header"
    failures=$((failures + 1))
  elif ((other > own)); then
    echo "$file (floor $own) includes $header of a floor above (floor $other)"
    failures=$((failures + 1))
  elif [[ "$own" == 2 && "$other" == 2 && "${file%/*}" != "${header%/*}" ]]; then
    echo "$file includes $header of the other transport"
    failures=$((failures + 1))
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' '^#include "' "${existing[@]}" || true)

if ((failures > 0)); then
  echo "$failures include(s) break the layering"
  exit 1
fi
echo "includes follow the floors"
