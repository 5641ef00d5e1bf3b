#!/usr/bin/env bash
# Builds the Windows DLLs and test programs (cmake/mingw-w64.cmake) and runs
# them under Wine against Linux vantpanel processes on loopback; compares the
# end-to-end results with the Linux SDK's and the DLL's exports with the
# shared library's; runs vantctl.exe against a panel of its own and compares
# its output with the Linux vantctl's.
#
#   scripts/test-windows.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]
#
# Defaults: build/ and build-windows/ in the source tree. Set CCACHE_DIR to
# use ccache. The panels listen on 127.0.0.1 only; broadcasts go to
# 127.255.255.255.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
linux_build=$(realpath -m "${1:-$here/build}")
windows_build=$(realpath -m "${2:-$here/build-windows}")
started=$(date +%s)
log() { echo "test-windows: $*" >&2; }

# What the cross build and Wine need, from Debian.
packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine64 dpkg-dev
          googletest libgtest-dev nlohmann-json3-dev libcli11-dev)
missing=()
for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
jobs=${VANTSDK_JOBS:-2}

# LZO for the target, from Debian's source package.
bash "$here/scripts/build-lzo-mingw.sh" "$windows_build/deps"
# libcsv, CLI11 and nlohmann-json for vantctl.exe.
bash "$here/scripts/build-vantctl-deps-mingw.sh" "$windows_build/deps"

log "Linux: vantpanel, the SDK and the reference program"
cmake -S "$here" -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTSDK_TESTS=ON "${launcher[@]}" >/dev/null
cmake --build "$linux_build" -j"$jobs" --target vantpanel vantsdk ravixtcp ravixudp ravixusb ravixrs ravixzone \
  ravixutils panel_e2e_test vantctl >/dev/null

log "Windows: the DLLs and the test programs"
cmake -S "$here" -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DVANTSDK_WINDOWS_DEPS="$windows_build/deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTSDK_TESTS=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" "${launcher[@]}" >/dev/null
cmake --build "$windows_build" -j"$jobs" >/dev/null
built=$(date +%s)
log "built in $((built - started)) s"

for dll in vantsdk ravixtcp ravixudp ravixrs ravixusb ravixzone ravixutils; do
  [ -f "$windows_build/bin/$dll.dll" ] || { log "missing $dll.dll"; exit 1; }
done
[ -f "$windows_build/bin/vantctl.exe" ] || { log "missing vantctl.exe"; exit 1; }

# The DLL exports what the shared library exports, less the Java entry points.
x86_64-w64-mingw32-objdump -p "$windows_build/bin/vantsdk.dll" |
  awk '/Ordinal\/Name Pointer/ {t=1; next} t && /^[ \t]*\[/ {print $NF; next} t {t=0}' | sort >"$windows_build/exports.dll.txt"
nm -D --defined-only "$linux_build/lib/libvantsdk.so" | awk '$2 ~ /^[TW]$/ {print $3}' | grep -v '^Java_' |
  sort >"$windows_build/exports.so.txt"
if ! diff -u "$windows_build/exports.so.txt" "$windows_build/exports.dll.txt"; then
  log "vantsdk.dll and libvantsdk.so export different names"
  exit 1
fi
log "exports: $(wc -l <"$windows_build/exports.dll.txt") names, the same as the shared library's"

# The installed tree, and the example host built against it as a MinGW
# host would: through the CMake package and through pkg-config.
prefix="$windows_build/install"
rm -rf "$prefix" "$windows_build/host"
cmake --install "$windows_build" --prefix "$prefix" >/dev/null
for f in bin/vantsdk.dll bin/ravixtcp.dll bin/ravixudp.dll bin/ravixrs.dll bin/ravixusb.dll bin/ravixzone.dll \
         bin/ravixutils.dll bin/vantctl.exe lib/libvantsdk.dll.a include/vantsdk/vantsdk.h \
         lib/cmake/VantSDK/VantSDKConfig.cmake lib/pkgconfig/vantsdk.pc; do
  [ -f "$prefix/$f" ] || { log "the installed tree lacks $f"; exit 1; }
done
PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" cmake -S "$here/examples/host" -B "$windows_build/host" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DVANTSDK_WINDOWS_DEPS="$prefix" >/dev/null
PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" cmake --build "$windows_build/host" >/dev/null
cp "$windows_build/host/host_cmake.exe" "$windows_build/host/host_pkgconfig.exe" "$prefix/bin/"

