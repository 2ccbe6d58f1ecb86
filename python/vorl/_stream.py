"""A unit's telemetry stream, the paced reading behind Unit.telemetry() and
the stream behind Unit.telemetry_batch()."""
from __future__ import annotations

import ctypes
import threading
import time
from collections.abc import Callable, Iterator
from ctypes import byref, c_size_t, c_void_p
from dataclasses import dataclass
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

# Why a stream ended, by the names StreamEnding gives.
_REASONS = {_native.END_NONE: None, _native.END_CANCELLED: "cancelled", _native.END_SILENCE: "silence",
            _native.END_DISCONNECTED: "disconnected", _native.END_FAILED: "failed",
            _native.END_UNUSABLE: "unusable", _native.END_RECORDING: "recording"}


@dataclass(frozen=True, slots=True)
class StreamEnding:
    """How a stream ended. `reason` is "silence" (no report for `waited`
    seconds), "disconnected" (the unit went away or restarted), "failed",
    "unusable" (a report that cannot be decoded; `decoded` when its bytes
    did and its state is unknown), "recording" (a replay played to its end)
    or "cancelled"; `reports` and `unusable` count what came before."""
    reason: str
    reports: int
    unusable: int
    waited: float
    decoded: bool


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
            deadline = time.monotonic() + (timeout or 0)
            while True:
                if timeout is None:
                    slice_ms = SLICE_MS
                else:
                    slice_ms = max(0, min(SLICE_MS, round((deadline - time.monotonic()) * 1000)))
                status = library.vorl_stream_read(self._live(), buffer, max_reports, size, slice_ms, byref(count))
                if status == errors.OK:
                    return ctypes.string_at(buffer, count.value * size)
                if status != errors.E_TIMEOUT:
                    check(status)
                if timeout is None or time.monotonic() < deadline:
                    continue
                if empty_on_timeout:
                    return b""
                # The library timed out on the last slice; the caller waited the whole timeout.
                raise errors.DeviceTimeoutError(f"no telemetry report within {round(timeout * 1000)} ms",
                                                errors.E_TIMEOUT, "VORL_E_TIMEOUT")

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

    def ending(self) -> StreamEnding | None:
        """How the stream ended; None while it runs."""
        record = _native.StreamEnding(ctypes.sizeof(_native.StreamEnding))
        check(lib().vorl_stream_ending_get(self._live(), byref(record)))
        reason = _REASONS.get(record.reason, "failed")
        if reason is None:
            return None
        return StreamEnding(reason, record.reports, record.unusable, record.waited_ms / 1000, bool(record.decoded))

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


def stream_handle(unit_handle: c_void_p, capacity: int, silence: float | None, end_on_unusable: bool) -> c_void_p:
    """A stream's handle, opened with its rules: the silence in seconds that
    ends it (None: none does), and whether an unusable report ends it."""
    if silence is not None and silence <= 0:
        raise ValueError("silence must be positive (None: silence never ends the stream)")
    options = _native.StreamOptions(ctypes.sizeof(_native.StreamOptions), capacity,
                                    0 if silence is None else max(1, round(silence * 1000)),
                                    _native.STREAM_END_ON_UNUSABLE if end_on_unusable else 0)
    handle = c_void_p()
    check(lib().vorl_stream_open_with(unit_handle, byref(options), byref(handle)))
    return handle


def _cancelled() -> errors.CancelledError:
    return errors.CancelledError("the stream was closed", errors.E_CANCELLED, "VORL_E_CANCELLED")


def paced_reports(open_stream: Callable[[], Stream], count: int | None, strict: bool, batch: int,
                  interval: float) -> Iterator[Snapshot]:
    """Unit.telemetry()'s reports: from a stream opened on the first next(),
    in reads of up to `batch`, with a pause of `interval` seconds after a
    read that found fewer than it asked for; the stream closes with the
    generator. The stream ends as monitor's does (a silent second, an
    unusable report, a replay's end): quietly, or with `strict` as an
    EndOfStreamError that says what ended it (a replay's end only when
    `count` was not reached). Closing the stream or its unit meanwhile
    raises CancelledError, whether a read was waiting or not."""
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
            if stream.closed:
                raise _cancelled()
            try:
                reports = stream.read(want, timeout=None)
            except errors.EndOfStreamError:
                ending = stream.ending()
                if not strict or ending is None or (ending.reason == "recording" and count is None):
                    return
                raise _strict_end(ending, taken, count) from None
            except errors.CancelledError:
                raise
            except errors.VorlError:
                if stream.closed:
                    raise _cancelled() from None
                raise
            taken += len(reports)
            caught_up = len(reports) < want
            yield from reports
    finally:
        stream.close()


def _strict_end(ending: StreamEnding, taken: int, count: int | None) -> errors.EndOfStreamError:
    """What ended the stream before `count`, in the words of a strict reading."""
    reports = f"{taken} reports" if count is None else f"{taken} of {count} reports"
    if ending.reason == "silence":
        text = f"telemetry stream fell silent (no report within {round(ending.waited * 1000)} ms) after {reports}"
    elif ending.reason == "unusable":
        what = "a state this package does not know" if ending.decoded else "bytes that do not decode"
        text = f"telemetry stream ended on a report that cannot be used ({what}) after {reports}"
    elif ending.reason == "recording":
        text = f"the recording ended after {reports}"
    else:
        text = f"telemetry stream ended ({ending.reason}) after {reports}"
    return errors.EndOfStreamError(text, errors.E_END_OF_STREAM, "VORL_E_END_OF_STREAM")


class BatchReader:
    """Unit.telemetry_batch()'s stream: opened by the first read, kept
    between reads so that nothing is lost, and opened again by the read
    after it ended with the unit going away (the unit's own config() or
    reset() restarts it); silence never ends it."""

    def __init__(self, open_stream: Callable[[], Stream]) -> None:
        self._open = open_stream
        self._stream: Stream | None = None
        self._lock = threading.Lock()

    def _current(self) -> Stream:
        with self._lock:
            if self._stream is None or self._stream.closed:
                self._stream = self._open()
            return self._stream

    def read(self, max_reports: int, timeout: float | None) -> bytes:
        stream = self._current()
        try:
            return stream._read_raw(max_reports, timeout, empty_on_timeout=True)
        except errors.DisconnectedError:
            ending = None if stream.closed else stream.ending()
            if ending is None or ending.reason != "disconnected":
                raise
        # Every report of the ended stream has been read: a fresh one reads the unit as it is now.
        stream.close()
        return self._current()._read_raw(max_reports, timeout, empty_on_timeout=True)
