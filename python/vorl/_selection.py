"""Choosing units: a device ID and one of serial, path and location, as the
library's selector."""
from __future__ import annotations

import ctypes

from . import _native

DEFAULT_DEVICE = (0x1209, 0x7C4F)


def parse_device(device: str | tuple[int, int] | None) -> tuple[int, int]:
    """The vendor and product ID of "VVVV:PPPP" or a pair; (0, 0) for None (any)."""
    if device is None:
        return (0, 0)
    if isinstance(device, tuple):
        vendor, product = device
    else:
        parts = device.split(":")
        try:
            if len(parts) != 2:
                raise ValueError
            vendor, product = int(parts[0], 16), int(parts[1], 16)
        except ValueError:
            raise ValueError(f"device {device!r}: expected VVVV:PPPP in hex") from None
    if not (0 <= vendor <= 0xFFFF and 0 <= product <= 0xFFFF) or (vendor, product) == (0, 0):
        raise ValueError(f"device {device!r}: IDs are 0001..ffff")
    return (vendor, product)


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
