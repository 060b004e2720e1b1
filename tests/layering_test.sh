#!/usr/bin/env bash
# The layers of the code: each folder includes only the folders below it, so that no circle can
# form, and nothing in the core includes Qt. A new folder must be given its place here.
set -euo pipefail
SRC="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../src" && pwd)}"

# What each folder may include besides itself; the order is bottom to top.
declare -A MAY_INCLUDE=(
  [core/common]=""
  [core/colour]="core/common"
  [core/files]="core/common core/colour"
  [core/classic]="core/common core/colour"
  [core/deep]="core/common core/colour core/files core/classic"
  [core/view]="core/common core/colour core/files core/classic core/deep"
  [gui/platform]="core/*"
  [gui]="core/* gui/platform"
  [batch]="core/*"
  [movie]="core/*"
  [app]="core/* gui gui/platform"
)

fail=0
report() { echo "layering: $*" >&2; fail=1; }

allowed() {  # allowed FOLDER TARGET
  local folder="$1" target="$2" pattern
  [ "$target" = "$folder" ] && return 0
  for pattern in ${MAY_INCLUDE[$folder]}; do
    # shellcheck disable=SC2053  # the pattern is a glob on purpose (core/*)
    [[ "$target" == $pattern ]] && return 0
  done
  return 1
}

files=0
while IFS= read -r file; do
  rel="${file#"$SRC"/}"
  folder="$(dirname "$rel")"
  if [ -z "${MAY_INCLUDE[$folder]+set}" ]; then
    report "$rel is in $folder, which has no place in the layers (give it one in ${BASH_SOURCE[0]##*/})"
    continue
  fi
  files=$((files + 1))
  while IFS=: read -r line target; do
    target_folder="$(dirname "$target")"
    if [ ! -f "$SRC/$target" ]; then
      report "$rel:$line includes \"$target\", which is not a file under src"
    elif ! allowed "$folder" "$target_folder"; then
      report "$rel:$line includes \"$target\": $folder may not include $target_folder"
    fi
  done < <(grep -noE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$file" |
           sed -E 's/^([0-9]+):.*"([^"]+)"/\1:\2/' | grep -vE ':[^/]+$' || true)
  if [[ "$folder" == core* ]] &&
     grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file" >/dev/null; then
    report "$rel includes Qt, which the core must not"
  fi
done < <(find "$SRC" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

[ "$files" -gt 0 ] || report "no source under $SRC"
[ "$fail" = 0 ] && echo "layering: $files files, every include downward, no Qt in the core"
exit "$fail"
