"""python -m vantsdk info|params|table|events: a quick look at a panel.

The connection comes from --connect or VANTCTL_CONNECT, as for vantctl
("protocol=TCP,ipaddress=...,port=...,passwd=..."). Rows and events are
written as JSON lines."""
from __future__ import annotations

import argparse
import base64
import dataclasses
import json
import os
import sys
import threading
from datetime import datetime
from typing import Any, Sequence

from . import Panel, VantError, library_path, sdk_version


def _plain(value: Any) -> Any:
    if isinstance(value, bytes):
        return base64.b64encode(value).decode("ascii")
    if isinstance(value, datetime):
        return value.strftime("%Y-%m-%d %H:%M:%S")
    return value


def _json(obj: dict[str, Any]) -> str:
    return json.dumps({k: _plain(v) for k, v in obj.items()}, ensure_ascii=False)


def _pairs(items: Sequence[str], what: str) -> dict[str, str]:
    out = {}
    for item in items:
        name, eq, value = item.partition("=")
        if not eq or not name:
            raise SystemExit(f"vantsdk: {what} {item!r} is not NAME=VALUE")
        out[name] = value
    return out


def cmd_info(p: Panel, args: argparse.Namespace) -> None:
    print(f"sdk {sdk_version()} ({library_path()})")
    for key, value in p.info.items():
        print(f"{key} {value}")
    for table in p.schema.values():
        print(f"table {table.name}: " + ", ".join(f"{f.name} {f.type}" for f in table.fields))


def cmd_params(p: Panel, args: argparse.Namespace) -> None:
    if args.set:
        p.params.set(_pairs(args.set, "--set"))
    if args.names:
        values = p.params.get(args.names)
        for name in args.names:
            print(f"{name}={values[name]}" if name in values else f"{name} (not reported)")


def cmd_table(p: Panel, args: argparse.Namespace) -> None:
    table = p.table(args.table)
    where = _pairs(args.where, "--where")
    if args.count:
        print(table.count(where=where or None))
        return
    rows = table.rows(fields=args.fields.split(",") if args.fields else None, where=where or None,
                      new_only=args.new_only)
    for row in rows:
        print(_json(row))
    print(f"{len(rows)} record(s)", file=sys.stderr)


def cmd_events(p: Panel, args: argparse.Namespace) -> None:
    def show(event: Any) -> None:
        fields = dataclasses.asdict(event)
        print(_json({"kind": type(event).__name__, **fields}), flush=True)

    if not args.follow:
        for event in p.events():
            show(event)
        return
    stop = threading.Event()
    try:
        for event in p.events(follow=True, interval=args.interval, stop=stop):
            show(event)
    except KeyboardInterrupt:
        stop.set()


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m vantsdk", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--connect", default=os.environ.get("VANTCTL_CONNECT"),
                        help="connection text (default: $VANTCTL_CONNECT)")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("info", help="the SDK, the connection and the panel's tables")
    params = commands.add_parser("params", help="read (and --set) parameters")
    params.add_argument("names", nargs="*")
    params.add_argument("--set", action="append", default=[], metavar="NAME=VALUE")
    table = commands.add_parser("table", help="rows of a table as JSON lines")
    table.add_argument("table")
    table.add_argument("--where", action="append", default=[], metavar="FIELD=VALUE")
    table.add_argument("--fields", help="comma-separated field names")
    table.add_argument("--new-only", action="store_true", help="only rows not reported before")
    table.add_argument("--count", action="store_true", help="the number of rows only")
    events = commands.add_parser("events", help="one poll of events (or --follow)")
    events.add_argument("--follow", action="store_true")
    events.add_argument("--interval", type=float, default=0.5)
    args = parser.parse_args(argv)
    if not args.connect:
        parser.error("give --connect or set VANTCTL_CONNECT")
    run = {"info": cmd_info, "params": cmd_params, "table": cmd_table, "events": cmd_events}[args.command]
    try:
        with Panel(args.connect) as p:
            run(p, args)
    except VantError as e:
        print(f"vantsdk: {e}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
