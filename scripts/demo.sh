#!/usr/bin/env bash
# Builds the SDK and runs the demo: the command-line tool against an embedded
# virtual panel. Until the tool exists, it builds and reports what was built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTSDK_TESTS=OFF -DVANTSDK_BENCH=OFF
cmake --build build -j"$(nproc)"
if [ -x build/bin/vantctl ]; then
  exec build/bin/vantctl demo
fi
ls -1 build/lib build/bin 2>/dev/null
