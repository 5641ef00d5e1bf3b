"""The panel's table schema and the values its field types take."""
from __future__ import annotations

import base64
import binascii
from dataclasses import dataclass
from typing import Any, Callable

from .errors import ArgumentError, ValueRefusedError, MISSING_ARGUMENT, UNKNOWN_FIELD

INT_LIMITS = {"i": 0xFFFFFFFF, "I": 0xFFFFFFFF, "L": 0xFFFFFFFFFFFFFFFF, "l": 0xFFFFFFFFFFFFFFFF}
TEXT_TYPES = "sS"
BINARY_TYPES = "bB"
# Types a record carries; others (I, unknown letters) only serve read filters.
STORED_TYPES = "BSbsiLl"
# Always accepted in filters, as numbers.
FILTER_ONLY_FIELDS = ("Start_second", "End_second")

# Panel texts are bytes; they are read and written as UTF-8, and bytes that
# are not UTF-8 come back unchanged through the round trip.
ENCODING = "utf-8"
ERRORS = "surrogateescape"


@dataclass(frozen=True)
class Field:
    name: str
    type: str  # the type letter: i I L l s S b B
    id: int


@dataclass(frozen=True)
class TableSchema:
    name: str
    id: int
    fields: tuple[Field, ...]

    def field(self, name: str) -> Field | None:
        """The field of that name (letter case ignored), or None."""
        lower = name.lower()
        for f in self.fields:
            if f.name.lower() == lower:
                return f
        return None

    @property
    def names(self) -> list[str]:
        return [f.name for f in self.fields]


def parse_schema(text: str) -> dict[str, TableSchema]:
    """The tables of a schema text ("user=1,Pin=s2,..." per line), by lower-case
    name; the first line of a name wins, as in the SDK's lookups."""
    tables: dict[str, TableSchema] = {}
    for line in text.replace("\r", "").split("\n"):
        items = line.split(",")
        head = items[0].split("=", 1)
        if len(head) != 2 or not head[0]:
            continue
        fields = []
        for item in items[1:]:
            name, eq, typed_id = item.partition("=")
            if not eq or not name or not typed_id:
                continue
            try:
                fid = int(typed_id[1:]) if len(typed_id) > 1 else 0
            except ValueError:
                fid = 0
            fields.append(Field(name, typed_id[0], fid))
        try:
            tid = int(head[1])
        except ValueError:
            continue
        tables.setdefault(head[0].lower(), TableSchema(head[0], tid, tuple(fields)))
    return tables


def _int_from_text(text: str) -> int:
    return int(text) if text else 0


def _text(value: str) -> str:
    return value


def _binary(value: str) -> bytes:
    return base64.b64decode(value) if value else b""


def reader(letter: str) -> Callable[[str], Any]:
    """The conversion of a result-text value of a field of this type."""
    if letter in INT_LIMITS:
        return _int_from_text
    if letter in BINARY_TYPES:
        return _binary
    return _text


def type_letter(table: TableSchema, name: str) -> str:
    f = table.field(name)
    if f is not None:
        return f.type
    if name.lower() in (n.lower() for n in FILTER_ONLY_FIELDS):
        return "i"
    raise ArgumentError(UNKNOWN_FIELD, f"table {table.name}", f"no field {name!r} (fields: {', '.join(table.names)})")


def check_name(name: object, where: str) -> str:
    if not isinstance(name, str) or not name or any(c in name for c in "=\t\r\n,"):
        raise ArgumentError(MISSING_ARGUMENT, where, f"{name!r} cannot be a field name")
    return name


def value_text(letter: str, value: object, where: str, *, write: bool) -> str:
    """The text of a value for a record line or filter, checked as the
    command-line tool checks it before anything is sent."""
    if write and letter not in STORED_TYPES:
        if value is None or value == "":
            return ""
        raise ValueRefusedError(where, f"a field of type {letter} is not stored in a record, so its value "
                                       "would not be written (leave it out or None)")
    if letter in INT_LIMITS:
        limit = INT_LIMITS[letter]
        if isinstance(value, bool) or not isinstance(value, (int, str)):
            raise ValueRefusedError(where, f"{value!r} is not a whole number")
        if isinstance(value, str):
            if not value:
                raise ValueRefusedError(where, "no number given")
            if not value.isascii() or not value.isdigit():
                raise ValueRefusedError(where, f"{value!r} is not a plain unsigned decimal number")
            number = int(value)
        else:
            number = value
        if number < 0:
            raise ValueRefusedError(where, f"{number} is negative")
        if number > limit:
            raise ValueRefusedError(where, f"{number} is beyond {limit}, the largest value of the field")
        return str(number)
    if letter in BINARY_TYPES:
        if isinstance(value, (bytes, bytearray, memoryview)):
            return base64.b64encode(bytes(value)).decode("ascii")
        if isinstance(value, str):
            try:
                base64.b64decode(value, validate=True)
            except (binascii.Error, ValueError):
                raise ValueRefusedError(where, "a text for a binary field must be Base64") from None
            return value
        raise ValueRefusedError(where, f"{type(value).__name__} is not bytes")
    if value is None:
        value = ""
    if not isinstance(value, str):
        raise ValueRefusedError(where, f"{type(value).__name__} is not a text")
    if write and "," in value:
        raise ValueRefusedError(where, "a value with a comma cannot be read back from the panel")
    if any(c in value for c in "\t\r\n"):
        raise ValueRefusedError(where, "a value with a tab or a line break cannot be written")
    if "\0" in value:
        raise ValueRefusedError(where, "a value with a NUL character cannot be written")
    return value
