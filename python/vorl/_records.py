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
        states = range(_native.STATE_STOPPED, _native.STATE_STOPPING + 1)
        _state_names = _StateNames({s: library.vorl_state_name(s).decode() for s in states})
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

    return numpy.frombuffer(bytearray(data), dtype=numpy_dtype()).view(numpy.recarray)


def numpy_dtype() -> Any:
    """The record's numpy dtype, from its one declaration (_native.SNAPSHOT_FIELDS)."""
    import numpy

    fields = [("received", "=M8[ns]") if name == "received_ns" else (name, "=" + code)
              for name, code in _native.SNAPSHOT_FIELDS]
    return numpy.dtype(fields)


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
