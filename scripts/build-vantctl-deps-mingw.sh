#!/usr/bin/env bash
# What vantctl.exe needs beside the SDK, for the Windows target, under PREFIX:
# libcsv built (static, x86_64-w64-mingw32) from Debian's own libcsv source
# package, and the header-only CLI11 and nlohmann-json from the Debian
# packages installed on this machine (their headers and CMake packages).
# Usage: scripts/build-vantctl-deps-mingw.sh PREFIX
# apt runs with a private source list and state folder, so the machine's own
# apt configuration is left as it is.
set -euo pipefail
prefix=${1:?usage: build-vantctl-deps-mingw.sh PREFIX}
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/share/cmake"

# Header-only libraries: the same files the Linux build uses.
for dir in nlohmann CLI; do
  [ -d "/usr/include/$dir" ] || { echo "build-vantctl-deps-mingw: /usr/include/$dir missing (nlohmann-json3-dev, libcli11-dev)" >&2; exit 1; }
  rm -rf "${prefix:?}/include/$dir"; cp -r "/usr/include/$dir" "$prefix/include/"
done
for pkg in nlohmann_json CLI11; do
  rm -rf "${prefix:?}/share/cmake/$pkg"; cp -r "/usr/share/cmake/$pkg" "$prefix/share/cmake/"
done

if [ -f "$prefix/lib/libcsv.a" ] && [ -f "$prefix/include/csv.h" ]; then
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/debian-source.sh"
debian_source_unpack libcsv "$work" "$work/csv"
# One C file and its header: compiled as the library's own build would.
x86_64-w64-mingw32-gcc-posix -O2 -c "$work/csv/libcsv.c" -I"$work/csv" -o "$work/libcsv.o"
x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libcsv.a" "$work/libcsv.o"
cp "$work/csv/csv.h" "$prefix/include/csv.h"
