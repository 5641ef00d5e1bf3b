"""A connection to one panel."""
from __future__ import annotations

import contextlib
import ctypes
import threading
from typing import Any, Callable, Iterable, Iterator, Mapping

from ._library import ProgressFn, library
from .errors import (ArgumentError, RefusedError, VantError, check, error_for, MISSING_ARGUMENT, NO_ANSWER,
                     NULL_HANDLE, TOO_LONG)
from .events import AnyEvent, follow_events, poll_events
from .files import Files
from .schema import ENCODING, ERRORS, TableSchema, parse_schema
from .tables import Table

Progress = Callable[[int, int], None]
"""Called with (bytes moved so far, total) after each chunk of a long transfer."""

_PARAM_AREA = 1 << 20


def _option(key: str, value: object) -> str:
    """One key=value item of a connection text; a value that could end the
    item and add keys of its own is refused."""
    text = str(value)
    if any(c in text for c in ",=\r\n\0"):
        raise ArgumentError(MISSING_ARGUMENT, "connect", f"the {key} value may not hold ',', '=' or a line break")
    return f"{key}={text}"


def _check_panel(result: int, where: str) -> int:
    """As check(), and a positive result (the panel's own error number) is a refusal."""
    if result > 0:
        raise RefusedError(result, where)
    return check(result, where)


class Params:
    """The panel's parameters: p.params["DeviceName"], .get([...]), .set({...})."""

    def __init__(self, panel: Panel) -> None:
        self._panel = panel

    def get(self, names: str | Iterable[str]) -> Any:
        """One name: its value, or None when the panel does not report it.
        Several names: a dict of those the panel reported."""
        if isinstance(names, str):
            return self.get([names]).get(names)
        wanted = list(names)
        what = "read parameters " + ",".join(map(str, wanted))
        for name in wanted:
            if not isinstance(name, str) or not name or any(c in name for c in ",=\r\n\0"):
                raise ArgumentError(MISSING_ARGUMENT, what, f"{name!r} cannot be a parameter name")
        if not wanted:
            return {}
        items = ",".join(wanted).encode(ENCODING, ERRORS)
        buffer = ctypes.create_string_buffer(max(_PARAM_AREA, len(items) + 2))
        with self._panel._call(None) as handle:
            result = library().GetDeviceParam(handle, buffer, len(buffer), items)
        _check_panel(result, what)
        out: dict[str, str] = {}
        for item in buffer.value.decode(ENCODING, ERRORS).split(","):
            name, eq, value = item.partition("=")
            if eq:
                out[name] = value
        return out

    def __getitem__(self, name: str) -> str:
        value = self.get(name)
        if value is None:
            raise KeyError(name)
        return value

    def __setitem__(self, name: str, value: object) -> None:
        self.set({name: value})

    def set(self, values: Mapping[str, object]) -> None:
        """Writes every name=value of values in one request."""
        what = "set parameters " + ",".join(map(str, values))
        items = []
        for name, value in values.items():
            text = str(value)
            if not isinstance(name, str) or not name or any(c in name for c in ",=\r\n\0"):
                raise ArgumentError(MISSING_ARGUMENT, what, f"{name!r} cannot be a parameter name")
            if any(c in text for c in ",\r\n\0"):
                raise ArgumentError(MISSING_ARGUMENT, what, f"the value of {name} may not hold ',' or a line break")
            items.append(f"{name}={text}")
        if not items:
            return
        with self._panel._call(None) as handle:
            _check_panel(library().SetDeviceParam(handle, ",".join(items).encode(ENCODING, ERRORS)), what)


