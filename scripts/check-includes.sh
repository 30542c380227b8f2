#!/usr/bin/env bash
# Checks that every include of the product's code follows the allowed
# arrows between its parts:
#
#   cli -> convert -> read -> format
#   read, convert, store -> files, pixels
#   app -> store -> read
#   store -> platform
#
# A part may include what the arrows reach from it, one step or several
# (app reaches store, read, format, files, pixels and platform). The format
# room's structures are platform's header-only Bitmap.h: every part that
# reaches format may include that one header of platform's. Platform
# includes nothing of the others. An include names its room
# ("format/BmpHeaders.h"); a plain name is a header of the part's own
# folder or of platform's. Tests, benchmarks, tools and the fuzzer may
# include anything.
#
# Usage: check-includes.sh [ROOT] (the checkout; default the one holding
# this script). Prints every include against the arrows and exits 1 when
# there is one.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

# What each part may include besides itself.
declare -A reaches=(
  [format]="bitmap"
  [files]=""
  [pixels]=""
  [read]="format bitmap files pixels"
  [convert]="read format bitmap files pixels"
  [store]="read format bitmap files pixels platform"
  [cli]="convert read format bitmap files pixels"
  [app]="store read format bitmap files pixels platform"
  [platform]=""
)
rooms="format read store convert files pixels"

# The part a source file belongs to.
part_of() {
  case $1 in
    image/*) local rest=${1#image/}; echo "${rest%%/*}" ;;
    *) echo "${1%%/*}" ;;
  esac
}

# The part an include names, seen from the file `from`: a room, platform's
# Bitmap.h ("bitmap"), another platform header, or the file's own folder.
target_of() {
  local name=$1 from=$2
  local first=${name%%/*}
  if [ "$first" != "$name" ] && [[ " $rooms " == *" $first "* ]]; then echo "$first"; return; fi
  if [ -e "$(dirname "$from")/$name" ]; then echo self; return; fi
  if [ "$name" = Bitmap.h ]; then echo bitmap; return; fi
  if [ -e "platform/$name" ] || [ -e "platform/qt/$name" ]; then echo platform; return; fi
  echo unknown
}

status=0
while IFS= read -r file; do
  part=$(part_of "$file")
  [ -n "${reaches[$part]+set}" ] || continue
  while IFS= read -r line; do
    number=${line%%:*}
    name=${line#*:}
    name=${name#*\"}
    name=${name%%\"*}
    target=$(target_of "$name" "$file")
    if [ "$target" = self ] && [[ " $rooms " == *" $part "* ]]; then
      echo "$file:$number: \"$name\" does not name its room ($part/$name)"
      status=1
      continue
    fi
    case $target in
      self|"$part") continue ;;
      unknown) ;;  # a generated header (ui_*.h) or a system one in quotes
      *)
        if [[ " ${reaches[$part]} " != *" $target "* ]]; then
          echo "$file:$number: $part may not include \"$name\" ($target)"
          status=1
        fi
        ;;
    esac
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find image cli app platform -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
exit $status
