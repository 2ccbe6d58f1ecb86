"""The library's telemetry records, read in batches as bytes, turned into
Snapshot objects (struct) or a numpy record array."""
from __future__ import annotations

import ctypes
import struct
from typing import Any

from . import _native
from ._data import Snapshot
from ._native import lib


class _StateNames(dict[int, str]):
    def __missing__(self, state: int) -> str:
        return lib().vorl_state_name(state).decode() or str(state)


_state_names: _StateNames | None = None


def _states() -> _StateNames:
    global _state_names
    if _state_names is None:
        library = lib()
        _state_names = _StateNames({s: library.vorl_state_name(s).decode() for s in range(7)})
    return _state_names


def snapshots(data: bytes) -> list[Snapshot]:
    """The records in `data`, one Snapshot each."""
    names = _states()
    make = Snapshot
    return [make(names[state], fill, frames, dac_under, usb_under, dac_over, rate, estimate, ns)
            for state, fill, frames, dac_under, usb_under, dac_over, rate, estimate, ns
            in struct.iter_unpack(_native.SNAPSHOT_FORMAT, data)]


def snapshot(record: _native.Snapshot) -> Snapshot:
    return snapshots(ctypes.string_at(ctypes.addressof(record), ctypes.sizeof(record)))[0]


def numpy_records(data: bytes) -> Any:
    """The reports as a numpy record array: the telemetry fields as numbers
    (state as its VORL_STATE_* value) and `received` as datetime64[ns]."""
    import numpy

    dtype = numpy.dtype([("state", "<u4"), ("average_buffer_fill", "<u4"), ("frame_count", "<u4"),
                         ("dac_underflow_count", "<u4"), ("usb_underflow_count", "<u4"),
                         ("dac_overflow_count", "<u4"), ("cur_rate", "<u4"), ("fb_rate_estimate", "<f4"),
                         ("received", "<M8[ns]")])
    return numpy.frombuffer(bytearray(data), dtype=dtype).view(numpy.recarray)


_numpy_present: bool | None = None


def has_numpy() -> bool:
    global _numpy_present
    if _numpy_present is None:
        try:
            import numpy  # noqa: F401
            _numpy_present = True
        except ImportError:
            _numpy_present = False
    return _numpy_present


def batch(data: bytes, numpy: bool | None) -> Any:
    """The records as a numpy record array when `numpy` (None: when numpy is
    installed), else as a list of Snapshot."""
    if numpy is None:
        numpy = has_numpy()
    return numpy_records(data) if numpy else snapshots(data)
