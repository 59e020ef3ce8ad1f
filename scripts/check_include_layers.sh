#!/usr/bin/env bash
# Fails when a product file includes a header of a floor above its own, of
# another folder on its own floor, or of the simulator; when a top-level
# folder holds code but has no floor; or when the README's chain of floors
# differs from the table. The floors are those of floors.txt, bottom first.
# Usage: scripts/check_include_layers.sh [source folder]
set -euo pipefail
top="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$top"

# Folders that hold no product code: the stand-ins, tests, benchmarks, fuzz
# targets and the build's own files.
not_product=(sim tests bench fuzz scripts cmake resources)

declare -A floor_of_folder=()
floor_folders=()
chain=""
index=0
while read -r line; do
  [[ -z "$line" || "$line" == \#* ]] && continue
  read -r -a folders <<<"$line"
  for folder in "${folders[@]}"; do
    floor_of_folder[$folder]=$index
    floor_folders+=("$folder")
  done
  joined="$(printf '%s, ' "${folders[@]}")"
  chain+="${chain:+ <- }${joined%, }"
  index=$((index + 1))
done <floors.txt

failures=0

# Sets FLOOR and FOLDER for a path: the floor of the longest listed folder it
# lies in (99: the simulator, -1: outside the floors).
floor_of() {
  FLOOR=-1
  FOLDER=""
  if [[ "$1" == sim/* ]]; then
    FLOOR=99
    return
  fi
  local folder
  for folder in "${floor_folders[@]}"; do
    if [[ "$1" == "$folder"/* && ${#folder} -gt ${#FOLDER} ]]; then
      FOLDER=$folder
      FLOOR=${floor_of_folder[$folder]}
    fi
  done
}

# Every top-level folder with code is on a floor or is not product code.
for dir in */; do
  dir="${dir%/}"
  [[ "$dir" == build* ]] && continue
  [[ " ${not_product[*]} " == *" $dir "* ]] && continue
  [[ -n "${floor_of_folder[$dir]+set}" ]] && continue
  if [[ -n "$(find "$dir" -name '*.cpp' -o -name '*.h' | head -n 1)" ]]; then
    echo "$dir holds code but has no floor in floors.txt"
    failures=$((failures + 1))
  fi
done

product=()
for folder in "${floor_folders[@]}"; do
  [[ "$folder" == */* ]] && continue
  [[ -d "$folder" ]] && product+=("$folder")
done
while IFS=: read -r file _ text; do
  header="${text#*\"}"
  header="${header%%\"*}"
  floor_of "$file"
  own=$FLOOR
  own_folder=$FOLDER
  floor_of "$header"
  other=$FLOOR
  if [[ "$other" == 99 ]]; then
    echo "$file includes the simulator's $header"
    failures=$((failures + 1))
  elif ((other > own)); then
    echo "$file (floor $own, $own_folder) includes $header of a floor above (floor $other, $FOLDER)"
    failures=$((failures + 1))
  elif ((other == own)) && [[ "$own_folder" != "$FOLDER" ]]; then
    echo "$file includes $header of $FOLDER, another folder of its own floor"
    failures=$((failures + 1))
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' '^#include "' "${product[@]}" || true)

# The README shows the same chain of floors.
readme="$(tr -s ' \n' '  ' <README.md)"
if [[ "$readme" != *"$chain"* ]]; then
  echo "README.md does not show the floors as floors.txt has them: $chain"
  failures=$((failures + 1))
fi

if ((failures > 0)); then
  echo "$failures fault(s) in the layering"
  exit 1
fi
echo "includes follow the floors"
