"""Choosing units: a device ID and one of serial, path and location, as the
library's selector."""
from __future__ import annotations

import ctypes
from ctypes import byref, c_uint16

from . import _arguments, _native, errors
from ._native import lib

_default: tuple[int, int] | None = None


def _library_parse(text: bytes | None) -> tuple[int, int] | None:
    """The IDs of `text` by the library's one grammar (None: the default ID);
    None when the text breaks it."""
    vendor, product = c_uint16(), c_uint16()
    if lib().vorl_device_id_parse(text, byref(vendor), byref(product)) != errors.OK:
        return None
    return (vendor.value, product.value)


def default_device() -> tuple[int, int]:
    """The ID units are looked for under when none is given, the library's."""
    global _default
    if _default is None:
        _default = _library_parse(None)
        assert _default is not None
    return _default


def parse_device(device: str | tuple[int, int] | None) -> tuple[int, int]:
    """The vendor and product ID of "VVVV:PPPP" (read by the library, as the
    tool reads its device IDs) or of a pair; (0, 0) for None (any)."""
    if device is None:
        return (0, 0)
    if isinstance(device, tuple) and len(device) == 2:
        ids = (_arguments.usb_id("device's vendor ID", device[0]), _arguments.usb_id("device's product ID", device[1]))
    elif isinstance(device, str):
        parsed = _library_parse(encode(device, "device"))
        if parsed is None:
            raise ValueError(f"device {device!r}: expected VVVV:PPPP, two hexadecimal numbers of at most 16 bits")
        ids = parsed
    else:
        raise ValueError(f"device must be \"VVVV:PPPP\" or a (vendor, product) pair, not {device!r}")
    if ids == (0, 0):
        raise ValueError(f"device {device!r}: 0000:0000 is no ID a unit can have")
    return ids


def encode(text: str | None, what: str) -> bytes | None:
    """A text as the library takes it: UTF-8 without NUL."""
    if text is None:
        return None
    if "\0" in text:
        raise ValueError(f"{what} contains a NUL character")
    return text.encode("utf-8")


def selector(device: str | tuple[int, int] | None, serial: str | None, path: str | None,
             location: str | None) -> _native.Selector:
    if sum(x is not None for x in (serial, path, location)) > 1:
        raise ValueError("choose a unit by one of serial, path and location")
    vendor, product = parse_device(device)
    return _native.Selector(ctypes.sizeof(_native.Selector), vendor, product, encode(serial, "serial"),
                            encode(path, "path"), encode(location, "location"))
