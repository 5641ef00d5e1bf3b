"""Table reads and writes: rows as dicts typed by the panel's schema."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, Iterable, Mapping

from ._library import library, output_area, text_end
from .errors import ArgumentError, VantError, check, MISSING_ARGUMENT, NOT_PARSABLE, TOO_LONG
from .schema import (ENCODING, ERRORS, INT_LIMITS, TEXT_TYPES, TableSchema, check_name, reader, type_letter,
                     value_text)

if TYPE_CHECKING:
    from .panel import Panel, Progress

# The longest result text the SDK converts; one zero-filled area this large
# costs only the pages a read touches.
MAX_RESULT_TEXT = 33554432

Row = dict[str, Any]


def _encode(text: str) -> bytes:
    return text.encode(ENCODING, ERRORS)


def _row_maker(names: list[str], letters: list[str]) -> Callable[[list[str]], Row]:
    """A function from a line's values to a typed dict, made once per read:
    the per-row work is one dict display with a conversion per field."""
    parts = []
    env: dict[str, Any] = {}
    for k, (name, letter) in enumerate(zip(names, letters)):
        if letter in INT_LIMITS:
            parts.append(f"{name!r}: int(v[{k}])")
        elif letter in TEXT_TYPES or letter == "":
            parts.append(f"{name!r}: v[{k}]")
        else:
            env[f"c{k}"] = reader(letter)
            parts.append(f"{name!r}: c{k}(v[{k}])")
    return eval("lambda v: {" + ", ".join(parts) + "}", env)  # noqa: S307 - names are repr() literals


def _rebuild(values: list[str], letters: list[str]) -> list[str] | None:
    """A line with more values than fields, from a text value that holds a
    comma: rebuilt when exactly one text field can have taken the extras."""
    texts = [k for k, letter in enumerate(letters) if letter in TEXT_TYPES]
    extra = len(values) - len(letters)
    if extra <= 0 or len(texts) != 1:
        return None
    k = texts[0]
    return values[:k] + [",".join(values[k:k + extra + 1])] + values[k + extra + 1:]


def parse_result_text(text: str, count: int, schema: TableSchema | None, where: str) -> list[Row]:
    """The rows of the SDK's result text: a header line, then count lines."""
    lines = text.split("\r\n")
    if len(lines) < count + 1:
        raise VantError(NOT_PARSABLE, where, f"the result text holds {len(lines) - 1} lines for {count} records")
    names = lines[0].split(",") if lines[0] else []
    letters = [(schema.field(n).type if schema and schema.field(n) else "") for n in names]
    make = _row_maker(names, letters)
    n = len(names)
    rows: list[Row] = []
    append = rows.append
    for index in range(1, count + 1):
        values = lines[index].split(",")
        if len(values) != n:
            rebuilt = _rebuild(values, letters)
            if rebuilt is None:
                raise VantError(NOT_PARSABLE, where, f"row {index}: {len(values)} values for {n} fields, and "
                                                     "the commas cannot be placed with certainty")
            values = rebuilt
        try:
            append(make(values))
        except ValueError as e:
            raise VantError(NOT_PARSABLE, where, f"row {index}: {e}") from None
    return rows


def record_lines(table: TableSchema, rows: Iterable[Mapping[str, Any]], where: str, *, write: bool) -> str:
    """The SDK's record lines of rows: tab-separated name=value items, the
    first row fixing the fields; every value checked before anything is sent."""
    out: list[str] = []
    names: list[str] | None = None
    letters: list[str] = []
    for index, row in enumerate(rows, start=1):
        if not isinstance(row, Mapping):
            raise ArgumentError(MISSING_ARGUMENT, where, f"row {index} is a {type(row).__name__}, not a dict")
        if names is None:
            names = [check_name(name, where) for name in row]
            if not names:
                raise ArgumentError(MISSING_ARGUMENT, where, f"row {index} names no field")
            letters = [type_letter(table, name) for name in names]
        elif len(row) != len(names) or any(name not in row for name in names):
            raise ArgumentError(MISSING_ARGUMENT, where, f"row {index} names other fields than row 1 "
                                                         f"({', '.join(map(str, row))} for {', '.join(names)})")
        items = [f"{name}={value_text(letter, row[name], f'{where}, row {index}, {name}', write=write)}"
                 for name, letter in zip(names, letters)]
        out.append("\t".join(items))
    return "".join(line + "\r\n" for line in out)


