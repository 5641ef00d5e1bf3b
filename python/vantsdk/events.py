"""Real-time events: the panel's door events and door states, typed."""
from __future__ import annotations

import threading
from dataclasses import dataclass, field
from datetime import datetime
from typing import TYPE_CHECKING, Iterator

from ._library import library, output_area, text_end
from .errors import VantError, check, TOO_LONG
from .schema import ENCODING, ERRORS

if TYPE_CHECKING:
    from .panel import Panel

# The panel's record layouts (what GetDeviceConnectionInfo calls LogFormat).
LAYOUTS = {0: "basic", 1: "realtimelog", 2: "accessrtlog", 3: "accessrtlog2", 4: "transaction8Bcard"}

_FIRST_AREA = 1 << 20
_LARGEST_AREA = 1 << 26


def _time_of(text: str) -> datetime | None:
    try:
        return datetime.strptime(text, "%Y-%m-%d %H:%M:%S")
    except ValueError:
        return None  # a time the panel's clock cannot hold (shown as negative fields)


def _int(text: str) -> int:
    try:
        return int(text)
    except ValueError:
        return 0


@dataclass(frozen=True)
class Event:
    """A door event. card is a number, except on "accessrtlog2" panels whose
    card is a text; pin is the panel's text of the user's pin."""
    layout: str
    time: datetime | None
    time_text: str
    pin: str
    card: int | str
    door: int
    event: int
    inout: int
    verify: int


@dataclass(frozen=True)
class LinkageEvent(Event):
    """Event 6: a linkage fired; card and verify carry the link's id and event."""


@dataclass(frozen=True)
class RealtimeEvent(Event):
    """An event of a "realtimelog" panel, with its result and work code."""
    result: int = 0
    length: int = 0
    workcode: str = ""
    reserve: int = 0


@dataclass(frozen=True)
class DoorState:
    """The state of up to four doors (see door_sensor, relay_on, alarm_flags)."""
    layout: str
    time: datetime | None
    time_text: str
    sensor: int
    relay: int
    alarm: tuple[int, int, int, int]

    def door_sensor(self, door: int) -> str:
        """'none', 'closed', 'open' or 'fault' for door 1-4."""
        return ("none", "closed", "open", "fault")[(self.sensor >> (2 * (door - 1))) & 3]

    def relay_on(self, door: int) -> bool:
        return bool(self.relay >> (door - 1) & 1)

    def alarm_flags(self, door: int) -> int:
        return self.alarm[door - 1]


@dataclass(frozen=True)
class TextEvent:
    """A line of a panel that reports its events as text ("logfmt")."""
    layout: str
    kind: str  # "rtlog" or "rtstate"
    items: dict[str, str] = field(default_factory=dict)
    text: str = ""


AnyEvent = Event | DoorState | TextEvent


def parse_line(line: str, layout: str) -> AnyEvent:
    """One tagged line of GetRTLogExt."""
    items: dict[str, str] = {}
    for pair in line.split("\t"):
        key, eq, value = pair.partition("=")
        if eq:
            items[key] = value
    kind = items.get("type", "")
    if kind == "rtstate" and {"sensor", "relay", "alarm"} <= items.keys():
        alarm = items["alarm"]
        try:
            flags = tuple(int(alarm[k:k + 2], 16) for k in range(0, 8, 2))
            state = DoorState(layout, _time_of(items.get("time", "")), items.get("time", ""),
                              int(items["sensor"], 16), int(items["relay"], 16), flags)  # type: ignore[arg-type]
            return state
        except ValueError:
            pass
    if kind == "rtlog" and "event" in items and ("cardno" in items or "linkid" in items):
        stamp = items.get("time", "")
        card_text = items.get("cardno", items.get("linkid", "0"))
        card: int | str = card_text if layout == "accessrtlog2" else _int(card_text)
        common = (layout, _time_of(stamp), stamp, items.get("pin", ""), card, _int(items.get("eventaddr", "0")),
                  _int(items["event"]), _int(items.get("inoutstatus", "0")),
                  _int(items.get("verifytype", items.get("linkevent", "0"))))
        if layout == "realtimelog":
            return RealtimeEvent(*common, result=_int(items.get("result", "0")), length=_int(items.get("length", "0")),
                                 workcode=items.get("workcodenum", ""), reserve=_int(items.get("reserve", "0")))
        if "linkid" in items:
            return LinkageEvent(*common)
        return Event(*common)
    return TextEvent(layout, kind, items, line)


def poll_events(panel: Panel) -> list[AnyEvent]:
    """One poll of the panel's queued events."""
    layout = LAYOUTS.get(panel.layout, str(panel.layout))
    size = getattr(panel, "_event_area", _FIRST_AREA)
    with output_area(size) as (memory, area):
        with panel._call(None, transfer=True) as handle:
            count = library().GetRTLogExt(handle, area, size)
        text = memory[:text_end(memory, size)].decode(ENCODING, ERRORS)
    if count == TOO_LONG:
        panel._event_area = min(size * 4, _LARGEST_AREA)
        raise VantError(TOO_LONG, "poll events", f"the panel's reply was larger than {size} bytes; "
                                                 "the next poll has more room")
    check(count, "poll events")
    lines = [line for line in text.split("\r\n") if line]
    if len(lines) < count:
        # The text was cut: the panel has already handed the entries over.
        panel._event_area = min(size * 4, _LARGEST_AREA)
        raise VantError(TOO_LONG, "poll events", f"{count - len(lines)} of {count} events did not fit "
                                                 f"{size} bytes and are lost; the next poll has more room")
    return [parse_line(line, layout) for line in lines[:count]]


def follow_events(panel: Panel, interval: float, stop: threading.Event | None) -> Iterator[AnyEvent]:
    """Polls every interval seconds until stop is set (or the generator is closed)."""
    stop = stop or threading.Event()
    while not stop.is_set():
        yield from poll_events(panel)
        stop.wait(interval)
