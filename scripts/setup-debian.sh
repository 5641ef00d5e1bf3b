#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
packages=(build-essential cmake ninja-build pkg-config git
          liblzo2-dev libssl-dev libsqlite3-dev zlib1g-dev
          googletest libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libcli11-dev libcsv-dev openjdk-17-jdk-headless junit5
          python3-pytest python3-setuptools python3-build python3-venv python3-wheel
          librdkafka-dev libtomlplusplus-dev libcpp-httplib-dev kcat)
# Long fuzzing runs (not part of the tests) also want: clang-14 libclang-rt-14-dev
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
