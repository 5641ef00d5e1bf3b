#!/usr/bin/env bash
# Builds and runs every test: once normally, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the multi-threaded tests under
# ThreadSanitizer. Usage: scripts/test.sh [--quick]   (quick: the normal pass only)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
jobs=$(nproc)
started=$(date +%s)

# run_suite DIR LABEL "TARGETS" CMAKE_ARGS...: empty LABEL and TARGETS mean all.
run_suite() {
  local dir=$1 label=$2 targets=$3; shift 3
  echo "=== $dir: configure and build"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  if [ -n "$targets" ]; then
    # shellcheck disable=SC2086
    cmake --build "$dir" -j"$jobs" --target $targets
  else
    cmake --build "$dir" -j"$jobs"
  fi
  echo "=== $dir: test"
  if [ -n "$label" ]; then
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600 -L "$label")
  else
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600)
  fi
}

run_suite build "" "" -DVANTSDK_BENCH=ON
if [ "${1:-}" != "--quick" ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_suite build-asan "" "" -DVANTSDK_SANITIZE=ON -DVANTSDK_BENCH=OFF
  unset ASAN_OPTIONS UBSAN_OPTIONS
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  run_suite build-tsan tsan "api_concurrency_tests events_e2e_tests discovery_e2e_tests vantpanel ravixtcp ravixudp ravixrs ravixzone" -DVANTSDK_TSAN=ON -DVANTSDK_BENCH=OFF
fi
echo "all tests passed in $(( $(date +%s) - started )) s"
