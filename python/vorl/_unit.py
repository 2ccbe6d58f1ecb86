"""An open unit and its operations."""
from __future__ import annotations

import ctypes
import threading
import weakref
from collections.abc import Callable, Iterator
from ctypes import byref, c_size_t, c_uint8, c_uint16, c_void_p
from typing import TYPE_CHECKING, Any

from . import _arguments, _native, _records, errors
from ._calls import check, closed, copied_text
from ._closing import Closing
from ._data import Config, Hardware, Snapshot, decode_tlvs
from ._native import lib
from ._selection import encode
from ._stream import BatchReader, Stream, paced_reports, stream_handle
from ._waiting import Progress, Waiter, interruptible

if TYPE_CHECKING:
    from ._context import Context


class Unit(Closing):
    """An open unit. Each operation opens the interfaces it needs; one call
    on a unit at a time (a lock makes callers from several threads wait).
    A unit opened by vorl.open() owns its context and closes it with itself."""

    def __init__(self, context: Context, handle: c_void_p, *, on_close: Callable[[Unit], None] | None = None,
                 owns_context: bool = False) -> None:
        self._context = context
        self._handle: c_void_p | None = handle
        self._on_close = on_close  # the context forgets the unit
        self._owns_context = owns_context
        self._lock = threading.RLock()  # one operation at a time
        self._handle_lock = threading.Lock()  # the handle, taken by close() whatever runs
        self._streams: weakref.WeakSet[Stream] = weakref.WeakSet()
        self._batch = BatchReader(lambda: self.stream(silence=None))

    def _live(self) -> c_void_p:
        if self._handle is None:
            raise closed("unit")
        return self._handle

    @property
    def context(self) -> Context:
        return self._context

    def close(self) -> None:
        """Closes the unit's streams and the unit. From another thread while
        an operation runs (a restart wait), that operation ends at once with
        CancelledError; the close returns once it has."""
        with self._handle_lock:
            handle, self._handle = self._handle, None
        for stream in list(self._streams):
            stream.close()
        if handle is not None:
            lib().vorl_unit_close(handle)
        if self._on_close is not None:
            self._on_close(self)
        if self._owns_context:
            self._owns_context = False
            self._context.close()

    def __repr__(self) -> str:
        if self._handle is None:
            return "<vorl.Unit closed>"
        return f"<vorl.Unit {self.id} serial={self.serial!r} location={self.location!r}>"

    # -- identity --

    @property
    def id(self) -> str:
        vendor, product = c_uint16(), c_uint16()
        with self._lock:
            check(lib().vorl_unit_id(self._live(), byref(vendor), byref(product)))
        return f"{vendor.value:04x}:{product.value:04x}"

    def _unit_text(self, which: int) -> str:
        with self._lock:
            return copied_text(lib().vorl_unit_text, self._live(), which)

    @property
    def serial(self) -> str:
        return self._unit_text(_native.TEXT_SERIAL)

    @property
    def product(self) -> str:
        return self._unit_text(_native.TEXT_PRODUCT)

    @property
    def manufacturer(self) -> str:
        return self._unit_text(_native.TEXT_MANUFACTURER)

    @property
    def location(self) -> str | None:
        return self._unit_text(_native.TEXT_LOCATION) or None

    # -- requests --

    def status(self, timeout: float = 1.0) -> Snapshot:
        """The unit's next telemetry report (`status`); DeviceTimeoutError
        when none comes within `timeout` seconds."""
        timeout_ms = _arguments.timeout_ms("timeout", timeout)

        def request() -> Snapshot:
            record = _native.Snapshot()
            with self._lock:
                check(lib().vorl_unit_status(self._live(), timeout_ms, byref(record)))
            return _records.snapshot(record)

        return interruptible(request)

    def show(self) -> Config:
        """The configuration as the unit stores it (`show`)."""
        def request() -> Config:
            library = lib()
            needed = c_size_t(0)
            slot = c_uint8()
            buffer = (c_uint8 * 512)()
            with self._lock:
                status = library.vorl_unit_config(self._live(), buffer, len(buffer), byref(needed), byref(slot))
                if status == errors.E_BUFFER_TOO_SMALL:
                    buffer = (c_uint8 * needed.value)()
                    status = library.vorl_unit_config(self._live(), buffer, len(buffer), byref(needed), byref(slot))
                check(status)
            return Config(slot.value, decode_tlvs(bytes(buffer)[:needed.value]))

        return interruptible(request)

    def hardware(self) -> Hardware:
        """Hardware information (`hardware`)."""
        def request() -> _native.Hardware:
            record = _native.Hardware(ctypes.sizeof(_native.Hardware))
            with self._lock:
                check(lib().vorl_unit_hardware(self._live(), byref(record)))
            return record

        record = interruptible(request)
        return Hardware(bytes(record.uuid).hex().upper(), record.dac.decode("utf-8", "replace"),
                        record.firmware.decode("utf-8", "replace"))

    # -- changes that restart the unit --

    def config(self, *, vendor_id: int | None = None, product_id: int | None = None,
               manufacturer: str | None = None, product: str | None = None, serial: str | None = None,
               allow_duplicate_serial: bool = False, progress: Progress | None = None) -> int:
        """Writes the change with the checks `vorl-cli config` makes, waits
        for the restart and verifies it; returns the active slot. The unit
        follows the restarted unit (a new ID or serial included)."""
        _arguments.usb_ids(vendor_id=vendor_id, product_id=product_id)
        _refuse_ids_out_of_range(vendor_id, product_id)
        change = _native.ConfigChange(
            ctypes.sizeof(_native.ConfigChange),
            _native.CONFIG_ALLOW_DUPLICATE_SERIAL if allow_duplicate_serial else 0, vendor_id or 0,
            product_id or 0, encode(manufacturer, "manufacturer"), encode(product, "product"),
            encode(serial, "serial"))
        slot = c_uint8()
        with self._lock, Waiter(progress) as waiter:
            status = lib().vorl_unit_configure(self._live(), byref(change), waiter.callback, None, byref(slot))
            waiter.check(status)
        return slot.value

    def reset_config(self, *, progress: Progress | None = None) -> int:
        """Restores the defaults (what vorl-cli's config does to reset them), with the same wait and
        check; returns the active slot."""
        slot = c_uint8()
        with self._lock, Waiter(progress) as waiter:
            status = lib().vorl_unit_reset_config(self._live(), waiter.callback, None, byref(slot))
            waiter.check(status)
        return slot.value

    def reset(self, *, wait: bool = False, bootloader: bool = False, progress: Progress | None = None) -> None:
        """Restarts the unit (`reset`), into its bootloader with
        `bootloader`; with `wait`, returns once it has left and (not for the
        bootloader) is back."""
        with self._lock, Waiter(progress) as waiter:
            status = lib().vorl_unit_reboot(self._live(), int(bootloader), int(wait), waiter.callback, None)
            waiter.check(status)

    # -- telemetry --

    def stream(self, capacity: int = 0, *, silence: float | None = 1.0, end_on_unusable: bool = False) -> Stream:
        """Starts reading the unit's telemetry into a buffer of `capacity`
        reports (0: 65536) on a thread of the library's; see Stream. The
        stream ends after `silence` seconds without a report (None: silence
        never ends it), and at a report that cannot be decoded when
        `end_on_unusable` (otherwise such reports are counted and skipped)."""
        capacity = _arguments.stream_capacity("capacity", capacity)
        silence = _arguments.seconds("silence", silence, none_means="never")
        with self._lock:
            handle = stream_handle(self._live(), capacity, silence, end_on_unusable)
        stream = Stream(self, handle)
        self._streams.add(stream)
        return stream

    def telemetry(self, count: int | None = None, *, strict: bool = False, capacity: int = 0,
                  batch: int = 4096, interval: float = 0.01) -> Iterator[Snapshot]:
        """The unit's telemetry reports as they come (`monitor`), `count` of
        them or until the stream ends (a silence of a second, a report that
        cannot be decoded, a replay's end), which ends the iteration quietly
        unless `strict` (then EndOfStreamError; a replay's end only when
        `count` was not reached). A failed read (the unit went away) raises;
        closing the unit meanwhile raises CancelledError. The stream closes
        with the generator.

        Once the reports that had arrived are taken, the next read waits
        `interval` seconds (10 ms) so that those arriving meanwhile come
        together: far less CPU per report at high rates, for that much
        latency; 0 takes each report as soon as it comes."""
        _arguments.telemetry_pacing(count, capacity, batch, interval)
        return paced_reports(lambda: self.stream(capacity, end_on_unusable=True), count, strict, batch, interval)

    def telemetry_batch(self, max_reports: int = 4096, timeout: float | None = 1.0, *,
                        numpy: bool | None = None) -> Any:
        """The reports that have arrived since the last call, up to
        `max_reports`, waiting up to `timeout` seconds for the first (None:
        no limit); an empty result when none came. The unit keeps a stream
        running from the first call until it is closed, so nothing is lost
        between calls; silence does not end it, and after the unit restarted
        (its own config() or reset()) the next call reads it anew. A list of
        Snapshot, or a numpy record array when numpy is installed (or
        `numpy=True`; `numpy=False` asks for the list)."""
        return _records.batch(self._batch.read(max_reports, timeout), numpy)


def _refuse_ids_out_of_range(vendor_id: int | None, product_id: int | None) -> None:
    """The library reads a zero ID as "unchanged": refuse it here, as the tool does."""
    for name, value in (("VendorId", vendor_id), ("ProductId", product_id)):
        if value is not None and not 1 <= value <= 0xFFFF:
            raise errors.InvalidConfigError(
                f"invalid configuration: {name} 0x{value:04x} is out of range (0x0001 to 0xffff)",
                errors.E_INVALID_CONFIG, "VORL_E_INVALID_CONFIG")
