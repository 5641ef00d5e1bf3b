#!/usr/bin/env bash
# Builds the SDK and runs the demo: the command-line tool against an embedded
# virtual panel. Until the tool exists, it builds and reports what was built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
# A first build leaves the tests and benchmarks out, for speed. A folder
# configured before keeps its choices, so that the demo never turns off what
# scripts/test.sh built there (which in turn sets every option it needs).
first=()
if [ ! -f build/CMakeCache.txt ]; then first=(-DVANTSDK_TESTS=OFF -DVANTSDK_BENCH=OFF); fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTSDK_SANITIZE=OFF -DVANTSDK_TSAN=OFF "${first[@]}"
cmake --build build -j"$(nproc)"
if [ -x build/bin/vantctl ]; then
  exec build/bin/vantctl demo
fi
ls -1 build/lib build/bin 2>/dev/null
