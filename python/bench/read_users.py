"""Reading 100,000 users: through the package, through GetDeviceData alone,
and csv.DictReader with int conversion over the same text in memory.

    VANTSDK_LIBRARY=build/lib/libvantsdk.so VANTPANEL=build/bin/vantpanel \\
        python3 python/bench/read_users.py [--users 100000] [--runs 5]

Prints the median of each and the ratio of the package to the other two
together (the goal: at most 1.5)."""
from __future__ import annotations

import argparse
import csv
import io
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import vantsdk  # noqa: E402
from vantsdk._library import library, output_area, text_end  # noqa: E402
from vantsdk.tables import MAX_RESULT_TEXT  # noqa: E402


def start_panel() -> tuple[subprocess.Popen, int]:
    binary = os.environ.get("VANTPANEL") or str(Path(__file__).resolve().parents[2] / "build" / "bin" / "vantpanel")
    process = subprocess.Popen([binary, "--tcp", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               env={**os.environ, "VANTPANEL_PASSWORD": "bench"})
    port = 0
    assert process.stdout is not None
    for line in process.stdout:
        if line.startswith("tcp "):
            port = int(line.rsplit(":", 1)[1])
        if line.strip() == "ready":
            return process, port
    raise SystemExit("vantpanel did not start")


def timed(function, runs: int) -> tuple[float, object]:
    times, result = [], None
    for _ in range(runs):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--users", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    process, port = start_panel()
    try:
        with vantsdk.Panel.tcp("127.0.0.1", port, password="bench", sendpause=0) as p:
            table = p.table("user")
            table.write({"Pin": str(k), "CardNo": 100000 + k, "Password": "", "Group": k % 7, "StartTime": 0,
                         "EndTime": 4294967295, "Name": f"User number {k}", "SuperAuthorize": 0,
                         "Disable": 0} for k in range(args.users))
            ints = [f.name for f in table.schema.fields if f.type in "iILl"]
            lib = library()

            def c_call() -> bytes:
                # The same lazily zeroed area the package gives the call.
                with output_area(MAX_RESULT_TEXT + 1) as (memory, area):
                    with p._call(None) as handle:
                        n = lib.GetDeviceData(handle, area, MAX_RESULT_TEXT, b"user", b"*", b"", b"")
                    assert n == args.users, n
                    return memory[:text_end(memory, MAX_RESULT_TEXT)]

            c_time, raw = timed(c_call, args.runs)
            text = raw.decode("utf-8")  # type: ignore[union-attr]

            def dict_reader() -> list[dict]:
                rows = []
                for row in csv.DictReader(io.StringIO(text, newline="")):
                    for name in ints:
                        row[name] = int(row[name])
                    rows.append(row)
                return rows

            csv_time, csv_rows = timed(dict_reader, args.runs)
            package_time, rows = timed(table.rows, args.runs)
            assert rows == csv_rows
    finally:
        process.terminate()
        process.wait()
    print(f"{args.users} users, median of {args.runs} runs")
    print(f"  GetDeviceData alone          {c_time * 1000:8.1f} ms")
    print(f"  csv.DictReader + int()       {csv_time * 1000:8.1f} ms")
    print(f"  package rows()               {package_time * 1000:8.1f} ms")
    print(f"  rows() / (C call + csv)      {package_time / (c_time + csv_time):8.2f}")


if __name__ == "__main__":
    main()
