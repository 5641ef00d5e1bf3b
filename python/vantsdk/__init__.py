"""Python access to door-controller panels through libvantsdk.so.

    import vantsdk
    with vantsdk.Panel.tcp("127.0.0.1", 4370, password="...") as p:
        print(p.params["DeviceName"])
        for row in p.table("user").rows(where={"Pin": "7"}):
            ...
"""
from __future__ import annotations

import ctypes

from ._library import LibraryNotFound, library, library_path
from .discovery import search, set_ip, set_password
from .errors import ArgumentError, NoAnswerError, RefusedError, ValueRefusedError, VantError, error_text
from .events import DoorState, Event, LinkageEvent, RealtimeEvent, TextEvent
from .files import Backup, decode_backup, decode_event_log
from .panel import Panel, Params
from .schema import Field, TableSchema
from .tables import Table

__all__ = [
    "ArgumentError", "Backup", "DoorState", "Event", "Field", "LibraryNotFound", "LinkageEvent", "NoAnswerError",
    "Panel", "Params", "RealtimeEvent", "RefusedError", "Table", "TableSchema", "TextEvent", "ValueRefusedError",
    "VantError", "decode_backup", "decode_event_log", "error_text", "library_path", "search", "sdk_version",
    "set_ip", "set_password",
]
__version__ = "2.2.1"


def sdk_version() -> str:
    """The version the loaded libvantsdk.so reports."""
    buffer = ctypes.create_string_buffer(16)
    n = library().GetVantSDKVersion(buffer, len(buffer))
    return buffer.raw[:max(n, 0)].decode("ascii", "replace")
