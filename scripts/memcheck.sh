#!/usr/bin/env bash
# valgrind memcheck over dibconv on every fixture (the fuzzer's seed files,
# a few large whole files, and things that are not BMP files at all), plain
# and with --gray; then, when the window's tests have been built, over a
# short offscreen run of them. Any memcheck error or definite leak fails.
#
# MEMCHECK_BUILD_DIR (default build-memcheck) is the build folder for dibconv
# and the fixture generator; MEMCHECK_PROGRAMS, when set, names a folder that
# already holds both (scripts/test.sh gives its Release build's bin/, so the
# programs memcheck runs are the ones the Release tests ran) and nothing is
# built. APP_TESTS (default build/bin/dibapp_tests) is the window's test
# program, built by the Release run of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${MEMCHECK_BUILD_DIR:-build-memcheck}
app_tests=${APP_TESTS:-build/bin/dibapp_tests}
jobs=$(nproc)
valgrind_args=(--tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
  --show-leak-kinds=definite --track-origins=yes --quiet)

if [ -n "${MEMCHECK_PROGRAMS:-}" ]; then
  programs=$MEMCHECK_PROGRAMS
  echo "-- memcheck runs the programs in $programs"
else
  programs=$build/bin
  echo "-- building dibconv for memcheck in $build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIBVIEW_BUILD_FUZZ=OFF -DDIBVIEW_BUILD_APP=OFF \
    -DDIBVIEW_BUILD_BENCH=OFF -DDIBVIEW_BUILD_TESTS=OFF -DDIBVIEW_ROOT="$PWD/$build" >/dev/null
  cmake --build "$build" -j"$jobs" --target dibconv make_corpus
fi

fixtures="$build/memcheck-fixtures"
work="$build/memcheck-work"
rm -rf "$fixtures" "$work"
mkdir -p "$work"
"$programs/make_corpus" "$fixtures"
"$programs/make_corpus" --large "$fixtures"
# Inputs that are not BMP files at all.
printf 'not a bitmap\n' >"$fixtures/text.bmp"
mkdir "$fixtures/folder.bmp"
mkfifo "$fixtures/fifo.bmp"
fixture_list=("$fixtures"/* "$fixtures/missing.bmp")

# dibconv's folder form converts every input in one process, so memcheck
# starts twice (plain and --gray) instead of twice per input. Its exit status
# must be dibconv's own 0 or 1; on any other, each input is run on its own to
# name the one at fault.
check_batch() {
  local mode=$1 status=0
  local -a gray=()
  [ "$mode" = gray ] && gray=(--gray)
  rm -rf "$work/out-$mode"
  mkdir -p "$work/out-$mode"
  valgrind "${valgrind_args[@]}" --log-file="$work/$mode.log" "$programs/dibconv" "${gray[@]}" --jobs "$jobs" \
    -o "$work/out-$mode" "${fixture_list[@]}" >"$work/$mode.out" 2>&1 || status=$?
  rm -rf "$work/out-$mode"
  if [ "$status" -eq 0 ] || [ "$status" -eq 1 ]; then return 0; fi
  echo "FAIL dibconv ${gray[*]} over every input (exit status $status)"
  cat "$work/$mode.log"
  for input in "${fixture_list[@]}"; do
    status=0
    valgrind "${valgrind_args[@]}" --log-file="$work/one.log" "$programs/dibconv" "${gray[@]}" "$input" \
      "$work/one.bmp" >/dev/null 2>&1 || status=$?
    rm -f "$work/one.bmp"
    if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
      echo "FAIL $(basename "$input") $mode (exit status $status)"
      cat "$work/one.log"
    fi
  done
  return 1
}

echo "-- memcheck over dibconv: ${#fixture_list[@]} inputs, plain and --gray (at ${SECONDS}s)"
failed=0
for mode in plain gray; do check_batch "$mode" || failed=1; done

if [ -x "$app_tests" ]; then
  echo "-- memcheck over a short offscreen run of the window's tests ($app_tests) (at ${SECONDS}s)"
  status=0
  # QT_ENABLE_REGEXP_JIT=0: code that PCRE2 compiles at run time carries no
  # symbols and makes memcheck report false uses of uninitialised values.
  QT_ENABLE_REGEXP_JIT=0 QT_QPA_PLATFORM=offscreen valgrind "${valgrind_args[@]}" --log-file="$work/app.log" "$app_tests" \
    --gtest_filter='LayoutTest.*:HookTest.*:StatusTextTest.*:CommandTest.Load*:CommandTest.Cancelled*:CommandTest.Save*:CommandTest.Refused*:CommandTest.Exception*' \
    >"$work/app.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL window tests under memcheck (exit status $status)"
    tail -n 30 "$work/app.out"
    cat "$work/app.log"
    failed=1
  fi
else
  echo "-- window tests not built ($app_tests): skipping their memcheck run"
fi

if [ "$failed" -ne 0 ]; then
  echo "-- memcheck FAILED"
  exit 1
fi
echo "-- memcheck passed in ${SECONDS}s"
