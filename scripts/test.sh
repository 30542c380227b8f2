#!/usr/bin/env bash
# Builds and runs every test: a Release build, then an AddressSanitizer +
# UndefinedBehaviorSanitizer build, then a ThreadSanitizer build of the tests
# that run stores in parallel threads, then the Debian package check; the
# memcheck run and the fuzz smoke run go on beside those stages. The
# project's own code builds with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

stage() { echo "== $* (at ${SECONDS}s)"; }

# The Release build and the package's Release build compile through ccache,
# with a cache of this checkout's own that a fresh clone starts empty: the
# package's build then takes from the Release build every object whose
# preprocessed source is the same (all but the few that see the install
# settings). The other builds share nothing with another, and are left
# without the cache's cost.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR="$PWD/build-ccache"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

stage "Release build"
# The test programs compile their sources in groups (DIBVIEW_UNITY_TESTS):
# four tenths less processor time for them, in this build and the next.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDIBVIEW_WERROR=ON -DDIBVIEW_UNITY_TESTS=ON \
  -DDIBVIEW_BUILD_TESTS=ON -DDIBVIEW_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# The fuzz run and memcheck each keep one core busy for minutes (libFuzzer
# runs one process, valgrind one thread at a time), and the stages below
# leave a core idle for long spells (linking, a ctest run's last long tests,
# lintian): they run beside those stages, each into a log of its own, shown
# once all stages have ended. memcheck runs the Release build's programs, so
# it starts now; the fuzz run builds with one job of its own after the
# sanitizer build, which takes both cores.
logs=build/extra-logs
rm -rf "$logs"
mkdir -p "$logs"
extras=()
pids=()
extract=
# A stage that fails ends the script: the runs beside it end with it.
on_exit() {
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  if [ -n "$extract" ]; then rm -rf "$extract"; fi
}
trap on_exit EXIT
start_extra() {
  if [ -x "$1" ]; then
    stage "$1 started beside the next stages"
    # A session of its own, so that ending it ends what it started.
    setsid "$@" >"$logs/$(basename "$1").log" 2>&1 </dev/null &
    extras+=("$1")
    pids+=($!)
  fi
}
MEMCHECK_PROGRAMS=build/bin start_extra scripts/memcheck.sh

# The sanitizer builds compile at -O1 with line tables only: what the
# sanitizers need for their reports (file and line of every frame), for two
# thirds of the build's processor time at -O2 with full debug information.
sanitizer_build_type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan "${sanitizer_build_type[@]}" -DDIBVIEW_SANITIZE=ON -DDIBVIEW_WERROR=ON -DDIBVIEW_UNITY_TESTS=ON \
  -DDIBVIEW_BUILD_BENCH=OFF -DDIBVIEW_ROOT="$PWD/build-asan" >/dev/null
# Only what its tests run: the two test programs bring dibconv, dibview and
# the sample images with them; the tools (make_corpus) are left out.
cmake --build build-asan -j"$jobs" --target dibtests dibapp_tests
FUZZ_JOBS=1 start_extra scripts/fuzz-smoke.sh
# include_arrows reads only the source files, the same for every build: the
# Release run has checked them.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -E '^include_arrows$'

stage "ThreadSanitizer build (parallel stores: dibconv batches, per-thread messages)"
cmake -S . -B build-tsan "${sanitizer_build_type[@]}" -DDIBVIEW_TSAN=ON \
  -DDIBVIEW_BUILD_APP=OFF -DDIBVIEW_BUILD_BENCH=OFF -DDIBVIEW_ROOT="$PWD/build-tsan" >/dev/null
cmake --build build-tsan -j"$jobs" --target dibtests_tsan dibconv
# Without address-space randomisation: this compiler's ThreadSanitizer cannot
# map its shadow memory on kernels that randomise with more bits.
TSAN_OPTIONS=halt_on_error=1:exitcode=66 setarch "$(uname -m)" -R build-tsan/bin/dibtests_tsan

stage "Debian package"
# Built from its own Release build (per-user root, under /usr); the desktop
# entry must validate, lintian must report no error, and the packaged
# programs must run from the extracted package.
scripts/package.sh -DDIBVIEW_WERROR=ON "${launcher[@]}"
deb=$(ls build-deb/dibview_*.deb)
desktop-file-validate dist/dibview.desktop
# No error, and the programs hardened as Debian asks (lintian reports a
# missing hardening feature only as information).
lintian_report=$(lintian -I --fail-on error "$deb")
echo "$lintian_report"
if grep -E 'hardening-no-' <<<"$lintian_report"; then
  echo "the packaged programs lack hardening flags" >&2
  exit 1
fi
extract=$(mktemp -d)
dpkg-deb -x "$deb" "$extract"
desktop-file-validate "$extract/usr/share/applications/dibview.desktop"
"$extract/usr/bin/dibconv" --version >/dev/null
# Every feature hardening-check knows, on every packaged program: it exits
# non-zero when one is missing. The one exception: the linker marks a
# program as built for control-flow protection only when every object in
# it carries the mark, the C library's startup files included; where those
# lack it (Debian 12's glibc, whose _init has no landing pad), no program
# can carry the mark truthfully, and that one check is left out, saying so.
hardening_options=()
if [ "$(uname -m)" != x86_64 ] ||
  ! readelf -n "$(c++ -print-file-name=Scrt1.o)" | grep -q 'x86 feature: IBT, SHSTK'; then
  echo "the C library's startup files carry no control-flow protection mark: not checked"
  hardening_options+=(--nocfprotection)
fi
for program in "$extract"/usr/bin/*; do
  hardening-check "${hardening_options[@]}" "$program"
done

failed=0
for k in "${!extras[@]}"; do
  status=0
  wait "${pids[$k]}" || status=$?
  echo "== ${extras[$k]} (exit status $status, at ${SECONDS}s)"
  cat "$logs/$(basename "${extras[$k]}").log"
  if [ "$status" -ne 0 ]; then failed=1; fi
done
pids=()
if [ "$failed" -ne 0 ]; then exit 1; fi
echo "== all stages passed in ${SECONDS}s"