class Panel:
    """A connection to a panel; a context manager whose end disconnects.

    One Panel may be used from several threads: the SDK serialises the calls
    on one connection. Long transfers (table reads and writes, files) report
    progress to the function given to the call, else to Panel.progress."""

    def __init__(self, connection: str, *, progress: Progress | None = None) -> None:
        self._lock = threading.Lock()  # guards _handle and _users
        self._idle = threading.Condition(self._lock)
        self._transfer = threading.Lock()  # one progress function per connection at a time
        self._handle: int | None = None
        self._users = 0
        self._schema: dict[str, TableSchema] | None = None
        self._layout: int | None = None
        self.progress = progress
        self.params = Params(self)
        self.files = Files(self)
        if "\0" in connection:
            raise ArgumentError(MISSING_ARGUMENT, "connect", "the connection text holds a NUL character")
        error = ctypes.c_int32(0)
        handle = library().ConnectExt(connection.encode(ENCODING, ERRORS), ctypes.byref(error))
        if not handle:
            code = error.value if error.value < 0 else library().VantLastError()
            raise error_for(code if code < 0 else NO_ANSWER, f"connect {_describe(connection)}")
        self._handle = handle

    @classmethod
    def tcp(cls, host: str, port: int = 4370, *, password: str | None = None, timeout: int | None = None,
            sendpause: int | None = None, progress: Progress | None = None) -> Panel:
        """A TCP connection; timeout in ms for each exchange (the SDK's default
        30000); sendpause: ms after each send before the reply is read."""
        return cls(cls.connection_text("TCP", host, port, password=password, timeout=timeout, sendpause=sendpause),
                   progress=progress)

    @classmethod
    def udp(cls, host: str, port: int = 4370, *, password: str | None = None, timeout: int | None = None,
            sendpause: int | None = None, progress: Progress | None = None) -> Panel:
        """A UDP connection, as tcp()."""
        return cls(cls.connection_text("UDP", host, port, password=password, timeout=timeout, sendpause=sendpause),
                   progress=progress)

    @staticmethod
    def connection_text(protocol: str, host: str, port: int, *, password: str | None = None,
                        timeout: int | None = None, sendpause: int | None = None) -> str:
        """The SDK's connection text, each value checked."""
        if isinstance(port, bool) or not isinstance(port, int) or not 1 <= port <= 65535:
            raise ArgumentError(MISSING_ARGUMENT, "connect", f"port {port!r} is not a number from 1 to 65535")
        items = [_option("protocol", protocol), _option("ipaddress", host), _option("port", port)]
        if timeout is not None:
            if isinstance(timeout, bool) or not isinstance(timeout, int) or timeout <= 0:
                raise ArgumentError(MISSING_ARGUMENT, "connect", f"timeout {timeout!r} is not a positive number of ms")
            items.append(_option("timeout", timeout))
        if sendpause is not None:
            if isinstance(sendpause, bool) or not isinstance(sendpause, int) or sendpause < 0:
                raise ArgumentError(MISSING_ARGUMENT, "connect", f"sendpause {sendpause!r} is not a number of ms")
            items.append(_option("sendpause", sendpause))
        items.append(_option("passwd", password or ""))
        return ",".join(items)

    # -- life cycle --

    def __enter__(self) -> Panel:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        with contextlib.suppress(Exception):
            self.close()

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Disconnects; calls running on other threads end first."""
        with self._lock:
            handle, self._handle = self._handle, None
            while self._users:
                self._idle.wait()
        if handle:
            library().Disconnect(handle)

    @contextlib.contextmanager
    def _call(self, progress: Progress | None, transfer: bool = False) -> Iterator[int]:
        """The handle for one call. A long transfer (transfer=True) runs with
        progress (or Panel.progress) as the handle's progress function, one
        transfer at a time, so that no function sees another call's chunks."""
        with self._lock:
            if self._handle is None:
                raise VantError(NULL_HANDLE, "panel", "the connection is closed")
            handle = self._handle
            self._users += 1
        try:
            if not transfer:
                yield handle
                return
            with self._transfer:
                report = progress or self.progress
                if report is None:
                    yield handle
                    return
                failure: list[BaseException] = []

                def relay(_context: object, done: int, total: int) -> None:
                    if failure:
                        return
                    try:
                        report(done, total)
                    except BaseException as e:  # noqa: BLE001 - kept and raised after the call
                        failure.append(e)

                callback = ProgressFn(relay)
                check(library().VantSetProgress(handle, callback, None), "set progress function")
                try:
                    yield handle
                finally:
                    library().VantSetProgress(handle, ProgressFn(), None)
                if failure:
                    raise failure[0]
        finally:
            with self._lock:
                self._users -= 1
                if not self._users:
                    self._idle.notify_all()

    # -- what the connection learned --

    def _text(self, function: str, what: str) -> str:
        size = 4096
        while True:
            buffer = ctypes.create_string_buffer(size)
            with self._call(None) as handle:
                result = getattr(library(), function)(handle, buffer, size)
            if result == TOO_LONG and size < (1 << 24):
                size *= 4
                continue
            check(result, what)
            return buffer.raw[:result].decode(ENCODING, ERRORS)

    @property
    def schema(self) -> dict[str, TableSchema]:
        """The panel's tables by lower-case name, as read at connect."""
        if self._schema is None:
            self._schema = parse_schema(self._text("GetDeviceDescription", "read the panel's schema"))
        return self._schema

    @property
    def info(self) -> dict[str, int]:
        """What the connection learned: LogFormat, LogFmt, TFEM, Timeout."""
        out: dict[str, int] = {}
        for item in self._text("GetDeviceConnectionInfo", "read the connection's information").split(","):
            name, _, value = item.partition("=")
            out[name] = int(value) if value.lstrip("-").isdigit() else 0
        return out

    def set_timeout(self, milliseconds: int) -> None:
        """The time-out of each exchange from now on."""
        if isinstance(milliseconds, bool) or not isinstance(milliseconds, int) or milliseconds <= 0:
            raise ArgumentError(MISSING_ARGUMENT, "set timeout", f"{milliseconds!r} is not a positive number of ms")
        with self._call(None) as handle:
            check(library().SetParameters(handle, f"timeout={milliseconds}".encode()), "set timeout")

    # -- control --

    def control(self, operation: int, param1: int = 0, param2: int = 0, param3: int = 0, param4: int = 0,
                options: str = "") -> None:
        """A control operation with four parameters of one byte each."""
        what = f"control operation {operation}"
        for value in (param1, param2, param3, param4):
            if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= 255:
                raise ArgumentError(MISSING_ARGUMENT, what, f"parameter {value!r} is not a number from 0 to 255")
        if "\0" in options:
            raise ArgumentError(MISSING_ARGUMENT, what, "the options hold a NUL character")
        with self._call(None) as handle:
            _check_panel(library().ControlDevice(handle, operation, param1, param2, param3, param4,
                                                 options.encode(ENCODING, ERRORS)), what)

    def open_door(self, door: int, seconds: int = 5) -> None:
        """Opens a door (1-4 on most panels) for seconds (1-255)."""
        if isinstance(seconds, bool) or not isinstance(seconds, int) or not 1 <= seconds <= 255:
            raise ArgumentError(MISSING_ARGUMENT, f"open door {door}", f"{seconds!r} seconds is not 1 to 255")
        self.control(1, door, 1, seconds, 0)

    def set_password(self, password: str) -> None:
        """Changes the panel's communication password (this connection stays open)."""
        if "\0" in password:
            raise ArgumentError(MISSING_ARGUMENT, "set password", "the password holds a NUL character")
        with self._call(None) as handle:
            _check_panel(library().SetDeviceCommPwd(handle, password.encode(ENCODING, ERRORS)), "set password")

    # -- tables and events --

    def table(self, name: str) -> Table:
        schema = self.schema.get(name.lower())
        if schema is None:
            raise ArgumentError(MISSING_ARGUMENT, f"table {name}",
                                f"the panel has no such table (tables: {', '.join(t.name for t in self.schema.values())})")
        return Table(self, schema)

    @property
    def layout(self) -> int:
        """The panel's real-time record layout (LogFormat 0-4)."""
        if self._layout is None:
            self._layout = self.info.get("LogFormat", 0)
        return self._layout

    def events(self, follow: bool = False, interval: float = 0.5,
               stop: threading.Event | None = None) -> list[AnyEvent] | Iterator[AnyEvent]:
        """One poll: the events the panel queued since the last one. follow:
        a generator polling every interval seconds until stop is set or the
        generator is closed."""
        if follow:
            return follow_events(self, interval, stop)
        return poll_events(self)


def _describe(connection: str) -> str:
    """The connection text for a message, its password masked."""
    items = []
    for item in connection.split(","):
        key, eq, value = item.partition("=")
        items.append(f"{key}=***" if eq and key.lower() in ("passwd", "compwd") and value else item)
    return ",".join(items)
