"""Events, panel files, backups and event logs."""
from __future__ import annotations

import threading

import pytest

import vantsdk
from conftest import PASSWORD


def test_opening_a_door_gives_typed_events(new_panel) -> None:
    process = new_panel()
    with vantsdk.Panel.tcp("127.0.0.1", process.port(), password=PASSWORD, timeout=5000, sendpause=0) as p:
        p.events()  # what was queued before
        p.open_door(2, 4)
        events = p.events()
    doors = [e for e in events if isinstance(e, vantsdk.Event)]
    assert doors, events
    assert all(e.layout == "accessrtlog" for e in events)
    assert any(e.door == 2 for e in doors)
    assert all(isinstance(e.card, int) and isinstance(e.event, int) for e in doors)
    assert all(e.time is not None for e in doors)
    states = [e for e in events if isinstance(e, vantsdk.DoorState)]
    assert any(s.relay_on(2) and not s.relay_on(1) for s in states), states


@pytest.mark.parametrize("layout", ["realtimelog", "accessrtlog2", "transaction8Bcard"])
def test_each_layout_is_typed(new_panel, layout: str) -> None:
    process = new_panel("--rtlog", layout)
    with vantsdk.Panel.tcp("127.0.0.1", process.port(), password=PASSWORD, timeout=5000, sendpause=0) as p:
        p.events()
        p.open_door(1, 2)
        events = [e for e in p.events() if isinstance(e, vantsdk.Event)]
    assert events and all(e.layout == layout for e in events)
    expected = {"realtimelog": vantsdk.RealtimeEvent, "accessrtlog2": vantsdk.Event,
                "transaction8Bcard": vantsdk.Event}[layout]
    assert all(isinstance(e, expected) for e in events)
    assert all(isinstance(e.card, str if layout == "accessrtlog2" else int) for e in events)


def test_following_stops_when_asked(new_panel) -> None:
    process = new_panel()
    stop = threading.Event()
    give_up = threading.Timer(20, stop.set)  # a bound, should the event never come
    seen: list[object] = []
    with vantsdk.Panel.tcp("127.0.0.1", process.port(), password=PASSWORD, timeout=5000, sendpause=0) as p:
        p.events()
        p.open_door(1, 2)
        give_up.start()
        for event in p.events(follow=True, interval=0.05, stop=stop):
            seen.append(event)
            stop.set()
        give_up.cancel()
    assert seen


def test_files_both_ways(panel, tmp_path) -> None:
    data = bytes(range(256)) * 1000 + b"end"
    panel.files.write("py-test.bin", data)
    assert panel.files.read("py-test.bin") == data
    target = tmp_path / "copy.bin"
    assert panel.files.save("py-test.bin", target) == len(data)
    assert target.read_bytes() == data
    with pytest.raises(vantsdk.RefusedError):
        panel.files.read("no-such-file.bin")


def test_backup_decodes_equal_to_the_rows(panel, tmp_path) -> None:
    table = panel.table("userauthorize")
    rows = [{"Pin": f"a{k}", "AuthorizeTimezoneId": k, "AuthorizeDoorId": k % 4 + 1} for k in range(50)]
    table.write(rows)
    panel.files.save("userauthorize.vbak", tmp_path / "ua.vbak")
    backup = vantsdk.decode_backup(tmp_path / "ua.vbak", table.schema)
    assert backup.columns == table.schema.names
    assert sorted(backup.rows, key=lambda r: r["Pin"]) == sorted(table.rows(), key=lambda r: r["Pin"])
    plain = vantsdk.decode_backup(panel.files.save("userauthorize.bak", tmp_path / "ua.bak") and tmp_path / "ua.bak",
                                  plain=True)
    assert len(plain.rows) == len(backup.rows)


def test_event_log_file(panel, tmp_path) -> None:
    panel.open_door(1, 1)
    panel.files.save("attlog.dat", tmp_path / "attlog.dat")
    records = vantsdk.decode_event_log(tmp_path / "attlog.dat")
    assert len(records) == (tmp_path / "attlog.dat").stat().st_size // 16
    assert records and all(isinstance(v, int) for v in records[0].values())
    assert set(records[0]) == {"Cardno", "Pin", "Verified", "DoorID", "EventType", "InOutState", "Time_second"}
