"""One exception type for every failure the SDK reports, and the groups a
caller handles differently."""
from __future__ import annotations

from ._library import library

# Result codes by name (the ones this package raises or tells apart).
NO_ANSWER = -2
REFUSED = -1
BAD_VALUE = -105
MISSING_ARGUMENT = -100
UNKNOWN_FIELD = -101
NOT_PARSABLE = -106
TOO_LONG = -112
NULL_HANDLE = -206

_SOCKET_LOW, _SOCKET_HIGH = -11004, -10004
# Refusals by the panel: a write, count or delete refused, a session or key
# refused, a chunk or poll refused, an upload's check refused.
_REFUSALS = {-1, -9, -13, -97, -98, -99, -116}
# Arguments the SDK found wrong before anything was sent.
_ARGUMENTS = {-11, -14, -100, -101, -102, -103, -106, -108, -112, -118, -202}


_UNKNOWN = "unknown result code"


def error_text(code: int) -> str:
    """What a result code means, as the SDK words it."""
    text = library().VantErrorText(code)
    return text.decode("utf-8", "replace") if text else _UNKNOWN


def _panel_number(code: int) -> bool:
    """Whether a negative code is a panel's error number passed through negated
    (as the file operations do)."""
    return -255 <= code < 0 and error_text(code) == _UNKNOWN and error_text(-code) != _UNKNOWN


class VantError(Exception):
    """A failure with its SDK result code, the code's meaning and where it happened."""

    def __init__(self, code: int, where: str, detail: str | None = None) -> None:
        self.code = code
        self.meaning = ("the panel refused: " + error_text(-code)) if _panel_number(code) else error_text(code)
        self.where = where
        self.detail = detail
        text = f"{where}: {detail}" if detail else where
        super().__init__(f"{text} (code {code}: {self.meaning})")


class NoAnswerError(VantError):
    """The panel did not answer: link gone, nothing listening, or time-out."""


class RefusedError(VantError):
    """The panel answered with a refusal (a password, a write, an operation)."""


class ValueRefusedError(VantError, ValueError):
    """A value was refused before anything was sent."""

    def __init__(self, where: str, detail: str, code: int = BAD_VALUE) -> None:
        super().__init__(code, where, detail)


class ArgumentError(VantError, ValueError):
    """An argument the SDK (or this package, before calling it) cannot use."""

    def __init__(self, code: int, where: str, detail: str | None = None) -> None:
        super().__init__(code, where, detail)


def error_for(code: int, where: str, detail: str | None = None) -> VantError:
    """The exception of the group a result code belongs to."""
    if code == NO_ANSWER or _SOCKET_LOW <= code <= _SOCKET_HIGH:
        return NoAnswerError(code, where, detail)
    if code > 0 or code in _REFUSALS or _panel_number(code):
        return RefusedError(code, where, detail)
    if code == BAD_VALUE:
        return ValueRefusedError(where, detail or "a value the SDK refused", code)
    if code in _ARGUMENTS:
        return ArgumentError(code, where, detail)
    return VantError(code, where, detail)


def check(result: int, where: str, detail: str | None = None) -> int:
    """result when it is 0 or more, else the matching exception."""
    if result < 0:
        raise error_for(result, where, detail)
    return result
