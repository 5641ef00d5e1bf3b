"""Table reads and writes against the emulator."""
from __future__ import annotations

import pytest

import vantsdk
from conftest import PASSWORD


def users(first: int, count: int) -> list[dict]:
    return [{"Pin": f"p{k}", "CardNo": 100000 + k, "Password": "", "Group": k % 5, "StartTime": 0,
             "EndTime": 4294967295, "Name": f"User {k} \u00e9", "SuperAuthorize": 0, "Disable": k % 2}
            for k in range(first, first + count)]


@pytest.fixture(scope="module")
def ten_thousand(panel_process) -> list[dict]:
    """10,000 users written once for the module's tests."""
    written = users(0, 10000)
    with vantsdk.Panel.tcp("127.0.0.1", panel_process.port(), password=PASSWORD, sendpause=0) as p:
        p.table("user").write(written)
    return written


def test_ten_thousand_users_read_back_equal(panel, ten_thousand) -> None:
    table = panel.table("user")
    written = ten_thousand
    got = {row["Pin"]: row for row in table.rows(where={"Group": 3}) if row["Pin"].startswith("p")}
    expected = {row["Pin"]: row for row in written if row["Group"] == 3}
    assert got == expected
    every = [row for row in table.rows() if row["Pin"].startswith("p")]
    assert sorted(every, key=lambda r: r["Pin"]) == sorted(written, key=lambda r: r["Pin"])
    assert isinstance(every[0]["CardNo"], int) and isinstance(every[0]["Name"], str)


def test_fields_count_and_delete(panel) -> None:
    table = panel.table("USER")  # table names ignore letter case
    table.write(users(20000, 30))
    rows = table.rows(fields=["Pin", "CardNo"], where={"Pin": "p20005"})
    assert rows == [{"Pin": "p20005", "CardNo": 120005}]
    assert table.count(where={"Pin": "p20007"}) == 1
    table.delete([{"Pin": "p20005"}, {"Pin": "p20007"}])
    assert table.count(where={"Pin": "p20005"}) == 0
    assert table.count(where={"Pin": "p20007"}) == 0
    assert table.count(where={"Pin": "p20006"}) == 1


def test_binary_fields_are_bytes(panel) -> None:
    table = panel.table("templatev10")
    template = bytes(range(256)) * 3
    table.write([{"Pin": "b1", "FingerID": 2, "Valid": 1, "Size": len(template), "Template": template}])
    (row,) = table.rows(where={"Pin": "b1"})
    assert row["Template"] == template and row["Size"] == len(template)


@pytest.mark.parametrize("field, value, words", [
    ("CardNo", -1, "negative"),
    ("CardNo", 4294967296, "beyond 4294967295"),
    ("CardNo", "12x", "plain unsigned decimal"),
    ("CardNo", "", "no number"),
    ("CardNo", True, "whole number"),
    ("CardNo", 1.5, "whole number"),
    ("Name", "a,b", "comma"),
    ("Name", "a\tb", "tab"),
    ("Name", "a\nb", "line break"),
    ("Name", 7, "not a text"),
])
def test_values_refused_before_sending(panel, field: str, value: object, words: str) -> None:
    table = panel.table("user")
    row = {"Pin": "refused", "CardNo": 1, "Name": "ok", field: value}
    with pytest.raises(vantsdk.ValueRefusedError, match=words) as caught:
        table.write([row])
    assert caught.value.code == -105
    assert "row 1" in str(caught.value) and field in str(caught.value)
    assert table.count(where={"Pin": "refused"}) == 0


@pytest.mark.parametrize("call", [
    lambda t: t.write([{"Pin": "x", "NoSuchField": 1}]),
    lambda t: t.rows(fields=["NoSuchField"]),
    lambda t: t.count(where={"NoSuchField": 1}),
    lambda t: t.write([{"Pin": "x"}, {"Name": "y"}]),  # another field than the first row
    lambda t: t.delete({}),
])
def test_argument_mistakes_are_refused(panel, call) -> None:
    with pytest.raises(vantsdk.ArgumentError):
        call(panel.table("user"))


def test_unknown_table(panel) -> None:
    with pytest.raises(vantsdk.ArgumentError, match="no such table"):
        panel.table("nosuch")


def test_new_only_reports_each_row_once(new_panel) -> None:
    process = new_panel()
    with vantsdk.Panel.tcp("127.0.0.1", process.port(), password=PASSWORD, timeout=5000, sendpause=0) as p:
        table = p.table("user")
        table.write(users(0, 5))
        assert len(table.rows(new_only=True)) == 5
        assert table.rows(new_only=True) == []
        table.write(users(5, 2))
        assert [r["Pin"] for r in table.rows(new_only=True)] == ["p5", "p6"]
        assert len(table.rows()) == 7  # a plain read still sees every row


def test_progress_reports_long_transfers(panel, ten_thousand) -> None:
    seen: list[tuple[int, int]] = []
    rows = panel.table("user").rows(progress=lambda done, total: seen.append((done, total)))
    assert len(rows) >= 10000
    assert seen and seen[-1][0] == seen[-1][1]


def test_progress_function_errors_reach_the_caller(panel, ten_thousand) -> None:
    def broken(done: int, total: int) -> None:
        raise KeyError("from the progress function")

    with pytest.raises(KeyError):
        panel.table("user").rows(progress=broken)
