#!/usr/bin/env bash
# Runs the three shards of one list of inputs at once under GNU parallel, as
# a user spreads them over machines (parallel --sshlogin), each shard into
# its own folder, and checks that together they converted every input
# exactly once, each as a conversion of the whole list converts it.
#
# usage: scripts/shards-parallel.sh [DIBCONV]   (default build/bin/dibconv)
# Exits 77 (a skipped test for ctest) when GNU parallel is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dibconv=$(realpath "${1:-$here/../build/bin/dibconv}")
if ! command -v parallel >/dev/null || ! parallel --version 2>/dev/null | grep -q 'GNU parallel'; then
  echo "GNU parallel is not installed" >&2
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/dibconv-shards.XXXXXX")
trap 'rm -rf "$work"' EXIT

inputs=61
python3 "$here/../bench/make_bmp_files.py" "$work/in" "$inputs" 33 21 >/dev/null
# One name with a space and one with a newline, as find passes them with -print0.
mv "$work/in/0007.bmp" "$work/in/with space.bmp"
mv "$work/in/0008.bmp" "$work/in/new
line.bmp"
(cd "$work" && find in -name '*.bmp' -print0 | sort -z) >"$work/list"
mkdir "$work/whole" "$work/0" "$work/1" "$work/2"
(cd "$work" && "$dibconv" -0 --files-from list -o whole 2>/dev/null)

# The three shards at once; each writes into the folder named after it.
(cd "$work" && parallel --will-cite --jobs 3 --halt now,fail=1 \
  "$dibconv" -0 --files-from list -o {} --shard {}/3 ::: 0 1 2 2>/dev/null)

failed=0
written=0
while IFS= read -r -d '' name; do
  base=${name##*/}
  copies=0
  for k in 0 1 2; do
    if [ -e "$work/$k/$base" ]; then
      copies=$((copies + 1))
      cmp -s "$work/$k/$base" "$work/whole/$base" || { echo "shard $k: $base differs" >&2; failed=1; }
    fi
  done
  if [ "$copies" -ne 1 ]; then
    echo "$base was converted $copies times" >&2
    failed=1
  fi
  written=$((written + copies))
done <"$work/list"
total=$(find "$work/0" "$work/1" "$work/2" -type f -printf x | wc -c)
if [ "$written" -ne "$inputs" ] || [ "$total" -ne "$inputs" ]; then
  echo "the shards wrote $total files for $inputs inputs" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "3 shards under GNU parallel: $inputs inputs, each converted once"
exit "$failed"
