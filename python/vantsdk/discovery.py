"""Finding panels by broadcast and changing their network settings."""
from __future__ import annotations

import ctypes
import ipaddress
import re

from ._library import library
from .errors import (ArgumentError, RefusedError, check, error_for, MISSING_ARGUMENT, NO_ANSWER,
                     REFUSED)
from .schema import ENCODING, ERRORS

_SEARCH_AREA = 8 << 20  # the merged text of a search is at most 5 MiB
_PANEL_REFUSAL = -101  # a panel's error 101, as a password change reports it
_MAC = re.compile(r"^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$")


def _item(key: str, value: str, what: str) -> str:
    if any(c in value for c in ",=\r\n\0"):
        raise ArgumentError(MISSING_ARGUMENT, what, f"the {key} value may not hold ',', '=' or a line break")
    return f"{key}={value}"


def _address(value: str, key: str, what: str) -> str:
    try:
        return str(ipaddress.IPv4Address(value))
    except ValueError:
        raise ArgumentError(MISSING_ARGUMENT, what, f"{key} {value!r} is not an IPv4 address") from None


def search(address: str, *, comm_type: str = "UDP", extended: str | None = None) -> list[dict[str, str]]:
    """The panels that answer a search sent to address (a subnet's broadcast
    address, or a serial device with comm_type "RS485"): one dict of the items
    each panel reported (MAC, IP, NetMask, ...). An empty list when none answered."""
    what = f"search {address}"
    area = ctypes.create_string_buffer(_SEARCH_AREA)
    lib = library()
    if extended is None:
        n = lib.SearchDevice(comm_type.encode(), address.encode(), area)
    else:
        n = lib.SearchDeviceEx(comm_type.encode(), address.encode(), extended.encode(ENCODING, ERRORS), area)
    if n == NO_ANSWER:
        return []
    check(n, what)
    panels = []
    for line in area.value.decode(ENCODING, ERRORS).split("\r\n"):
        if not line:
            continue
        items: dict[str, str] = {}
        for pair in line.split(","):
            key, _, value = pair.partition("=")
            if key:
                items[key] = value
        panels.append(items)
    return panels


def set_ip(mac: str, ip: str, *, address: str, netmask: str | None = None, gateway: str | None = None,
           source_ip: str | None = None, password: str | None = None, comm_type: str = "UDP") -> None:
    """Changes the network settings of the panel with this MAC, by a
    broadcast to address. source_ip: the panel's current address, so that
    only it takes the change. password: the panel's communication password
    (secured panels need it, and need a search first)."""
    what = f"set the address of {mac}"
    if not _MAC.match(mac):
        raise ArgumentError(MISSING_ARGUMENT, what, f"{mac!r} is not a MAC address (02:56:50:00:00:01)")
    items = [_item("MAC", mac, what), _item("IP", _address(ip, "IP", what), what)]
    if netmask is not None:
        items.append(_item("NetMask", _address(netmask, "NetMask", what), what))
    if gateway is not None:
        items.append(_item("GATEIPAddress", _address(gateway, "GATEIPAddress", what), what))
    if source_ip is not None:
        items.append(_item("SRCIPAddress", _address(source_ip, "SRCIPAddress", what), what))
    secret = None if password is None else password.encode(ENCODING, ERRORS)
    if password is not None and "\0" in password:
        raise ArgumentError(MISSING_ARGUMENT, what, "the password holds a NUL character")
    result = library().ModifyIPAddressEx(comm_type.encode(), address.encode(), ",".join(items).encode(), secret)
    if result > 0:
        raise error_for(result, what)
    if result == REFUSED:
        raise RefusedError(REFUSED, what, "the panel could not take the settings (an address it does not have?)")
    check(result, what)


def set_password(mac: str, current: str, new: str, *, address: str, comm_type: str = "UDP") -> None:
    """Changes the password of a secured panel that the latest search listed."""
    what = f"set the password of {mac}"
    if not _MAC.match(mac):
        raise ArgumentError(MISSING_ARGUMENT, what, f"{mac!r} is not a MAC address")
    if "\0" in current or "\0" in new:
        raise ArgumentError(MISSING_ARGUMENT, what, "a password holds a NUL character")
    result = library().ModifyPassword(comm_type.encode(), address.encode(), mac.encode(),
                                      current.encode(ENCODING, ERRORS), new.encode(ENCODING, ERRORS))
    if result == _PANEL_REFUSAL:
        # The panel's error byte comes back negated: its refusal, not an argument of ours.
        raise RefusedError(-result, what, "the panel refused the change (is the current password right?)")
    if result > 0:
        raise error_for(result, what)
    check(result, what)
