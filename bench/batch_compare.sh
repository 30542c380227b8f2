#!/usr/bin/env bash
# Converts a batch of 1000 24-bit 640 x 480 BMP files (made by
# make_bmp_files.py, read once so they sit in the page cache) and times each
# whole run with hyperfine: dibconv's folder form, cp of the same files into
# a folder (one process), the same files named in a --files-from list,
# ImageMagick's mogrify, a one-process Pillow loop, and one dibconv process
# per file. Then the one-file conversion of a 144 MB 8000 x 6000 file, plain
# and --gray, against cp, and through standard input and output against
# cat; then the peak memory of each dibconv run (/usr/bin/time -f %M).
#
# usage: bench/batch_compare.sh [DIBCONV [WORK_FOLDER]]
#   DIBCONV      defaults to build/bin/dibconv (a Release build)
#   WORK_FOLDER  defaults to a new folder under /tmp; it needs about 1.5 GB
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dibconv=$(realpath "${1:-$here/../build/bin/dibconv}")
work=${2:-$(mktemp -d /tmp/dibconv-bench.XXXXXX)}
runs=${RUNS:-10}

mkdir -p "$work"
cd "$work"
if [ ! -f in/0999.bmp ]; then "$here/make_bmp_files.py" in 1000 640 480; fi
if [ ! -f big/0000.bmp ]; then "$here/make_bmp_files.py" big 1 8000 6000; fi
cat in/*.bmp big/0000.bmp >/dev/null  # into the page cache
printf '%s\n' "$work"/in/*.bmp >"$work/list"

uptime
hyperfine -N --warmup 1 --runs "$runs" \
  --prepare "sh -c 'rm -rf $work/out && mkdir $work/out'" \
  --command-name "dibconv -o (one process)" "$dibconv -o $work/out $(echo "$work"/in/*.bmp)" \
  --command-name "dibconv -o --files-from (one process)" "$dibconv -o $work/out --files-from $work/list" \
  --command-name "cp into a folder (one process)" "cp $(echo "$work"/in/*.bmp) $work/out/" \
  --command-name "mogrify" "/usr/bin/mogrify -path $work/out -format bmp $(echo "$work"/in/*.bmp)" \
  --command-name "Pillow loop (one process)" "/usr/bin/python3 $here/pillow_batch.py $work/out $(echo "$work"/in/*.bmp)"
hyperfine --warmup 1 --runs "$runs" \
  --prepare "sh -c 'rm -rf $work/out && mkdir $work/out'" \
  --command-name "dibconv, one process per file" "for f in $work/in/*.bmp; do $dibconv \$f $work/out/; done"

uptime
hyperfine -N --warmup 2 --runs $((runs * 2)) \
  --prepare "rm -f $work/big-out.bmp $work/big-cp.bmp" \
  --command-name "dibconv 8000x6000" "$dibconv $work/big/0000.bmp $work/big-out.bmp" \
  --command-name "dibconv --gray 8000x6000" "$dibconv --gray $work/big/0000.bmp $work/big-out.bmp" \
  --command-name "cp 8000x6000" "cp $work/big/0000.bmp $work/big-cp.bmp"
# Through standard input and output: dibconv - - against cat, from a file
# and from a pipe.
hyperfine --warmup 2 --runs $((runs * 2)) \
  --command-name "cat in > out" "cat $work/big/0000.bmp > $work/big-out.bmp" \
  --command-name "dibconv - - < in > out" "$dibconv - - < $work/big/0000.bmp > $work/big-out.bmp" \
  --command-name "cat in | cat > out" "cat $work/big/0000.bmp | cat > $work/big-out.bmp" \
  --command-name "cat in | dibconv - - > out" "cat $work/big/0000.bmp | $dibconv - - > $work/big-out.bmp"

# Peak resident memory in kilobytes.
peak() { /usr/bin/time -f "%M KB  $*" "$@" >/dev/null; }
rm -f "$work/big-out.bmp"; peak "$dibconv" "$work/big/0000.bmp" "$work/big-out.bmp"
rm -f "$work/big-out.bmp"; peak "$dibconv" --gray "$work/big/0000.bmp" "$work/big-out.bmp"
rm -rf "$work/out" && mkdir "$work/out"; /usr/bin/time -f "%M KB  dibconv -o over 1000 files" "$dibconv" -o "$work/out" "$work"/in/*.bmp
rm -f "$work/big-out.bmp" "$work/big-cp.bmp"
