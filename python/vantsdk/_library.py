"""Finds libvantsdk.so and declares the C functions the package calls."""
from __future__ import annotations

import contextlib
import ctypes
import ctypes.util
import mmap
import os
import threading
from pathlib import Path
from typing import Iterator

_HERE = Path(__file__).resolve().parent
_lock = threading.Lock()
_lib: ctypes.CDLL | None = None

c_int32 = ctypes.c_int32
c_char_p = ctypes.c_char_p
c_void_p = ctypes.c_void_p

ProgressFn = ctypes.CFUNCTYPE(None, c_void_p, ctypes.c_int64, ctypes.c_int64)

# name: (result type, argument types)
_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "VantErrorText": (c_char_p, [c_int32]),
    "ConnectExt": (c_void_p, [c_char_p, ctypes.POINTER(c_int32)]),
    "Disconnect": (c_int32, [c_void_p]),
    "SetParameters": (c_int32, [c_void_p, c_char_p]),
    "VantLastError": (c_int32, []),
    "GetVantSDKVersion": (c_int32, [c_void_p, c_int32]),
    "GetDeviceDescription": (c_int32, [c_void_p, c_void_p, c_int32]),
    "GetDeviceConnectionInfo": (c_int32, [c_void_p, c_void_p, c_int32]),
    "VantSetProgress": (c_int32, [c_void_p, ProgressFn, c_void_p]),
    "GetDeviceParam": (c_int32, [c_void_p, c_void_p, c_int32, c_char_p]),
    "SetDeviceParam": (c_int32, [c_void_p, c_char_p]),
    "ControlDevice": (c_int32, [c_void_p, c_int32, c_int32, c_int32, c_int32, c_int32, c_char_p]),
    "SetDeviceCommPwd": (c_int32, [c_void_p, c_char_p]),
    "GetDeviceData": (c_int32, [c_void_p, c_void_p, c_int32, c_char_p, c_char_p, c_char_p, c_char_p]),
    "GetDeviceDataCount": (c_int32, [c_void_p, c_char_p, c_char_p, c_char_p]),
    "SetDeviceData": (c_int32, [c_void_p, c_char_p, c_char_p, c_char_p]),
    "DeleteDeviceData": (c_int32, [c_void_p, c_char_p, c_char_p, c_char_p]),
    "GetDeviceFileData": (c_int32, [c_void_p, c_void_p, ctypes.POINTER(c_int32), c_char_p, c_char_p]),
    "SetDeviceFileData": (c_int32, [c_void_p, c_char_p, c_void_p, c_int32, c_char_p]),
    "ProcessBackupData": (c_int32, [c_void_p, c_int32, c_void_p, c_int32]),
    "ProcessBackupDataExt": (c_int32, [c_void_p, c_int32, c_void_p, c_int32]),
    "GetAttLogFileData": (c_int32, [c_char_p, c_void_p, c_int32]),
    "GetRTLogExt": (c_int32, [c_void_p, c_void_p, c_int32]),
    "SearchDevice": (c_int32, [c_char_p, c_char_p, c_void_p]),
    "SearchDeviceEx": (c_int32, [c_char_p, c_char_p, c_char_p, c_void_p]),
    "ModifyIPAddressEx": (c_int32, [c_char_p, c_char_p, c_char_p, c_char_p]),
    "ModifyPassword": (c_int32, [c_char_p, c_char_p, c_char_p, c_char_p, c_char_p]),
}


class LibraryNotFound(OSError):
    """libvantsdk.so could not be loaded from any of the places tried."""


def _candidates() -> list[tuple[str, str]]:
    """(where, what to load) in the order they are tried. An explicit
    VANTSDK_LIBRARY is the only candidate: a library other than the one
    asked for is never taken in its place."""
    env = os.environ.get("VANTSDK_LIBRARY")
    if env:
        return [("VANTSDK_LIBRARY", env)]
    out = [("beside the package", str(_HERE / "lib" / "libvantsdk.so"))]
    found = ctypes.util.find_library("vantsdk")
    for name in ([found] if found else []) + ["libvantsdk.so.1", "libvantsdk.so"]:
        out.append(("the system's search path", name))
    return out


def _load() -> ctypes.CDLL:
    tried: list[str] = []
    for where, what in _candidates():
        if where == "beside the package" and not os.path.exists(what):
            tried.append(f"{where}: {what} (no such file)")
            continue
        try:
            lib = ctypes.CDLL(what)
        except OSError as e:
            tried.append(f"{where}: {what} ({e})")
            continue
        missing = [n for n in _PROTOTYPES if not hasattr(lib, n)]
        if missing:
            tried.append(f"{where}: {what} (lacks {', '.join(missing)})")
            continue
        for name, (restype, argtypes) in _PROTOTYPES.items():
            fn = getattr(lib, name)
            fn.restype = restype
            fn.argtypes = argtypes
        return lib
    raise LibraryNotFound("libvantsdk.so could not be loaded; tried:\n  " + "\n  ".join(tried))


def library() -> ctypes.CDLL:
    """The loaded SDK, loaded on first use."""
    global _lib
    if _lib is None:
        with _lock:
            if _lib is None:
                _lib = _load()
    return _lib


def library_path() -> str:
    """The file the SDK was loaded from."""
    return str(library()._name)


@contextlib.contextmanager
def output_area(size: int) -> Iterator[tuple[mmap.mmap, int]]:
    """A zero-filled area for the SDK to write into, as (its bytes, its
    address), valid inside the block. An anonymous mapping costs only the
    pages the call touches, so the largest area a call may need is cheap to
    give every time."""
    memory = mmap.mmap(-1, size)
    view = (ctypes.c_char * size).from_buffer(memory)
    address = ctypes.addressof(view)
    del view  # the mapping stays put until it is closed
    try:
        yield memory, address
    finally:
        memory.close()


def text_end(memory: mmap.mmap, limit: int) -> int:
    """Where the text before the first NUL ends (limit when there is none)."""
    end = memory.find(b"\0", 0, limit)
    return limit if end < 0 else end
