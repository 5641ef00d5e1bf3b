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
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/src"
# Source entries for the suites the machine's own sources use.
{
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN{RS=""} /Types: *deb/ && /deb\.debian\.org|debian/ { sub(/Types: *deb[^\n]*/, "Types: deb-src"); print; print "" }' "$f"
  done
} > "$work/src.sources"
if ! grep -q 'Types: deb-src' "$work/src.sources"; then
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\n' > "$work/src.sources"
fi
apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/parts"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::Archives=$work/archives"
          -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
mkdir -p "$work/parts"
cp "$work/src.sources" "$work/parts/src.sources"
apt-get "${apt_opts[@]}" update -qq
(cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only -qq lzo2 && dpkg-source -x --no-check ./lzo2_*.dsc lzo >/dev/null)
cd "$work/src/lzo"
./configure --host=x86_64-w64-mingw32 --prefix="$prefix" --enable-static --disable-shared \
  CC=x86_64-w64-mingw32-gcc-posix CFLAGS="-O2" >/dev/null
make -j2 >/dev/null
make install >/dev/null
