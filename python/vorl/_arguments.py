"""The checks of what a caller passes, made before the library is called:
a value out of range raises ValueError naming the parameter, instead of
being cut to fit a C type (a capacity of 2**32 + 1 would become 1) or
failing later with an error that names nothing."""
from __future__ import annotations

import math
from typing import Any

from . import _native

# The longest wait the library's millisecond timeouts hold (uint32_t).
_MAX_TIMEOUT_MS = 0xFFFFFFFF


def _is_number(value: Any) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def whole_number(name: str, value: Any, low: int, high: int) -> int:
    """`value`, an int from `low` to `high`."""
    if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
        raise ValueError(f"{name} must be a whole number from {low} to {high}, not {value!r}")
    return value


def stream_capacity(name: str, value: Any) -> int:
    """A stream's ring size: 0 (the library's default) up to the most it holds."""
    return whole_number(name, value, 0, _native.STREAM_MAX_CAPACITY)


def report_count(name: str, value: Any) -> int:
    """How many reports one read takes: at least one, at most a ring's worth."""
    return whole_number(name, value, 1, _native.STREAM_MAX_CAPACITY)


def seconds(name: str, value: Any, *, none_means: str | None = None) -> float | None:
    """A time in seconds: finite and >= 0; None only where it means something
    (`none_means` says what, for the message)."""
    if value is None and none_means is not None:
        return None
    if not _is_number(value) or not math.isfinite(value) or value < 0:
        alternative = f" (or None: {none_means})" if none_means is not None else ""
        raise ValueError(f"{name} must be a finite number of seconds >= 0{alternative}, not {value!r}")
    return float(value)


def timeout_ms(name: str, value: Any) -> int:
    """A timeout for the library in whole milliseconds, at least 1 (0 would
    ask for the library's default)."""
    checked = seconds(name, value)
    assert checked is not None
    milliseconds = max(1, round(checked * 1000))
    if milliseconds > _MAX_TIMEOUT_MS:
        raise ValueError(f"{name} must be at most {_MAX_TIMEOUT_MS / 1000} seconds, not {value!r}")
    return milliseconds


def usb_id(name: str, value: Any) -> int:
    """A USB vendor or product ID: a 16-bit whole number."""
    if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= 0xFFFF:
        raise ValueError(f"{name} must be a 16-bit USB ID, 0 to 0xffff, not {value!r}")
    return value


def usb_ids(**ids: Any) -> None:
    """Each ID given (not None) a 16-bit whole number."""
    for name, value in ids.items():
        if value is not None:
            usb_id(name, value)


def telemetry_pacing(count: Any, capacity: Any, batch: Any, interval: Any) -> None:
    """Unit.telemetry()'s arguments, checked when it is called (its stream
    opens only on the first next())."""
    if count is not None:
        whole_number("count", count, 0, 2**64 - 1)
    stream_capacity("capacity", capacity)
    report_count("batch", batch)
    seconds("interval", interval)
