#!/usr/bin/env bash
# Builds and runs every test: once normally, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the multi-threaded tests under
# ThreadSanitizer. Usage: scripts/test.sh [--quick]   (quick: the normal pass only)
#
# Each pass states every option it relies on, so a folder configured before
# (by scripts/demo.sh, or by hand) cannot turn tests off; a pass in which
# ctest finds no test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  ""|--quick) ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
scripts/setup-debian.sh
jobs=$(nproc)
# Most tests wait (on sockets, time-outs, the emulator's windows) rather than
# compute: the normal pass's tests used 34 s of CPU in 414 s of test time.
# So ctest runs four times as many at once as there are cores.
test_jobs=$((jobs * 4))
started=$(date +%s)

# run_suite DIR LABEL "TARGETS" CMAKE_ARGS...: empty LABEL and TARGETS mean all.
run_suite() {
  local dir=$1 label=$2 targets=$3; shift 3
  echo "=== $dir: configure and build"
  # A new folder gets Ninja (less work per target than make); one configured
  # before keeps its generator, which cmake cannot change in place.
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTSDK_LINE_TABLES=ON \
    -DVANTSDK_TESTS=ON -DVANTSDK_JAVA=ON -DVANTSDK_FUZZ=OFF "$@"
  if [ -n "$targets" ]; then
    # shellcheck disable=SC2086
    cmake --build "$dir" -j"$jobs" --target $targets
  else
    cmake --build "$dir" -j"$jobs"
  fi
  echo "=== $dir: test"
  local select=()
  if [ -n "$label" ]; then select=(-L "$label"); fi
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j"$test_jobs" --timeout 600 "${select[@]}")
}

run_suite build "" "" -DVANTSDK_BENCH=ON -DVANTSDK_SANITIZE=OFF -DVANTSDK_TSAN=OFF
if [ "${1:-}" != "--quick" ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # -O1, as the sanitizer's own guidance gives: half the compile time of -O2
  # under instrumentation, the same checks.
  asan_flags="-O1 -g -DNDEBUG"
  run_suite build-asan "" "" -DVANTSDK_SANITIZE=ON -DVANTSDK_TSAN=OFF -DVANTSDK_BENCH=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$asan_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$asan_flags"
  unset ASAN_OPTIONS UBSAN_OPTIONS
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  run_suite build-tsan tsan "api_concurrency_tests events_e2e_tests discovery_e2e_tests vantpanel ravixtcp ravixudp ravixrs ravixzone" \
    -DVANTSDK_TSAN=ON -DVANTSDK_SANITIZE=OFF -DVANTSDK_BENCH=OFF
fi
echo "all tests passed in $(( $(date +%s) - started )) s"
