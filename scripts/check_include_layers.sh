#!/usr/bin/env bash
# Fails when a product file includes a header of a floor above its own, of
# another folder on its own floor, or of the simulator; when a top-level
# folder holds code but has no floor; when a file of screens/ includes a page
# of another of its sub-folders, or the runtime; or when the chain of floors
# in docs/layout.md differs from the table. The floors are those of floors.txt,
# bottom first.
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

# The screens' pages live in sub-folders of screens/ named after where a user
# finds them. A file of screens/ includes the shared files at the top of
# screens/, those of its own sub-folder and the popups; only the runtime,
# which builds every page, includes the pages of every sub-folder (and no
# other file includes the runtime).
pages_folder=screens
pages_for_all=popups
pages_runtime=(screens/ui_runtime.h screens/ui_runtime.cpp)

# The sub-folder of screens/ a path lies in ("" at the top of screens/).
room_of() {
  local rest="${1#"$pages_folder"/}"
  if [[ "$rest" == */* ]]; then
    ROOM="${rest%%/*}"
  else
    ROOM=""
  fi
}

# A file of screens/ that includes a page of another sub-folder, or the
# runtime, when it is not the runtime itself.
check_room() {
  local file="$1" header="$2"
  [[ "$file" == "$pages_folder"/* && "$header" == "$pages_folder"/* ]] || return 0
  [[ " ${pages_runtime[*]} " == *" $file "* ]] && return 0
  if [[ " ${pages_runtime[*]} " == *" $header "* ]]; then
    echo "$file includes $header: only the process and the tests include the runtime"
    failures=$((failures + 1))
    return 0
  fi
  room_of "$file"
  local own="$ROOM"
  room_of "$header"
  [[ -z "$ROOM" || "$ROOM" == "$own" || "$ROOM" == "$pages_for_all" ]] && return 0
  echo "$file includes $header, a page of $pages_folder/$ROOM: ask the runtime or ui_screen_named instead"
  failures=$((failures + 1))
}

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
  check_room "$file" "$header"
done < <(grep -rn --include='*.h' --include='*.cpp' '^#include "' "${product[@]}" || true)

# The layout's description shows the same chain of floors.
layout="$(tr -s ' \n' '  ' <docs/layout.md)"
if [[ "$layout" != *"$chain"* ]]; then
  echo "docs/layout.md does not show the floors as floors.txt has them: $chain"
  failures=$((failures + 1))
fi

if ((failures > 0)); then
  echo "$failures fault(s) in the layering"
  exit 1
fi
echo "includes follow the floors"