# One Wine prefix for the run, with one server kept up until the end.
export WINEPREFIX="$windows_build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# A server left from an interrupted run of this prefix is used as it is.
"$wineserver" -p 2>/dev/null || true
panels=()
cleanup() {
  for pid in "${panels[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${panels[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT
"$wine" wineboot --init >/dev/null 2>&1 || true

panel_dir="$windows_build/panels"
secret="wine-secret"
# Starts one vantpanel (with the settings of panel_env) and waits for "ready"; its endpoint lines stay in $panel_dir/NAME.out.
start_panel() {
  local name=$1; shift
  mkdir -p "$panel_dir"
  env "${panel_env[@]}" "$linux_build/bin/vantpanel" --bind 127.0.0.1 "$@" \
    >"$panel_dir/$name.out" 2>"$panel_dir/$name.log" &
  panels+=($!)
  for _ in $(seq 1 300); do
    grep -qx ready "$panel_dir/$name.out" 2>/dev/null && return 0
    sleep 0.1
  done
  log "vantpanel $name did not start:"; cat "$panel_dir/$name.log" >&2; return 1
}
port_of() { awk -v k="$2" '$1==k {n=split($2,a,":"); print a[n]}' "$panel_dir/$1.out"; }

site_key=4d6f636b2d736974652d6b65792d666f722d74657374732d6f6e6c792d2d2d21
# The panels of one run: a fresh set each time, so both SDKs start alike.
start_panels() {
  for pid in "${panels[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  panels=(); rm -rf "$panel_dir"
  panel_env=(VANTSDK_SITE_KEY="$site_key")
  start_panel open --tcp 0 --udp 0 --usb 0 --serial
  local auth=""
  panel_env+=(VANTPANEL_PASSWORD="$secret")
  start_panel discovery --tcp 0 --discovery 0 --panels 1
  for mode in password commkey commkey-98 derived derived-area; do
    start_panel "auth-$mode" --tcp 0 --auth "$mode"
    auth+="${auth:+,}$mode:$(port_of "auth-$mode" tcp)"
  done
  export VANT_E2E_HOST=127.0.0.1 VANT_E2E_SECRET="$secret" VANT_E2E_AUTH="$auth"
  export VANT_E2E_TCP=$(port_of open tcp) VANT_E2E_UDP=$(port_of open udp) VANT_E2E_USB=$(port_of open usb)
  export VANT_E2E_DISCOVERY=$(port_of discovery discovery) VANTSDK_DISCOVERY_PORT=$(port_of discovery discovery)
  export VANTSDK_SITE_KEY="$site_key" VANTSDK_DISCOVERY_READ_MS=250
  serial_line=$(awk '$1=="serial" {print $2}' "$panel_dir/open.out")
}

log "Linux SDK against fresh panels"
start_panels
export VANT_E2E_OUT="$windows_build/e2e-linux"
rm -rf "$VANT_E2E_OUT"; mkdir -p "$VANT_E2E_OUT"
unset VANT_E2E_SERIAL
VANTSDK_PLUGIN_PATH="$linux_build/lib" "$linux_build/bin/panel_e2e_test" --gtest_brief=1

log "Windows DLLs under Wine against fresh panels"
start_panels
# The example host from the installed tree: the DLLs beside it are all it needs.
for host in host_cmake host_pkgconfig; do
  "$wine" "$prefix/bin/$host.exe" "protocol=TCP,ipaddress=127.0.0.1,port=$VANT_E2E_TCP,timeout=4000,passwd=" 1 100 \
    >"$windows_build/$host.out" 2>&1 || { log "$host failed:"; cat "$windows_build/$host.out" >&2; exit 1; }
done
# COM1 of the prefix is the open panel's serial line, where Wine can use it.
if [ -n "$serial_line" ]; then
  ln -sfn "$serial_line" "$WINEPREFIX/dosdevices/com1"
  export VANT_E2E_SERIAL=COM1
fi
export VANT_E2E_OUT="$windows_build/e2e-windows"
rm -rf "$VANT_E2E_OUT"; mkdir -p "$VANT_E2E_OUT"
(cd "$windows_build" && ctest -L windows --output-on-failure)

for result in users.txt users.vbak.txt; do
  if ! cmp "$windows_build/e2e-linux/$result" "$windows_build/e2e-windows/$result"; then
    log "$result differs between the Linux and the Windows SDK"
    exit 1
  fi
done
log "the Windows results equal the Linux SDK's"

# vantctl.exe under Wine against a Linux vantpanel of its own; where the
# output does not depend on time, it must equal the Linux vantctl's.
log "vantctl.exe under Wine"
ctl_dir="$windows_build/vantctl-run"
rm -rf "$ctl_dir"; mkdir -p "$ctl_dir/panel-files"
start_panel vantctl --tcp 0 --files "$ctl_dir/panel-files"
# The password goes through the environment, never a command line.
export VANTCTL_CONNECT="protocol=TCP,ipaddress=127.0.0.1,port=$(port_of vantctl tcp),timeout=4000,passwd=$secret"
# Runs vantctl.exe in the run's folder. Its standard streams are binary, so
# its output is compared byte for byte (no CR added before a line end).
ctl_windows() { (cd "$ctl_dir" && "$wine" "$windows_build/bin/vantctl.exe" "$@"); }
ctl_linux() { (cd "$ctl_dir" && "$linux_build/bin/vantctl" "$@"); }
ctl_fail() { log "vantctl.exe: $*"; exit 1; }
same_as_linux() {
  local what=$1; shift
  ctl_windows "$@" >"$ctl_dir/$what.windows" || ctl_fail "$* failed: $(cat "$ctl_dir/$what.windows")"
  ctl_linux "$@" >"$ctl_dir/$what.linux" || ctl_fail "the Linux vantctl failed on $*"
  diff -u "$ctl_dir/$what.linux" "$ctl_dir/$what.windows" || ctl_fail "$* prints other than the Linux vantctl"
}
# Connection, parameters and a table written by the one and read by both.
grep -q '^sdk_version' <(ctl_windows info) || ctl_fail "info shows no SDK version"
same_as_linux info info
same_as_linux params param get DeviceName TFEM
printf 'Pin,CardNo,Name,Group\n1,3001001,Ada,1\n2,3001002,Grace,1\n3,4294967295,Linus,2\n' >"$ctl_dir/users.csv"
ctl_windows table set user users.csv >/dev/null || ctl_fail "table set user failed"
ctl_windows --format csv table get user --fields Pin,CardNo,Name,Group >"$ctl_dir/users.back.csv"
cmp "$ctl_dir/users.csv" "$ctl_dir/users.back.csv" || ctl_fail "the users read back differ from those written"
same_as_linux users --format csv table get user --fields Pin,CardNo,Name,Group
# A file both ways, with bytes a text-mode stream would change (CR, LF, ^Z).
head -c 300000 /dev/urandom >"$ctl_dir/upload.bin"
printf '\r\n\032\n' >>"$ctl_dir/upload.bin"
ctl_windows file put wine.bin upload.bin >/dev/null || ctl_fail "file put failed"
cmp "$ctl_dir/upload.bin" "$ctl_dir/panel-files/wine.bin" || ctl_fail "the panel holds other bytes than were put"
ctl_windows file get wine.bin -o download.bin >/dev/null || ctl_fail "file get failed"
cmp "$ctl_dir/upload.bin" "$ctl_dir/download.bin" || ctl_fail "the file got differs from the one put"
ctl_windows file get wine.bin -o - 2>/dev/null >"$ctl_dir/stdout.bin" || ctl_fail "file get to standard output failed"
cmp "$ctl_dir/upload.bin" "$ctl_dir/stdout.bin" || ctl_fail "the file got on standard output differs from the one put"
# A door opened by control leaves its events, polled by vantctl.exe.
ctl_windows control 1 1 1 5 0 >/dev/null || ctl_fail "control failed"
ctl_windows events >"$ctl_dir/events.txt" || ctl_fail "events failed"
grep -q 'door 1  event 8 ' "$ctl_dir/events.txt" || ctl_fail "events lack the remote opening: $(cat "$ctl_dir/events.txt")"
# The emulator is not there to start: demo says so and fails.
if ctl_windows demo >"$ctl_dir/demo.out" 2>&1; then ctl_fail "demo reported success without a panel"; fi
grep -q 'Linux only' "$ctl_dir/demo.out" || ctl_fail "demo does not say why it cannot run: $(cat "$ctl_dir/demo.out")"
unset VANTCTL_CONNECT
log "vantctl.exe: info, parameters, a table, a file both ways and events, as the Linux vantctl"
log "done in $(( $(date +%s) - started )) s (build $((built - started)) s, tests $(( $(date +%s) - built )) s)"