class Table:
    """One of the panel's tables: p.table("user")."""

    def __init__(self, panel: Panel, schema: TableSchema) -> None:
        self._panel = panel
        self.schema = schema
        self.name = schema.name

    def rows(self, fields: Iterable[str] | None = None, where: Mapping[str, Any] | None = None,
             new_only: bool = False, progress: Progress | None = None) -> list[Row]:
        """The rows (every field, or those named) that match every condition
        of where; new_only: only rows no read with new_only reported before."""
        what = f"read table {self.name}"
        if isinstance(fields, str):
            fields = [fields]
        if fields is None:
            field_text = "*"
        else:
            names = [check_name(name, what) for name in fields]
            for name in names:
                if self.schema.field(name) is None:
                    type_letter(self.schema, name)  # raises, naming the fields there are
            field_text = "\t".join(names) if names else "*"
        filter_text = record_lines(self.schema, [where], what, write=False).rstrip("\r\n") if where else ""
        lib = library()
        with output_area(MAX_RESULT_TEXT + 1) as (memory, area):
            with self._panel._call(progress, transfer=True) as handle:
                count = lib.GetDeviceData(handle, area, MAX_RESULT_TEXT, _encode(self.name), _encode(field_text),
                                          _encode(filter_text), b"NewRecord" if new_only else b"")
            if count == TOO_LONG:
                raise ArgumentError(TOO_LONG, what, "the rows' text is over 32 MiB: read fewer fields or filter")
            check(count, what)
            text = memory[:text_end(memory, MAX_RESULT_TEXT)].decode(ENCODING, ERRORS)
            if text.count("\r\n") < count + 1:  # a value held a NUL: count the lines instead
                text = memory[:MAX_RESULT_TEXT].decode(ENCODING, ERRORS)
        return parse_result_text(text, count, self.schema, what)

    def write(self, rows: Iterable[Mapping[str, Any]], progress: Progress | None = None) -> int:
        """Writes rows (dicts naming the same fields); every value is checked
        before anything is sent. Returns the SDK's count."""
        what = f"write table {self.name}"
        lines = record_lines(self.schema, rows, what, write=True)
        if not lines:
            return 0
        with self._panel._call(progress, transfer=True) as handle:
            return check(library().SetDeviceData(handle, _encode(self.name), _encode(lines), b""), what)

    def count(self, where: Mapping[str, Any] | None = None) -> int:
        """The number of rows that match every condition of where."""
        what = f"count table {self.name}"
        lines = record_lines(self.schema, [where], what, write=False) if where else ""
        with self._panel._call(None) as handle:
            return check(library().GetDeviceDataCount(handle, _encode(self.name), _encode(lines), b""), what)

    def delete(self, where: Mapping[str, Any] | Iterable[Mapping[str, Any]],
               progress: Progress | None = None) -> int:
        """Deletes the rows each dict of where selects (one dict or several)."""
        what = f"delete from table {self.name}"
        selections = [where] if isinstance(where, Mapping) else list(where)
        if not selections or not all(selections):
            raise ArgumentError(MISSING_ARGUMENT, what, "give the fields that select the rows to delete")
        lines = record_lines(self.schema, selections, what, write=False)
        with self._panel._call(progress, transfer=True) as handle:
            return check(library().DeleteDeviceData(handle, _encode(self.name), _encode(lines), b""), what)
