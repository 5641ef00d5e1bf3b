#!/bin/sh
# The full-scale check of two collectors and a kill, run by hand (too heavy
# for the suite, which runs the same test with 6 panels for 4 s):
#
#   tests/vantcollect/scale_kill_check.sh [BUILD_DIR] [PANELS] [SECONDS]
#
# Defaults: build, 100 panels, 60 s. A mock cluster of 3 brokers, PANELS
# emulators each taking 20 events a second for SECONDS, two collectors;
# partition leaders move and produce requests fail a quarter of the way in,
# one collector is killed (SIGKILL) half way. Then every row of every panel
# is counted as (panel, row) in what the events topic holds, in table order
# by first arrival, and the line "after the kill: panels moved within S s,
# N duplicate(s) of M rows" gives the time for the survivor to hold every
# partition and the duplicates the kill caused. Exit 0 only when nothing
# is missing.
set -eu

build=${1:-build}
panels=${2:-100}
seconds=${3:-60}

case "$panels$seconds" in
  *[!0-9]*) echo "usage: $0 [BUILD_DIR] [PANELS] [SECONDS] (whole numbers)" >&2; exit 2 ;;
esac
tests="$build/bin/vantcollect_e2e_tests"
if [ ! -x "$tests" ]; then
  echo "$tests not found: build the target vantcollect_e2e_tests (and vantcollect, vantcollect_mock_cluster, vantpanel, ravixtcp) first" >&2
  exit 2
fi
# Descriptors: pipes to every emulator, sockets of every panel and broker.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

# The test program finds the emulator and the collector in its own build tree.
VANTCOLLECT_SCALE="$panels $seconds" \
  exec "$tests" --gtest_filter=CollectorE2E.TwoCollectorsShareThePanelsAndSurviveAKill
