#!/bin/sh
# Runs each host program against a vantpanel of the installed tree on a free
# loopback port: users written with the installed vantctl, a door opened to
# queue events; each host must list the users and poll the events.
#   run_host.sh PREFIX HOST...
set -eu
prefix=$1
shift
work=$(mktemp -d)
panel_pid=
cleanup() {
    if [ -n "$panel_pid" ]; then
        kill "$panel_pid" 2>/dev/null || true
        wait "$panel_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$prefix/bin/vantpanel" --tcp 0 >"$work/panel.out" 2>"$work/panel.log" &
panel_pid=$!
tries=0
until grep -qx ready "$work/panel.out"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$panel_pid" 2>/dev/null; then
        echo "vantpanel did not start:" >&2
        cat "$work/panel.log" >&2
        exit 1
    fi
    sleep 0.05
done
port=$(sed -n 's/^tcp 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/panel.out")
connect="protocol=TCP,ipaddress=127.0.0.1,port=$port,timeout=3000,sendpause=0,passwd="

printf 'Pin,CardNo,Name\n1,3001001,Ada\n2,3001002,Grace\n' >"$work/users.csv"
"$prefix/bin/vantctl" -q -c "$connect" table set user "$work/users.csv"

for host in "$@"; do
    # A remote door opening: the panel queues its event and the relay's state.
    "$prefix/bin/vantctl" -q -c "$connect" control 1 1 1 5 0
    "$host" "$connect" 2 0 >"$work/host.out"
    for expected in '^2 user(s)$' ',Ada,' ',Grace,' '^poll 1: [1-9][0-9]* event(s)$' 'type=rtlog' 'type=rtstate' \
                    '^poll 2: 0 event(s)$'; do
        if ! grep -q "$expected" "$work/host.out"; then
            echo "$host: no line matching '$expected' in:" >&2
            cat "$work/host.out" >&2
            exit 1
        fi
    done
    echo "$host: ok"
done
