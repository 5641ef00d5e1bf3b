"""The package's own reading of the SDK's texts, without a panel."""
from __future__ import annotations

from datetime import datetime

import pytest

import vantsdk
from vantsdk.events import parse_line
from vantsdk.schema import parse_schema
from vantsdk.tables import parse_result_text, record_lines

SCHEMA = parse_schema("user=1,Pin=s2,CardNo=i1,Name=s7\r\n"
                      "card=2,CardNo=i1,Owner=s2,Serial=L3\r\n"
                      "tpl=3,Id=i1,Data=B2,Flags=I3\r\n")


@pytest.mark.parametrize("line, layout, expected", [
    ("type=rtlog\ttime=2000-01-02 00:00:00\tpin=7\tcardno=1234\teventaddr=1\tevent=5\tinoutstatus=0\tverifytype=9",
     "accessrtlog",
     vantsdk.Event("accessrtlog", datetime(2000, 1, 2), "2000-01-02 00:00:00", "7", 1234, 1, 5, 0, 9)),
    ("type=rtlog\ttime=2000-01-02 00:00:00\tpin=7\tlinkid=3\teventaddr=1\tevent=6\tinoutstatus=0\tlinkevent=4",
     "basic",
     vantsdk.LinkageEvent("basic", datetime(2000, 1, 2), "2000-01-02 00:00:00", "7", 3, 1, 6, 0, 4)),
    ("type=rtlog\ttime=2000-01-02 00:00:00\tpin=7\tcardno=0042\teventaddr=1\tevent=5\tinoutstatus=0\tverifytype=9",
     "accessrtlog2",
     vantsdk.Event("accessrtlog2", datetime(2000, 1, 2), "2000-01-02 00:00:00", "7", "0042", 1, 5, 0, 9)),
    ("type=rtlog\tcardno=9\tpin=ab\tverifytype=1\teventaddr=2\tevent=0\tinoutstatus=1\ttime=2000-01-02 00:00:00"
     "\tresult=3\tlength=-1\tworkcodenum=W7\treserve=0",
     "realtimelog",
     vantsdk.RealtimeEvent("realtimelog", datetime(2000, 1, 2), "2000-01-02 00:00:00", "ab", 9, 2, 0, 1, 1,
                           result=3, length=-1, workcode="W7", reserve=0)),
    ("type=rtlog\ttime=-001-00-00 00:00:0\tpin=7\tcardno=1\teventaddr=1\tevent=5\tinoutstatus=0\tverifytype=9",
     "basic",
     vantsdk.Event("basic", None, "-001-00-00 00:00:0", "7", 1, 1, 5, 0, 9)),
    ("type=rtlog\tuser=ann\tdoor=1", "basic",
     vantsdk.TextEvent("basic", "rtlog", {"type": "rtlog", "user": "ann", "door": "1"},
                       "type=rtlog\tuser=ann\tdoor=1")),
])
def test_event_lines(line: str, layout: str, expected: object) -> None:
    assert parse_line(line, layout) == expected


def test_door_state_reads_the_documented_convention() -> None:
    state = parse_line("type=rtstate\ttime=2000-01-02 00:00:00\tsensor=E7\trelay=11\talarm=01020304", "basic")
    assert isinstance(state, vantsdk.DoorState)
    # E7 = 11 10 01 11: two bits a door, door 1 lowest.
    assert [state.door_sensor(d) for d in (1, 2, 3, 4)] == ["fault", "closed", "open", "fault"]
    assert [state.relay_on(d) for d in (1, 2, 3, 4)] == [True, False, False, False]
    assert [state.alarm_flags(d) for d in (1, 2, 3, 4)] == [1, 2, 3, 4]


def test_result_text_typed_by_the_schema() -> None:
    text = "CardNo,Owner,Serial\r\n1,ann,18446744073709551615\r\n2,bob,0\r\n"
    assert parse_result_text(text, 2, SCHEMA["card"], "read") == [
        {"CardNo": 1, "Owner": "ann", "Serial": 18446744073709551615},
        {"CardNo": 2, "Owner": "bob", "Serial": 0}]


def test_result_text_ignores_what_follows_the_counted_lines() -> None:
    assert parse_result_text("Id,Data\r\n5,AAEC\r\nleft\x01over", 1, SCHEMA["tpl"], "read") == [
        {"Id": 5, "Data": b"\x00\x01\x02"}]


def test_a_comma_in_the_one_text_field_is_placed() -> None:
    rows = parse_result_text("CardNo,Owner,Serial\r\n1,a,b,c,7\r\n", 1, SCHEMA["card"], "read")
    assert rows == [{"CardNo": 1, "Owner": "a,b,c", "Serial": 7}]


@pytest.mark.parametrize("text, count", [
    ("Pin,CardNo,Name\r\n1,2,a,b\r\n", 1),  # two text fields: the comma's place is not certain
    ("CardNo,Owner,Serial\r\n1,ann\r\n", 1),  # a value missing
    ("CardNo,Owner,Serial\r\nx,ann,1\r\n", 1),  # not a number
    ("CardNo,Owner,Serial\r\n1,ann,1\r\n", 2),  # fewer lines than records
])
def test_result_text_that_cannot_be_read_with_certainty(text: str, count: int) -> None:
    table = SCHEMA["user"] if text.startswith("Pin") else SCHEMA["card"]
    with pytest.raises(vantsdk.VantError):
        parse_result_text(text, count, table, "read")


def test_record_lines() -> None:
    lines = record_lines(SCHEMA["tpl"], [{"Id": 1, "Data": b"\xff", "Flags": None}, {"Id": "2", "Data": "AA==",
                                                                                       "Flags": ""}],
                         "write", write=True)
    assert lines == "Id=1\tData=/w==\tFlags=\r\nId=2\tData=AA==\tFlags=\r\n"
    with pytest.raises(vantsdk.ValueRefusedError, match="not stored"):
        record_lines(SCHEMA["tpl"], [{"Id": 1, "Flags": 3}], "write", write=True)
    with pytest.raises(vantsdk.ValueRefusedError, match="Base64"):
        record_lines(SCHEMA["tpl"], [{"Id": 1, "Data": "not base64!"}], "write", write=True)
    # A filter may hold a comma; a written text may not.
    assert record_lines(SCHEMA["user"], [{"Name": "a,b"}], "filter", write=False) == "Name=a,b\r\n"


@pytest.mark.parametrize("code, kind", [
    (-2, vantsdk.NoAnswerError), (-10054, vantsdk.NoAnswerError), (-99, vantsdk.RefusedError),
    (25, vantsdk.RefusedError), (-23, vantsdk.RefusedError), (-105, vantsdk.ValueRefusedError),
    (-101, vantsdk.ArgumentError), (-207, vantsdk.VantError),
])
def test_error_groups(code: int, kind: type) -> None:
    from vantsdk.errors import error_for
    error = error_for(code, "here")
    assert type(error) is kind and error.code == code
    assert error.meaning and error.meaning != "unknown result code"
