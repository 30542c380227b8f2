#!/usr/bin/env bash
# Fuzz smoke run: builds the BMP reader's libFuzzer target with clang (with
# AddressSanitizer and UndefinedBehaviorSanitizer), writes the seed corpus
# with tools/make_corpus and fuzzes for a bounded time. Any crash, leak,
# sanitizer report, or an input that runs longer than five seconds (a hang,
# with room for a loaded machine) fails the run.
#
# FUZZ_SECONDS (default 120) sets the time; FUZZ_BUILD_DIR (default
# build-fuzz) the build folder; FUZZ_JOBS (default: the processors) the
# build's parallel jobs. The corpus grown by earlier runs is kept in
# <build>/fuzz-corpus and fuzzed again.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-120}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}

echo "-- building bmp_fuzzer in $build"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDIBVIEW_BUILD_FUZZ=ON -DDIBVIEW_BUILD_APP=OFF -DDIBVIEW_BUILD_BENCH=OFF -DDIBVIEW_BUILD_TESTS=OFF \
  -DDIBVIEW_ROOT="$PWD/$build" >/dev/null
cmake --build "$build" -j"$jobs" --target bmp_fuzzer make_corpus

seeds="$build/fuzz-seeds"
corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
log="$build/fuzz-smoke.log"
rm -rf "$seeds" "$artifacts"
mkdir -p "$corpus" "$artifacts"
"$build/bin/make_corpus" "$seeds"

echo "-- fuzzing for ${seconds}s (log: $log)"
# The quarantine of freed memory is held to 32 MiB (256 by default): every
# input frees image buffers of megabytes, and a quarantine that large hands
# each new buffer fresh pages to fault in and zero. 32 MiB still holds what
# most inputs free (the largest images loaded take up to 64 MiB), so a use
# after free within an input is found.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=32}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
# Each input is saved twice, and every save flushes to disk: on a memory file
# system that costs nothing, so the run fuzzes instead of waiting on the disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
# A few bytes may declare an image whose buffers take up to 2 GiB each; they
# are obtained zero-filled and cost only the pages touched, so the limit on
# one allocation is lifted and the resident limit bounds what is really used.
"$build/bin/bmp_fuzzer" "$corpus" "$seeds" \
  -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -malloc_limit_mb=16384 -max_len=16384 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1 || status=$?

grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
found=$(find "$artifacts" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
  echo "-- fuzz smoke FAILED (exit status $status, $found input(s) kept in $artifacts)"
  grep -E -m 20 'ERROR|WARNING|SUMMARY|runtime error|bmp_fuzzer:|Test unit written' "$log" || true
  tail -n 40 "$log"
  exit 1
fi
echo "-- fuzz smoke passed"
