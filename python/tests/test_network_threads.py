"""Search and address changes on loopback, a panel that goes away, and
one connection shared by eight threads."""
from __future__ import annotations

import os
import threading

import pytest

import vantsdk
from conftest import PASSWORD

LOOPBACK_BROADCAST = "127.255.255.255"


@pytest.fixture
def discovery(new_panel, monkeypatch):
    monkeypatch.setenv("VANTSDK_DISCOVERY_READ_MS", "250")
    process = new_panel("--discovery", "0", "--panels", "2", password=None)
    monkeypatch.setenv("VANTSDK_DISCOVERY_PORT", process.endpoints["discovery"].rsplit(":", 1)[1])
    return process


def test_search_and_set_ip_on_loopback(discovery) -> None:
    panels = vantsdk.search(LOOPBACK_BROADCAST)
    assert sorted(p["MAC"] for p in panels) == ["02:56:50:00:00:01", "02:56:50:00:00:02"]
    vantsdk.set_ip("02:56:50:00:00:02", "127.0.0.160", netmask="255.255.0.0", source_ip="127.0.0.3",
                   address=LOOPBACK_BROADCAST)
    moved = {p["MAC"]: p for p in vantsdk.search(LOOPBACK_BROADCAST)}
    assert moved["02:56:50:00:00:02"]["IP"] == "127.0.0.160"
    assert moved["02:56:50:00:00:02"]["NetMask"] == "255.255.0.0"
    with pytest.raises(vantsdk.RefusedError):  # an address this host does not have
        vantsdk.set_ip("02:56:50:00:00:01", "203.0.113.77", address=LOOPBACK_BROADCAST)


def test_set_ip_with_the_wrong_password_is_refused(new_panel, monkeypatch) -> None:
    monkeypatch.setenv("VANTSDK_DISCOVERY_READ_MS", "250")
    process = new_panel("--discovery", "0", "--panels", "1", password="s3cret")
    monkeypatch.setenv("VANTSDK_DISCOVERY_PORT", process.endpoints["discovery"].rsplit(":", 1)[1])
    with pytest.raises(vantsdk.RefusedError):
        vantsdk.set_ip("02:56:50:00:00:01", "127.0.0.161", source_ip="127.0.0.2", password="wrong",
                       address=LOOPBACK_BROADCAST)
    vantsdk.set_ip("02:56:50:00:00:01", "127.0.0.161", source_ip="127.0.0.2", password="s3cret",
                   address=LOOPBACK_BROADCAST)
    assert [p["IP"] for p in vantsdk.search(LOOPBACK_BROADCAST)] == ["127.0.0.161"]


def test_secured_panel_takes_a_new_password(new_panel, monkeypatch) -> None:
    monkeypatch.setenv("VANTSDK_DISCOVERY_READ_MS", "250")
    site_key = os.urandom(32).hex()
    monkeypatch.setenv("VANTSDK_SITE_KEY", site_key)
    process = new_panel("--discovery", "0", "--panels", "1", "--secured", "--pwchange", password="old-pw",
                        env={"VANTSDK_SITE_KEY": site_key})
    monkeypatch.setenv("VANTSDK_DISCOVERY_PORT", process.endpoints["discovery"].rsplit(":", 1)[1])
    mac = "02:56:50:00:00:01"
    with pytest.raises(vantsdk.VantError):  # not yet known as secured: a search comes first
        vantsdk.set_password(mac, "old-pw", "new-pw", address=LOOPBACK_BROADCAST)
    assert [p["Secured"] for p in vantsdk.search(LOOPBACK_BROADCAST)] == ["1"]
    with pytest.raises(vantsdk.RefusedError):
        vantsdk.set_password(mac, "not-it", "new-pw", address=LOOPBACK_BROADCAST)
    vantsdk.set_password(mac, "old-pw", "new-pw", address=LOOPBACK_BROADCAST)
    vantsdk.search(LOOPBACK_BROADCAST)  # a fresh nonce for the next change
    with pytest.raises(vantsdk.RefusedError):
        vantsdk.set_ip(mac, "127.0.0.170", password="old-pw", address=LOOPBACK_BROADCAST)
    vantsdk.search(LOOPBACK_BROADCAST)
    vantsdk.set_ip(mac, "127.0.0.170", password="new-pw", address=LOOPBACK_BROADCAST)
    assert [p["IP"] for p in vantsdk.search(LOOPBACK_BROADCAST)] == ["127.0.0.170"]


@pytest.mark.parametrize("mac, ip", [("02:56:50:00:00", "127.0.0.9"), ("02:56:50:00:00:01", "127.0.0.9,Reboot=1")])
def test_set_ip_arguments_refused_before_sending(mac: str, ip: str) -> None:
    with pytest.raises(vantsdk.ArgumentError):
        vantsdk.set_ip(mac, ip, address=LOOPBACK_BROADCAST)


def test_search_without_panels_is_empty(monkeypatch) -> None:
    monkeypatch.setenv("VANTSDK_DISCOVERY_READ_MS", "100")
    monkeypatch.setenv("VANTSDK_DISCOVERY_PORT", "9")  # nothing listens there
    assert vantsdk.search(LOOPBACK_BROADCAST) == []


def test_killed_panel_gives_no_answer(new_panel) -> None:
    process = new_panel()
    with vantsdk.Panel.tcp("127.0.0.1", process.port(), password=PASSWORD, timeout=1000) as p:
        assert p.params.get("DeviceName") is not None
        process.kill()
        # At most three reads of the 1000 ms time-out each, then no answer.
        with pytest.raises(vantsdk.NoAnswerError) as caught:
            p.params.get("DeviceName")
        assert caught.value.code == -2


def test_eight_threads_share_one_panel(panel) -> None:
    table = panel.table("userauthorize")
    failures: list[BaseException] = []
    start = threading.Barrier(8)

    def work(k: int) -> None:
        try:
            start.wait()
            rows = [{"Pin": f"t{k}-{n}", "AuthorizeTimezoneId": k, "AuthorizeDoorId": n} for n in range(40)]
            for _ in range(3):
                table.write(rows)
                got = table.rows(where={"AuthorizeTimezoneId": k})
                assert sorted(r["Pin"] for r in got if r["Pin"].startswith(f"t{k}-")) == sorted(r["Pin"] for r in rows)
                panel.params.set({f"PyThread{k}": k})
                assert panel.params[f"PyThread{k}"] == str(k)
        except BaseException as e:  # noqa: BLE001 - reported by the main thread
            failures.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures


def test_close_waits_for_calls_on_other_threads(new_panel) -> None:
    process = new_panel()
    p = vantsdk.Panel.tcp("127.0.0.1", process.port(), password=PASSWORD, timeout=5000, sendpause=0)
    p.table("user").write([{"Pin": f"c{k}", "CardNo": k} for k in range(2000)])
    table = p.table("user")
    results: list[object] = []

    def read() -> None:
        try:
            results.append(len(table.rows()))
        except vantsdk.VantError as e:
            results.append(e.code)

    reader = threading.Thread(target=read)
    reader.start()
    p.close()
    reader.join()
    # The read either ran whole or was refused as on a closed connection: never half.
    assert results in ([2000], [-206])
