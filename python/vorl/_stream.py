"""A unit's telemetry stream, and the paced reading behind Unit.telemetry()."""
from __future__ import annotations

import ctypes
import re
import threading
import time
from collections.abc import Callable, Iterator
from ctypes import byref, c_size_t, c_void_p
from typing import TYPE_CHECKING

from . import _arguments, _native, errors
from ._calls import check, closed
from ._closing import Closing
from ._data import Snapshot, StreamStats
from ._native import lib
from ._records import snapshots
from ._waiting import SLICE_MS

if TYPE_CHECKING:
    from ._unit import Unit


class Stream(Closing):
    """A unit's telemetry read by a thread of the library's into a ring
    buffer; read() takes what has arrived. When the reader does not keep up
    the oldest reports are dropped and counted (stats())."""

    def __init__(self, unit: Unit, handle: c_void_p) -> None:
        self._unit = unit
        self._handle: c_void_p | None = handle
        self._lock = threading.Lock()  # one reader at a time
        self._buffer = (_native.Snapshot * 0)()

    @property
    def closed(self) -> bool:
        return self._handle is None

    def _live(self) -> c_void_p:
        if self._handle is None:
            raise closed("stream")
        return self._handle

    def _read_raw(self, max_reports: int, timeout: float | None, empty_on_timeout: bool = False) -> bytes:
        max_reports = _arguments.report_count("max_reports", max_reports)
        timeout = _arguments.seconds("timeout", timeout, none_means="no limit")
        library = lib()
        with self._lock:
            if len(self._buffer) < max_reports:
                self._buffer = (_native.Snapshot * max_reports)()
            buffer, size = self._buffer, ctypes.sizeof(_native.Snapshot)
            count = c_size_t(0)
            deadline = None if timeout is None else time.monotonic() + timeout
            while True:
                if deadline is None:
                    slice_ms = SLICE_MS
                else:
                    slice_ms = max(0, min(SLICE_MS, round((deadline - time.monotonic()) * 1000)))
                status = library.vorl_stream_read(self._live(), buffer, max_reports, size, slice_ms, byref(count))
                if status == errors.OK:
                    return ctypes.string_at(buffer, count.value * size)
                if status == errors.E_TIMEOUT and (deadline is None or time.monotonic() < deadline):
                    continue
                if status == errors.E_TIMEOUT and empty_on_timeout:
                    return b""
                check(status)

    def read(self, max_reports: int = 4096, timeout: float | None = 1.0) -> list[Snapshot]:
        """Up to `max_reports` reports, waiting up to `timeout` seconds for
        the first (None: until one comes or the stream ends).
        DeviceTimeoutError when none came; EndOfStreamError (or the failure
        that ended it) once the stream has ended and all is read."""
        return snapshots(self._read_raw(max_reports, timeout))

    def stats(self) -> StreamStats:
        record = _native.StreamStats(ctypes.sizeof(_native.StreamStats))
        with self._lock:  # one call on the stream at a time: after a read's slice
            check(lib().vorl_stream_stats_get(self._live(), byref(record)))
        return StreamStats(record.received, record.dropped, record.unusable, record.buffered)

    def cancel(self) -> None:
        """Stops the stream; a read blocked in another thread returns with CancelledError."""
        handle = self._handle
        if handle is not None:
            check(lib().vorl_stream_cancel(handle))

    def close(self) -> None:
        handle = self._handle
        if handle is None:
            return
        lib().vorl_stream_cancel(handle)
        with self._lock:
            if self._handle is not None:
                self._handle = None
                lib().vorl_stream_close(handle)

    def __iter__(self) -> Iterator[Snapshot]:
        """Every report until the stream ends (quietly at its end)."""
        while True:
            try:
                batch = self.read(4096, timeout=None)
            except errors.EndOfStreamError:
                return
            yield from batch


def paced_reports(open_stream: Callable[[], Stream], count: int | None, strict: bool, batch: int,
                  interval: float) -> Iterator[Snapshot]:
    """Unit.telemetry()'s reports: from a stream opened on the first next(),
    in reads of up to `batch`, with a pause of `interval` seconds after a
    read that found fewer than it asked for; the stream closes with the
    generator."""
    if count == 0:
        return
    stream = open_stream()
    try:
        taken = 0
        caught_up = False
        while count is None or taken < count:
            if caught_up and interval > 0:
                time.sleep(interval)
            want = batch if count is None else min(batch, count - taken)
            try:
                reports = stream.read(want, timeout=None)
            except errors.EndOfStreamError as e:
                if not strict:
                    return
                counted = _counted(e, taken, count)
                if counted is None:
                    raise
                raise counted from None
            taken += len(reports)
            caught_up = len(reports) < want
            yield from reports
    finally:
        stream.close()


def _counted(e: errors.EndOfStreamError, taken: int, count: int | None) -> errors.EndOfStreamError | None:
    """The stream's end said of the count asked for, as monitor --strict
    says it (the stream counts what it read); None when it cannot be."""
    ended = re.fullmatch(r"(.*) after \d+ reports?", str(e), re.S)
    if ended is None or count is None:
        return None
    return errors.EndOfStreamError(f"{ended[1]} after {taken} of {count} reports", e.status, e.name)
