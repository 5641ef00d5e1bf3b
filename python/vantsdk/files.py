"""Panel files, and the offline files a panel produces (backups, event logs)."""
from __future__ import annotations

import contextlib
import ctypes
import mmap
import os
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any

from ._library import library, output_area
from .errors import ArgumentError, VantError, check, MISSING_ARGUMENT, NOT_PARSABLE, TOO_LONG
from .schema import ENCODING, ERRORS, TableSchema, reader

if TYPE_CHECKING:
    from .panel import Panel, Progress

# The largest file one request carries.
MAX_FILE = 33554432
_EVENT_LOG_COLUMNS = ("Cardno", "Pin", "Verified", "DoorID", "EventType", "InOutState", "Time_second")
_LONGEST_EVENT_LINE = 80  # seven 32-bit decimals, six commas, CR LF
_LONGEST_BACKUP_LINE = 1 << 20


def _name(name: str, what: str) -> bytes:
    if not isinstance(name, str) or not name or "\0" in name:
        raise ArgumentError(MISSING_ARGUMENT, what, f"{name!r} is not a file name")
    return name.encode(ENCODING, ERRORS)


def _write_whole(path: str | os.PathLike[str], data: bytes) -> None:
    """Writes path whole or not at all."""
    target = Path(path)
    fd, temporary = tempfile.mkstemp(prefix=f".{target.name}.", dir=target.parent)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


class Files:
    """The panel's files: p.files.read(name), .write(name, data), .save(name, path)."""

    def __init__(self, panel: Panel) -> None:
        self._panel = panel

    def read(self, name: str, progress: Progress | None = None) -> bytes:
        what = f"read panel file {name}"
        encoded = _name(name, what)
        capacity = MAX_FILE + len(encoded) + 1
        size = ctypes.c_int32(capacity)
        with output_area(capacity) as (memory, area):
            with self._panel._call(progress, transfer=True) as handle:
                result = library().GetDeviceFileData(handle, area, ctypes.byref(size), encoded, b"")
            check(result, what)
            return memory[: size.value]

    def write(self, name: str, data: bytes | bytearray | memoryview, progress: Progress | None = None) -> None:
        what = f"write panel file {name}"
        encoded = _name(name, what)
        payload = bytes(data)
        if len(encoded) + 1 + len(payload) > MAX_FILE:
            raise ArgumentError(TOO_LONG, what, f"{len(payload)} bytes are more than one file may hold")
        with self._panel._call(progress, transfer=True) as handle:
            check(library().SetDeviceFileData(handle, encoded, payload, len(payload), b""), what)

    def save(self, name: str, path: str | os.PathLike[str], progress: Progress | None = None) -> int:
        """Reads a panel file into path (written whole or not at all); its size."""
        data = self.read(name, progress)
        _write_whole(path, data)
        return len(data)


@dataclass
class Backup:
    """A decoded table backup: its header line, the section title (versioned
    files), the column names and the rows."""
    header: str
    section: str | None
    columns: list[str]
    rows: list[dict[str, Any]] = field(default_factory=list)


def _text_length(memory: mmap.mmap, size: int) -> int:
    """The length of a conversion's text: its lines end in CR LF, so the text
    ends after the last CR LF in the area (which was zero-filled)."""
    last = memory.rfind(b"\r\n", 0, size)
    return last + 2 if last >= 0 else 0


def decode_backup(path: str | os.PathLike[str], schema: TableSchema | None = None, *, plain: bool = False) -> Backup:
    """The records of a table backup file. Versioned files name their columns;
    plain=True reads the plain field list (columns field1, field2, ...).
    With the table's schema the values are typed as rows() types them;
    without, they stay texts."""
    what = f"decode backup {path}"
    data = Path(path).read_bytes()
    if len(data) > 0x7FFFFFFF:
        raise ArgumentError(TOO_LONG, what, "the file is too large")
    function = library().ProcessBackupData if plain else library().ProcessBackupDataExt
    size = max(len(data) * 4, 1 << 20) + _LONGEST_BACKUP_LINE
    while True:
        with output_area(size) as (memory, area):
            n = function(data, len(data), area, size)
            length = _text_length(memory, size)
            text = memory[:length].decode(ENCODING, ERRORS)
        # Lines stop at the first that does not fit: grow until room is left over.
        if (n >= 0 or n == TOO_LONG) and size - length <= _LONGEST_BACKUP_LINE:
            if size >= 1 << 30:
                raise ArgumentError(TOO_LONG, what, "its text is larger than 1 GiB")
            size *= 2
            continue
        break
    check(n, what)
    lines = text.split("\r\n")
    if lines and lines[-1] == "":
        lines.pop()
    header = lines.pop(0) if lines else ""
    section = None
    if plain:
        width = lines[0].count(",") + 1 if lines else 0
        columns = [f"field{k}" for k in range(1, width + 1)]
    else:
        section = lines.pop(0) if lines else ""
        columns = lines.pop(0).split(",") if lines else []
    if len(lines) != n:
        raise VantError(NOT_PARSABLE, what, f"{len(lines)} lines for {n} records")
    converters = [reader(schema.field(c).type) if schema and schema.field(c) else str for c in columns]
    rows = []
    for index, line in enumerate(lines, start=1):
        values = line.split(",")
        if len(values) != len(columns):
            raise VantError(NOT_PARSABLE, what, f"record {index}: {len(values)} values for {len(columns)} "
                                                "columns (a value holds a comma)")
        rows.append({c: convert(v) for c, convert, v in zip(columns, converters, values)})
    return Backup(header, section, columns, rows)


def decode_event_log(path: str | os.PathLike[str]) -> list[dict[str, int]]:
    """The records of an event-log file (16-byte records) as dicts of numbers."""
    what = f"decode event log {path}"
    records = os.stat(path).st_size // 16
    size = records * _LONGEST_EVENT_LINE + 1
    if size > 0x7FFFFFFF:
        raise ArgumentError(TOO_LONG, what, "the file holds more records than one call can convert")
    with output_area(size) as (memory, area):
        n = library().GetAttLogFileData(os.fsencode(path), area, size)
        text = memory[:_text_length(memory, size)].decode(ENCODING, ERRORS)
    if n == -1:
        raise VantError(-1, what, "the file cannot be opened")
    check(n, what)
    lines = text.split("\r\n")
    rows = []
    for index, line in enumerate((line for line in lines if line), start=1):
        values = line.split(",")
        if len(values) != len(_EVENT_LOG_COLUMNS):
            raise VantError(NOT_PARSABLE, what, f"record {index}: {len(values)} values")
        try:
            rows.append(dict(zip(_EVENT_LOG_COLUMNS, map(int, values))))
        except ValueError:
            rows.append(dict(zip(_EVENT_LOG_COLUMNS, values)))  # type: ignore[arg-type]
    if len(rows) != n:
        raise VantError(NOT_PARSABLE, what, f"{len(rows)} lines for {n} records")
    return rows
