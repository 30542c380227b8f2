#!/usr/bin/env bash
# The include check (scripts/check-includes.sh) passes on the checkout and
# catches each kind of include against the arrows in a small tree of its own.
set -euo pipefail
check="$(dirname "$0")/../scripts/check-includes.sh"
"$check" "$(dirname "$0")/.."

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/image/{format,read,store,convert,files,pixels} "$tree"/{cli,app,platform}
touch "$tree"/platform/{Bitmap.h,MessageSink.h} "$tree"/image/store/UserTexts.h "$tree"/image/read/Source.h \
  "$tree"/image/format/BmpHeaders.h "$tree"/cli/Batch.h
# Each case: a file, its include, and whether the arrows allow it.
cases=(
  "image/format/A.cpp store/UserTexts.h no"
  "image/format/A.cpp Bitmap.h yes"
  "image/read/A.cpp format/BmpHeaders.h yes"
  "image/read/A.cpp Source.h no"
  "image/read/A.cpp MessageSink.h no"
  "image/convert/A.cpp store/UserTexts.h no"
  "image/files/A.cpp read/Source.h no"
  "image/store/A.cpp MessageSink.h yes"
  "cli/A.cpp store/UserTexts.h no"
  "cli/A.cpp read/Source.h yes"
  "cli/A.cpp Batch.h yes"
  "app/A.cpp format/BmpHeaders.h yes"
  "platform/A.cpp format/BmpHeaders.h no"
)
failed=0
for c in "${cases[@]}"; do
  read -r file name allowed <<<"$c"
  printf '#include "%s"\n' "$name" >"$tree/$file"
  if "$check" "$tree" >/dev/null; then got=yes; else got=no; fi
  if [ "$got" != "$allowed" ]; then
    echo "FAIL: $file including $name: allowed=$got, expected $allowed"
    failed=1
  fi
  rm "$tree/$file"
done
exit $failed
