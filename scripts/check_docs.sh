#!/usr/bin/env bash
# Fails when README.md or a file of docs/ names a repository path in
# backticks that does not exist, writes a path inside a folder as seen from
# that folder (paths are written from the repository root: "screens/print/
# ui_files.h", never "print/ui_files.h"), links a file that does not exist,
# or when a file of docs/ is not linked from README.md.
#
# A repository path is a token without blanks that names a top-level entry
# of the repository ("sim/run/small_part.gcode", "net/", "./run.sh") or, with
# the ending of a top-level file (.sh, .txt, .md), such a file. Device paths
# ("/mnt/UDISK"), build outputs ("build/app/printer"), variables
# ("$PRINTER_ROOT/..."), placeholders ("<folder>/modules.h") and commands
# with their arguments ("./run.sh --fresh") are not.
# Usage: scripts/check_docs.sh [source folder]
set -euo pipefail
top="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$top"

# The repository's top-level entries; build folders and the device roots
# they hold are made by the build, not kept in the repository.
declare -A top_entry=()
for entry in *; do
  case "$entry" in
    build | build-* | run-root | Testing) continue ;;
  esac
  top_entry[$entry]=1
done

failures=0
fault() {
  echo "$1"
  failures=$((failures + 1))
}

# A token in backticks of FILE.
check_token() {
  local file="$1" token="$2" first folder
  [[ "$token" =~ [[:space:]] ]] && return 0
  [[ "$token" =~ [\$\<\>\*\?\|=\"\'\{\}\[\]] || "$token" == *...* ]] && return 0
  token="${token#./}"
  [[ -z "$token" || "$token" == /* || "$token" == -* || "$token" == .* ]] && return 0
  if [[ "$token" != */* ]]; then
    # A bare name is a repository path only as a top-level file.
    if [[ "$token" =~ \.(sh|txt|md)$ && ! -e "$token" ]]; then
      [[ "$token" =~ ^[A-Za-z0-9_.-]+$ ]] || return 0
      fault "$file: \`$token\` names no top-level file of the repository"
    fi
    return 0
  fi
  first="${token%%/*}"
  if [[ -n "${top_entry[$first]:-}" ]]; then
    [[ -e "${token%/}" ]] || fault "$file: \`$token\` does not exist in the repository"
    return 0
  fi
  # Not from the root: a path that exists inside a top-level folder is
  # written from the root.
  for folder in "${!top_entry[@]}"; do
    if [[ -d "$folder" && -e "$folder/${token%/}" ]]; then
      fault "$file: \`$token\` is written from inside $folder/: write \`$folder/$token\`"
      return 0
    fi
  done
}

# A link target of FILE (Markdown links and images, HTML pictures).
check_link() {
  local file="$1" target="$2" path
  case "$target" in
    http://* | https://* | mailto:* | \#*) return 0 ;;
  esac
  path="${target%%#*}"
  [[ -z "$path" ]] && return 0
  [[ -e "$(dirname "$file")/$path" ]] || fault "$file: the link \`$target\` leads to no file"
}

documents=(README.md)
if [[ -d docs ]]; then
  while IFS= read -r document; do documents+=("$document"); done < <(find docs -type f -name '*.md' | sort)
fi

for document in "${documents[@]}"; do
  # Inline code may run over a line end: the file is read as one line.
  text="$(tr '\n' ' ' <"$document")"
  ticks="$(tr -cd '`' <"$document" | wc -c)"
  if (( ticks % 2 != 0 )); then
    fault "$document: a backtick is not closed"
    continue
  fi
  while IFS= read -r span; do
    [[ -n "$span" ]] && check_token "$document" "${span:1:${#span}-2}"
  done < <(grep -o '`[^`]*`' <<<"$text" || true)
  while IFS= read -r link; do
    [[ -n "$link" ]] && check_link "$document" "$link"
  done < <(grep -oE '\]\([^) ]+\)' <<<"$text" | sed -E 's/^\]\((.*)\)$/\1/' || true;
           grep -oE 'src="[^"]+"' <<<"$text" | sed -E 's/^src="(.*)"$/\1/' || true)
done

# Every file of docs/ is linked from the README.
if [[ -d docs ]]; then
  readme="$(cat README.md)"
  while IFS= read -r document; do
    [[ "$readme" == *"]($document)"* || "$readme" == *"]($document#"* ]] ||
      fault "README.md does not link $document"
  done < <(find docs -type f | sort)
fi

if ((failures > 0)); then
  echo "$failures fault(s) in README.md and docs/"
  exit 1
fi
echo "README.md and docs/ name only paths that exist, and link every file of docs/"
