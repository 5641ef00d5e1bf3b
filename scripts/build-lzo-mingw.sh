#!/usr/bin/env bash
# Builds LZO for the Windows target from Debian's own lzo2 source package
# (static, x86_64-w64-mingw32) and installs it under PREFIX.
# Usage: scripts/build-lzo-mingw.sh PREFIX
# apt runs with a private source list and state folder, so the machine's own
# apt configuration is left as it is.
set -euo pipefail
prefix=${1:?usage: build-lzo-mingw.sh PREFIX}
if [ -f "$prefix/lib/liblzo2.a" ] && [ -f "$prefix/include/lzo/lzo1x.h" ]; then
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/debian-source.sh"
debian_source_unpack lzo2 "$work" "$work/lzo"
cd "$work/lzo"
./configure --host=x86_64-w64-mingw32 --prefix="$prefix" --enable-static --disable-shared \
  CC=x86_64-w64-mingw32-gcc-posix CFLAGS="-O2" >/dev/null
make -j2 >/dev/null
make install >/dev/null
