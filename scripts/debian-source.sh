# Sourced by the MinGW build scripts: fetches a Debian source package with a
# private source list and state folder (the machine's own apt configuration is
# left as it is) and unpacks it.
#
#   debian_source_unpack PACKAGE WORK_DIR UNPACK_DIR
#
# WORK_DIR is the caller's scratch folder; the tree ends up in UNPACK_DIR.
debian_source_unpack() {
  local package=$1 work=$2 unpacked=$3
  mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/apt/parts" "$work/apt/src"
  # Source entries for the suites the machine's own sources use, in either format.
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN{RS=""} /Types: *deb/ && /debian/ { sub(/Types: *deb[^\n]*/, "Types: deb-src"); print; print "" }' "$f"
  done >"$work/apt/parts/src.sources"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" && /debian/ { $1 = "deb-src"; print }' "$f"
  done >"$work/apt/parts/src.list"
  if ! grep -q 'deb-src' "$work/apt/parts/src.sources" "$work/apt/parts/src.list"; then
    local suite
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\n' "$suite" \
      >"$work/apt/parts/src.sources"
  fi
  local apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/apt/parts"
                  -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache::Archives=$work/apt/archives"
                  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
  apt-get "${apt_opts[@]}" update -qq
  (cd "$work/apt/src" && apt-get "${apt_opts[@]}" source --download-only -qq "$package" &&
     dpkg-source -x --no-check ./"${package}"_*.dsc "$unpacked" >/dev/null)
}
