#!/usr/bin/env bash
# Runs scripts/test.sh and scripts/demo.sh in a scratch copy of the tree,
# with a stand-in cmake that records each call and lays out a build folder
# whose tests are chosen by the case, and the real ctest. Checks that every
# pass states its options, that a pass with no test fails, and that the demo
# leaves nothing that turns the tests off.
# Usage: test_sh_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The stand-in: "cmake -S . -B DIR ARGS" records and writes DIR's test list
# from $FAKE_TESTS; "cmake --build DIR ..." records and makes DIR's output folders.
mkdir -p "$scratch/bin"
cat > "$scratch/bin/cmake" <<'FAKE'
#!/usr/bin/env bash
if [ "$1" = "--build" ]; then
  echo "build $*" >> "$FAKE_LOG"
  mkdir -p "$2/bin" "$2/lib"
  exit 0
fi
if [ "$1" = "-S" ] && [ "$3" = "-B" ]; then
  dir=$4; shift 4
  echo "configure $dir $*" >> "$FAKE_LOG"
  mkdir -p "$dir"
  touch "$dir/CMakeCache.txt"
  printf '%b' "$FAKE_TESTS" > "$dir/CTestTestfile.cmake"
  exit 0
fi
echo "stand-in cmake: unexpected arguments: $*" >&2
exit 1
FAKE
chmod +x "$scratch/bin/cmake"
# Ninja is "installed" for every case: a new folder should get it.
printf '#!/usr/bin/env bash\nexit 0\n' > "$scratch/bin/ninja"
chmod +x "$scratch/bin/ninja"

# A scratch tree: the two scripts as they are, a set-up that installs nothing.
new_tree() {
  rm -rf "$scratch/tree" && mkdir -p "$scratch/tree/scripts"
  cp "$source_dir/scripts/test.sh" "$source_dir/scripts/demo.sh" "$scratch/tree/scripts/"
  printf '#!/usr/bin/env bash\nexit 0\n' > "$scratch/tree/scripts/setup-debian.sh"
  chmod +x "$scratch/tree/scripts/"*.sh
  : > "$scratch/log"
}

# run SCRIPT TESTS ARGS...: runs the script with the given test list; sets
# $status and $output.
run() {
  local script=$1 tests=$2; shift 2
  output=$(cd "$scratch/tree" && PATH="$scratch/bin:$PATH" FAKE_LOG="$scratch/log" FAKE_TESTS="$tests" \
           "scripts/$script" "$@" 2>&1)
  status=$?
}

passing='add_test(ok "/bin/true")\nset_tests_properties(ok PROPERTIES LABELS "tsan")\n'
unlabelled='add_test(ok "/bin/true")\n'
failing='add_test(bad "/bin/false")\nset_tests_properties(bad PROPERTIES LABELS "tsan")\n'

# Exit status and closing line: one row per case.
#   name | arguments | tests | expected status (0 or "fail") | configures expected
cases=(
  "no test in the quick pass|--quick||fail|1"
  "a passing test, quick|--quick|$passing|0|1"
  "a failing test, quick|--quick|$failing|fail|1"
  "every pass|all|$passing|0|3"
  "the thread pass selects no test|all|$unlabelled|fail|3"
  "an unknown argument|--quik|$passing|fail|0"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name args tests expected configures <<< "$row"
  new_tree
  if [ "$args" = all ]; then run test.sh "$tests"; else run test.sh "$tests" "$args"; fi
  if [ "$expected" = 0 ]; then
    [ "$status" -eq 0 ] || fail "$name: exit $status, expected 0: $output"
    grep -q "^all tests passed in" <<< "$output" || fail "$name: no closing line"
  else
    [ "$status" -ne 0 ] || fail "$name: exit 0, expected a failure: $output"
    if grep -q "all tests passed" <<< "$output"; then fail "$name: reports success after a failure"; fi
  fi
  got=$(grep -c '^configure ' "$scratch/log")
  [ "$got" -eq "$configures" ] || fail "$name: $got configures, expected $configures"
done

# Every pass states the options it relies on; a new folder is generated for Ninja.
#   folder | options its configure must carry
new_tree
run test.sh "$passing"
[ "$status" -eq 0 ] || fail "every pass: exit $status: $output"
common="-DVANTSDK_TESTS=ON -DVANTSDK_FUZZ=OFF -DVANTSDK_LINE_TABLES=ON -G Ninja"
expectations=(
  "build|$common -DVANTSDK_BENCH=ON -DVANTSDK_SANITIZE=OFF -DVANTSDK_TSAN=OFF"
  "build-asan|$common -DVANTSDK_BENCH=OFF -DVANTSDK_SANITIZE=ON -DVANTSDK_TSAN=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1"
  "build-tsan|$common -DVANTSDK_BENCH=OFF -DVANTSDK_SANITIZE=OFF -DVANTSDK_TSAN=ON"
)
for row in "${expectations[@]}"; do
  IFS='|' read -r dir options <<< "$row"
  line=$(grep "^configure $dir " "$scratch/log")
  [ -n "$line" ] || { fail "$dir: not configured"; continue; }
  for option in $options; do
    [ "$option" = "-G" ] && continue
    grep -q -- " $option\( \|$\)" <<< "$line" || fail "$dir: configured without $option: $line"
  done
done

# The demo, then the quick test, on one tree: the demo's first configure
# leaves tests out, a later one keeps the folder's choices, and the test
# script turns the tests back on and runs them.
new_tree
run demo.sh "$passing"
[ "$status" -eq 0 ] || fail "demo: exit $status: $output"
grep -q "^configure build .*-DVANTSDK_TESTS=OFF" "$scratch/log" || fail "demo: a first build should leave tests out"
: > "$scratch/log"
run demo.sh "$passing"
if grep -q "VANTSDK_TESTS" "$scratch/log"; then fail "demo: changed the test option of a configured folder"; fi
run test.sh "$passing" --quick
[ "$status" -eq 0 ] || fail "demo then test: exit $status: $output"
grep -q "^configure build .*-DVANTSDK_TESTS=ON" "$scratch/log" || fail "demo then test: tests not turned on"
if grep -q "^configure build .*-G " "$scratch/log"; then fail "demo then test: generator changed on a configured folder"; fi
grep -q "100% tests passed, 0 tests failed out of 1" <<< "$output" || fail "demo then test: the test did not run: $output"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "scripts: every check passed"
