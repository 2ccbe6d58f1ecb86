"""Contexts, units, streams and the doctor over libvorl."""
from __future__ import annotations

import ctypes
import dataclasses
import datetime
import os
import re
import signal
import struct
import threading
import time
import weakref
from collections.abc import Callable, Iterator
from ctypes import byref, c_int32, c_size_t, c_uint8, c_uint16, c_void_p
from dataclasses import dataclass
from typing import Any, Literal, TypeVar

from . import _native, errors
from ._native import lib
from .errors import VorlError

# Python runs its signal handlers (Ctrl-C's KeyboardInterrupt) only between
# calls into the library, so no call blocks for long in the thread that
# waits: stream reads wait in slices of at most this long, a restart wait
# asks the progress callback (which Python code, and so the handler, runs
# in), and the other requests that may wait run on a thread of their own
# while the caller's thread waits for it (see _interruptible).
SLICE_MS = 100

DEFAULT_DEVICE = (0x1209, 0x7C4F)

_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
_timedelta = datetime.timedelta

TLV_NAMES = {1: "VendorId", 2: "ProductId", 3: "ManufString", 4: "ProductString", 5: "SerialString"}
_NUMBER_TAGS = (1, 2)
_TEXT_TAGS = (3, 4, 5)

PHASES = ("verifying", "leaving", "returning")

# A progress callback: the phase ("verifying", "leaving", "returning") and
# the seconds waited so far; returning True cancels the wait.
Progress = Callable[[str, float], "bool | None"]


# ---- errors -----------------------------------------------------------------

def last_error() -> str:
    """The calling thread's text for its last failed call of the library."""
    library = lib()
    needed = c_size_t(0)
    buffer = ctypes.create_string_buffer(256)
    if library.vorl_last_error(buffer, len(buffer), byref(needed)) == errors.E_BUFFER_TOO_SMALL:
        buffer = ctypes.create_string_buffer(needed.value)
        library.vorl_last_error(buffer, len(buffer), None)
    return buffer.value.decode("utf-8", "replace")


def words(text: str) -> str:
    """The words of a failure: the library gives them as vorl-cli's "Error:"
    line shows them, a message as Message("..."); the words inside it."""
    if text.startswith('Message("') and text.endswith('")'):
        inner = text[len('Message("'):-2]
        return re.sub(r'\\(.)', r'\1', inner)
    return text


def error_for(status: int, message: str | None = None) -> VorlError:
    """The exception for a status code, with the thread's last error text
    (or `message`) as its message."""
    library = lib()
    name = library.vorl_status_name(status).decode()
    text = message if message is not None else words(last_error())
    if not text:
        text = library.vorl_status_message(status).decode("utf-8", "replace")
    return errors.CLASSES.get(status, VorlError)(text, status, name)


def _check(status: int) -> None:
    if status != errors.OK:
        raise error_for(status)


def _closed(what: str) -> VorlError:
    return VorlError(f"{what} is closed", errors.E_BAD_HANDLE, "VORL_E_BAD_HANDLE")


_T = TypeVar("_T")


def _interruptible(call: Callable[[], _T]) -> _T:
    """call() on a thread of its own, waited for in a way Ctrl-C interrupts.
    Interrupted, the call still runs to its end (a request's own timeout)
    and holds the unit's lock until then; its result is dropped."""
    outcome: list[tuple[bool, Any]] = []

    def run() -> None:
        try:
            outcome.append((True, call()))
        except BaseException as e:  # handed to the waiting thread
            outcome.append((False, e))

    thread = threading.Thread(target=run, name="vorl-request", daemon=True)
    thread.start()
    # In slices: a signal delivered to another thread of the process does
    # not wake a join that waits without a limit.
    while thread.is_alive():
        thread.join(SLICE_MS / 1000)
    ok, value = outcome[0]
    if not ok:
        raise value
    result: _T = value
    return result


def _text(function: Callable[..., int], *args: Any) -> str:
    """A text the library copies into a buffer of ours (see vorl.h)."""
    needed = c_size_t(0)
    buffer = ctypes.create_string_buffer(128)
    status = function(*args, buffer, len(buffer), byref(needed))
    if status == errors.E_BUFFER_TOO_SMALL:
        buffer = ctypes.create_string_buffer(needed.value)
        status = function(*args, buffer, len(buffer), byref(needed))
    _check(status)
    return buffer.value.decode("utf-8", "replace")


# ---- values -----------------------------------------------------------------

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


@dataclass(frozen=True, slots=True)
class Snapshot:
    """One telemetry report; the fields are the JSON keys of vorl-cli's
    telemetry output, and `received_ns` the time the host received it (a
    replay's recorded time) in ns since 1970 UTC; `received` gives it as a
    datetime (made when asked for: most readers of a fast stream never do)."""
    state: str
    average_buffer_fill: int
    frame_count: int
    dac_underflow_count: int
    usb_underflow_count: int
    dac_overflow_count: int
    cur_rate: int
    fb_rate_estimate: float
    received_ns: int

    @property
    def received(self) -> datetime.datetime:
        """When the host received the report, in UTC, to the microsecond (as --timestamps prints it)."""
        return _EPOCH + _timedelta(microseconds=self.received_ns // 1000)

    def as_json(self) -> dict[str, Any]:
        """The object vorl-cli's JSON output holds for this report (without `time`)."""
        return {name: getattr(self, name) for name in _SNAPSHOT_JSON}


_SNAPSHOT_JSON = tuple(field.name for field in dataclasses.fields(Snapshot) if field.name != "received_ns")


def _snapshots(data: bytes) -> list[Snapshot]:
    names = _states()
    make = Snapshot
    return [make(names[state], fill, frames, dac_under, usb_under, dac_over, rate, estimate, ns)
            for state, fill, frames, dac_under, usb_under, dac_over, rate, estimate, ns
            in struct.iter_unpack(_native.SNAPSHOT_FORMAT, data)]


def _snapshot(record: _native.Snapshot) -> Snapshot:
    return _snapshots(ctypes.string_at(ctypes.addressof(record), ctypes.sizeof(record)))[0]


def _numpy_records(data: bytes) -> Any:
    """The reports as a numpy record array: the telemetry fields as numbers
    (state as its VORL_STATE_* value) and `received` as datetime64[ns]."""
    import numpy

    dtype = numpy.dtype([("state", "<u4"), ("average_buffer_fill", "<u4"), ("frame_count", "<u4"),
                         ("dac_underflow_count", "<u4"), ("usb_underflow_count", "<u4"),
                         ("dac_overflow_count", "<u4"), ("cur_rate", "<u4"), ("fb_rate_estimate", "<f4"),
                         ("received", "<M8[ns]")])
    return numpy.frombuffer(bytearray(data), dtype=dtype).view(numpy.recarray)


@dataclass(frozen=True, slots=True)
class UnitInfo:
    """A unit present, as `vorl-cli list -f json` shows it."""
    id: str
    serial: str
    product: str
    manufacturer: str
    telemetry_path: str | None
    command_path: str | None
    other_id: bool
    location: str | None
    vendor_id: int
    product_id: int


@dataclass(frozen=True, slots=True)
class Tlv:
    """One stored configuration entry, as `show -f json` lists it: `value`
    for IDs of two bytes and valid UTF-8 strings, the bytes otherwise."""
    tag: int
    name: str | None
    value: int | str | None
    data: bytes

    def as_json(self) -> dict[str, Any]:
        shown = {"tag": self.tag, "name": self.name}
        if self.value is None:
            shown["hex"] = self.data.hex()
        else:
            shown["value"] = self.value
        return shown


@dataclass(frozen=True, slots=True)
class Config:
    """The configuration the unit stores (`show`)."""
    active_slot: int
    tlvs: tuple[Tlv, ...]

    def get(self, name: str) -> int | str | None:
        """The value of the first entry named `name` ("ProductString"), None when there is none."""
        return next((tlv.value for tlv in self.tlvs if tlv.name == name), None)

    def as_json(self) -> dict[str, Any]:
        return {"active_slot": self.active_slot, "tlvs": [tlv.as_json() for tlv in self.tlvs]}


def _decode_tlvs(data: bytes) -> tuple[Tlv, ...]:
    tlvs = []
    offset = 0
    while offset + 4 <= len(data):
        tag, length = struct.unpack_from("<HH", data, offset)
        value = data[offset + 4:offset + 4 + length]
        offset += 4 + length
        shown: int | str | None = None
        if tag in _NUMBER_TAGS and len(value) == 2:
            shown = int.from_bytes(value, "little")
        elif tag in _TEXT_TAGS:
            try:
                shown = value.decode("utf-8")
            except UnicodeDecodeError:
                pass
        tlvs.append(Tlv(tag, TLV_NAMES.get(tag), shown, bytes(value)))
    return tuple(tlvs)


@dataclass(frozen=True, slots=True)
class Hardware:
    """Hardware information (`hardware -f json`)."""
    uuid: str
    dac: str
    firmware: str


@dataclass(frozen=True, slots=True)
class StreamStats:
    received: int
    dropped: int
    unusable: int
    buffered: int


@dataclass(frozen=True, slots=True)
class Check:
    """One of the doctor's checks, as `doctor -f json` shows it."""
    check: str
    title: str
    result: Literal["passed", "failed", "skipped"]
    finding: str
    fix: str | None  # None unless it failed
    serial: str
    unit: int  # the unit's index among the diagnosed units; -1 for the presence check


@dataclass(frozen=True, slots=True)
class DoctorReport:
    checks: tuple[Check, ...]

    @property
    def failed(self) -> int:
        return sum(check.result == "failed" for check in self.checks)

    @property
    def passed(self) -> bool:
        return self.failed == 0


# ---- choosing units ---------------------------------------------------------

def _parse_device(device: str | tuple[int, int] | None) -> tuple[int, int]:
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


def _encode(text: str | None, what: str) -> bytes | None:
    if text is None:
        return None
    if "\0" in text:
        raise ValueError(f"{what} contains a NUL character")
    return text.encode("utf-8")


def _selector(device: str | tuple[int, int] | None, serial: str | None, path: str | None,
              location: str | None) -> _native.Selector:
    if sum(x is not None for x in (serial, path, location)) > 1:
        raise ValueError("choose a unit by one of serial, path and location")
    vendor, product = _parse_device(device)
    selector = _native.Selector(ctypes.sizeof(_native.Selector), vendor, product, _encode(serial, "serial"),
                                _encode(path, "path"), _encode(location, "location"))
    return selector


# ---- context ----------------------------------------------------------------

class Context:
    """Where units come from: the environment as vorl-cli (VORL_VIRTUAL_DEVICE
    when set, else the system; the default), the system's HID devices
    (`system=True`), the virtual device whose state is in a folder
    (`virtual=folder`) or a recording (`replay=file`).

    The virtual device's other settings (VORL_VIRTUAL_UNITS, _RATE, _FAULT,
    ...) are read from the environment when the context opens. Closing the
    context closes every unit and stream opened from it.
    """

    def __init__(self, *, virtual: str | os.PathLike[str] | None = None,
                 replay: str | os.PathLike[str] | None = None, system: bool = False) -> None:
        chosen = [name for name, given in (("virtual", virtual is not None), ("replay", replay is not None),
                                           ("system", system)) if given]
        if len(chosen) > 1:
            raise ValueError(f"choose one source, not {' and '.join(chosen)}")
        if virtual is not None:
            kind, path = 2, os.fspath(virtual)
        elif replay is not None:
            kind, path = 3, os.fspath(replay)
        else:
            kind, path = (1 if system else 0), None
        source = _native.Source(ctypes.sizeof(_native.Source), kind, _encode(path, "path"))
        handle = c_void_p()
        _check(lib().vorl_context_open(byref(source), byref(handle)))
        self._handle: c_void_p | None = handle
        self._children: weakref.WeakSet[Unit] = weakref.WeakSet()
        self._lock = threading.RLock()

    def _live(self) -> c_void_p:
        if self._handle is None:
            raise _closed("context")
        return self._handle

    def close(self) -> None:
        with self._lock:
            for unit in list(self._children):
                unit.close()
            if self._handle is not None:
                _check(lib().vorl_context_close(self._handle))
                self._handle = None

    def __enter__(self) -> Context:
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            try:
                self.close()
            except Exception:
                pass

    def list_units(self, device: str | tuple[int, int] | None = None, *, serial: str | None = None,
                   path: str | None = None, location: str | None = None) -> list[UnitInfo]:
        """The units present that match, in the order `vorl-cli list` prints them."""
        selector = _selector(device, serial, path, location)
        wanted = _parse_device(device) if device is not None else DEFAULT_DEVICE
        library = lib()
        handle = c_void_p()
        with self._lock:
            _check(library.vorl_list_units(self._live(), byref(selector), byref(handle)))
        try:
            count = c_size_t()
            _check(library.vorl_unit_list_count(handle, byref(count)))
            units = []
            for index in range(count.value):
                vendor, product = c_uint16(), c_uint16()
                _check(library.vorl_unit_list_id(handle, index, byref(vendor), byref(product)))
                text = [_text(library.vorl_unit_list_text, handle, index, which) for which in range(6)]
                units.append(UnitInfo(
                    id=f"{vendor.value:04x}:{product.value:04x}", serial=text[0], product=text[1],
                    manufacturer=text[2], telemetry_path=text[4] or None, command_path=text[5] or None,
                    other_id=(vendor.value, product.value) != wanted, location=text[3] or None,
                    vendor_id=vendor.value, product_id=product.value))
            return units
        finally:
            library.vorl_unit_list_free(handle)

    def open(self, device: str | tuple[int, int] | None = None, *, serial: str | None = None,
             path: str | None = None, location: str | None = None) -> Unit:
        """The one unit that matches: NotFoundError when none does,
        AmbiguousError when several do."""
        selector = _selector(device, serial, path, location)
        handle = c_void_p()
        with self._lock:
            _check(lib().vorl_unit_open(self._live(), byref(selector), byref(handle)))
        unit = Unit(self, handle)
        self._children.add(unit)
        return unit

    def doctor(self, device: str | tuple[int, int] | None = None, *, serial: str | None = None,
               path: str | None = None, location: str | None = None) -> DoctorReport:
        """Runs the doctor's checks on the selected units (every unit under the ID without a selector)."""
        selector = _selector(device, serial, path, location)
        library = lib()
        handle = c_void_p()
        def run() -> None:
            with self._lock:
                _check(library.vorl_doctor(self._live(), byref(selector), byref(handle)))

        # A unit's checks wait up to a second for its telemetry.
        _interruptible(run)
        try:
            count = c_size_t()
            _check(library.vorl_diagnosis_count(handle, byref(count)))
            checks = []
            for index in range(count.value):
                unit, result = c_int32(), c_int32()
                _check(library.vorl_diagnosis_check(handle, index, byref(unit), byref(result)))
                text = [_text(library.vorl_diagnosis_text, handle, index, which) for which in range(5)]
                outcome = ("passed", "failed", "skipped")[result.value]
                checks.append(Check(check=text[0], title=text[1], result=outcome,  # type: ignore[arg-type]
                                    finding=text[2], fix=text[3] or None, serial=text[4], unit=unit.value))
            return DoctorReport(tuple(checks))
        finally:
            library.vorl_diagnosis_free(handle)


# ---- a unit -----------------------------------------------------------------

class _Waiter:
    """The progress callback of a restart wait: reports to the caller's
    function and cancels the wait when it asks to or raises (raised again
    once the library has returned), or when Ctrl-C came meanwhile. Python
    would raise Ctrl-C's KeyboardInterrupt as the callback is entered, where
    nothing can catch it, so during the wait a handler of ours only notes it
    (in the main thread, where the default handler is in place); the
    KeyboardInterrupt is raised after the library has returned."""

    def __init__(self, progress: Progress | None) -> None:
        self.progress = progress
        self.raised: BaseException | None = None
        self.interrupted = False
        self.callback = _native.PROGRESS(self._call)
        self._previous: Any = None

    def _call(self, _user: Any, phase: int, waited_ms: int) -> int:
        if self.interrupted or self.raised is not None:
            return 1
        try:
            if self.progress is not None:
                name = PHASES[phase] if 0 <= phase < len(PHASES) else str(phase)
                return 1 if self.progress(name, waited_ms / 1000) else 0
            return 0
        except BaseException as e:
            self.raised = e
            return 1

    def _note_interrupt(self, *_: Any) -> None:
        self.interrupted = True

    def __enter__(self) -> _Waiter:
        if threading.current_thread() is threading.main_thread() and \
                signal.getsignal(signal.SIGINT) is signal.default_int_handler:
            self._previous = signal.signal(signal.SIGINT, self._note_interrupt)
        return self

    def __exit__(self, *_: object) -> None:
        if self._previous is not None:
            signal.signal(signal.SIGINT, self._previous)
            self._previous = None

    def check(self, status: int) -> None:
        if self.interrupted:
            raise KeyboardInterrupt
        if self.raised is not None:
            raise self.raised
        _check(status)


class Unit:
    """An open unit. Each operation opens the interfaces it needs; one call
    on a unit at a time (a lock makes callers from several threads wait).
    A unit opened by vorl.open() owns its context and closes it with itself."""

    def __init__(self, context: Context, handle: c_void_p, *, owns_context: bool = False) -> None:
        self._context = context
        self._handle: c_void_p | None = handle
        self._owns_context = owns_context
        self._lock = threading.RLock()
        self._streams: weakref.WeakSet[Stream] = weakref.WeakSet()
        self._batch_stream: Stream | None = None

    def _live(self) -> c_void_p:
        if self._handle is None:
            raise _closed("unit")
        return self._handle

    @property
    def context(self) -> Context:
        return self._context

    def close(self) -> None:
        with self._lock:
            for stream in list(self._streams):
                stream.close()
            if self._handle is not None:
                lib().vorl_unit_close(self._handle)
                self._handle = None
        self._context._children.discard(self)
        if self._owns_context:
            self._owns_context = False
            self._context.close()

    def __enter__(self) -> Unit:
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            try:
                self.close()
            except Exception:
                pass

    def __repr__(self) -> str:
        if self._handle is None:
            return "<vorl.Unit closed>"
        return f"<vorl.Unit {self.id} serial={self.serial!r} location={self.location!r}>"

    # -- identity --

    @property
    def id(self) -> str:
        vendor, product = c_uint16(), c_uint16()
        with self._lock:
            _check(lib().vorl_unit_id(self._live(), byref(vendor), byref(product)))
        return f"{vendor.value:04x}:{product.value:04x}"

    def _unit_text(self, which: int) -> str:
        with self._lock:
            return _text(lib().vorl_unit_text, self._live(), which)

    @property
    def serial(self) -> str:
        return self._unit_text(0)

    @property
    def product(self) -> str:
        return self._unit_text(1)

    @property
    def manufacturer(self) -> str:
        return self._unit_text(2)

    @property
    def location(self) -> str | None:
        return self._unit_text(3) or None

    # -- requests --

    def status(self, timeout: float = 1.0) -> Snapshot:
        """The unit's next telemetry report (`status`); DeviceTimeoutError
        when none comes within `timeout` seconds."""
        timeout_ms = max(1, round(timeout * 1000))
        if timeout_ms > 0xFFFFFFFF:
            raise ValueError("timeout too long")

        def request() -> Snapshot:
            record = _native.Snapshot()
            with self._lock:
                _check(lib().vorl_unit_status(self._live(), timeout_ms, byref(record)))
            return _snapshot(record)

        return _interruptible(request)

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
                _check(status)
            return Config(slot.value, _decode_tlvs(bytes(buffer)[:needed.value]))

        return _interruptible(request)

    def hardware(self) -> Hardware:
        """Hardware information (`hardware`)."""
        def request() -> _native.Hardware:
            record = _native.Hardware(ctypes.sizeof(_native.Hardware))
            with self._lock:
                _check(lib().vorl_unit_hardware(self._live(), byref(record)))
            return record

        record = _interruptible(request)
        return Hardware(bytes(record.uuid).hex().upper(), record.dac.decode("utf-8", "replace"),
                        record.firmware.decode("utf-8", "replace"))

    # -- changes that restart the unit --

    def config(self, *, vendor_id: int | None = None, product_id: int | None = None,
               manufacturer: str | None = None, product: str | None = None, serial: str | None = None,
               allow_duplicate_serial: bool = False, progress: Progress | None = None) -> int:
        """Writes the change with the checks `vorl-cli config` makes, waits
        for the restart and verifies it; returns the active slot. The unit
        follows the restarted unit (a new ID or serial included)."""
        # The library reads a zero ID as "unchanged": refuse it here, as the tool does.
        for name, value in (("VendorId", vendor_id), ("ProductId", product_id)):
            if value is not None and not 1 <= value <= 0xFFFF:
                raise errors.InvalidConfigError(
                    f"invalid configuration: {name} 0x{value:04x} is out of range (0x0001 to 0xffff)",
                    errors.E_INVALID_CONFIG, "VORL_E_INVALID_CONFIG")
        change = _native.ConfigChange(
            ctypes.sizeof(_native.ConfigChange), 1 if allow_duplicate_serial else 0, vendor_id or 0,
            product_id or 0, _encode(manufacturer, "manufacturer"), _encode(product, "product"),
            _encode(serial, "serial"))
        slot = c_uint8()
        with self._lock, _Waiter(progress) as waiter:
            status = lib().vorl_unit_configure(self._live(), byref(change), waiter.callback, None, byref(slot))
            waiter.check(status)
        return slot.value

    def reset_config(self, *, progress: Progress | None = None) -> int:
        """Restores the defaults (`config --reset`), with the same wait and
        check; returns the active slot."""
        slot = c_uint8()
        with self._lock, _Waiter(progress) as waiter:
            status = lib().vorl_unit_reset_config(self._live(), waiter.callback, None, byref(slot))
            waiter.check(status)
        return slot.value

    def reset(self, *, wait: bool = False, bootloader: bool = False, progress: Progress | None = None) -> None:
        """Restarts the unit (`reset`), into its bootloader with
        `bootloader`; with `wait`, returns once it has left and (not for the
        bootloader) is back."""
        with self._lock, _Waiter(progress) as waiter:
            status = lib().vorl_unit_reboot(self._live(), int(bootloader), int(wait), waiter.callback, None)
            waiter.check(status)

    # -- telemetry --

    def stream(self, capacity: int = 0) -> Stream:
        """Starts reading the unit's telemetry into a buffer of `capacity`
        reports (0: 65536) on a thread of the library's; see Stream."""
        handle = c_void_p()
        with self._lock:
            _check(lib().vorl_stream_open(self._live(), capacity, byref(handle)))
        stream = Stream(self, handle)
        self._streams.add(stream)
        return stream

    def telemetry(self, count: int | None = None, *, strict: bool = False, capacity: int = 0,
                  batch: int = 4096, interval: float = 0.01) -> Iterator[Snapshot]:
        """The unit's telemetry reports as they come (`monitor`), `count` of
        them or until the stream ends (a silence of a second, a replay's
        end), which ends the iteration quietly unless `strict`. A failed read
        (the unit went away) raises. The stream closes with the generator.

        Once the reports that had arrived are taken, the next read waits
        `interval` seconds (10 ms) so that those arriving meanwhile come
        together: far less CPU per report at high rates, for that much
        latency; 0 takes each report as soon as it comes."""
        if count is not None and count < 0:
            raise ValueError("count must not be negative")
        return self._telemetry(count, strict, capacity, batch, interval)

    def _telemetry(self, count: int | None, strict: bool, capacity: int, batch: int,
                   interval: float) -> Iterator[Snapshot]:
        if count == 0:
            return
        stream = self.stream(capacity)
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
                    # The stream counts what it read; say it of the count asked for, as monitor --strict does.
                    ended = re.fullmatch(r"(.*) after \d+ reports?", str(e), re.S)
                    if ended is None or count is None:
                        raise
                    raise errors.EndOfStreamError(f"{ended[1]} after {taken} of {count} reports", e.status,
                                                  e.name) from None
                taken += len(reports)
                caught_up = len(reports) < want
                yield from reports
        finally:
            stream.close()

    def telemetry_batch(self, max_reports: int = 4096, timeout: float | None = 1.0, *,
                        numpy: bool | None = None) -> Any:
        """The reports that have arrived since the last call, up to
        `max_reports`, waiting up to `timeout` seconds for the first (None:
        no limit); an empty result when none came. The unit keeps a stream
        running from the first call until it is closed, so nothing is lost
        between calls. A list of Snapshot, or a numpy record array when numpy
        is installed (or `numpy=True`; `numpy=False` asks for the list)."""
        with self._lock:
            if self._batch_stream is None or self._batch_stream.closed:
                self._batch_stream = self.stream()
            stream = self._batch_stream
        data = stream._read_raw(max_reports, timeout, empty_on_timeout=True)
        if numpy is None:
            numpy = _has_numpy()
        return _numpy_records(data) if numpy else _snapshots(data)


_numpy_present: bool | None = None


def _has_numpy() -> bool:
    global _numpy_present
    if _numpy_present is None:
        try:
            import numpy  # noqa: F401
            _numpy_present = True
        except ImportError:
            _numpy_present = False
    return _numpy_present


class Stream:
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
            raise _closed("stream")
        return self._handle

    def _read_raw(self, max_reports: int, timeout: float | None, empty_on_timeout: bool = False) -> bytes:
        if max_reports < 1:
            raise ValueError("max_reports must be at least 1")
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
                _check(status)

    def read(self, max_reports: int = 4096, timeout: float | None = 1.0) -> list[Snapshot]:
        """Up to `max_reports` reports, waiting up to `timeout` seconds for
        the first (None: until one comes or the stream ends).
        DeviceTimeoutError when none came; EndOfStreamError (or the failure
        that ended it) once the stream has ended and all is read."""
        return _snapshots(self._read_raw(max_reports, timeout))

    def stats(self) -> StreamStats:
        record = _native.StreamStats(ctypes.sizeof(_native.StreamStats))
        with self._lock:  # one call on the stream at a time: after a read's slice
            _check(lib().vorl_stream_stats_get(self._live(), byref(record)))
        return StreamStats(record.received, record.dropped, record.unusable, record.buffered)

    def cancel(self) -> None:
        """Stops the stream; a read blocked in another thread returns with CancelledError."""
        handle = self._handle
        if handle is not None:
            _check(lib().vorl_stream_cancel(handle))

    def close(self) -> None:
        handle = self._handle
        if handle is None:
            return
        lib().vorl_stream_cancel(handle)
        with self._lock:
            if self._handle is not None:
                self._handle = None
                lib().vorl_stream_close(handle)

    def __enter__(self) -> Stream:
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            try:
                self.close()
            except Exception:
                pass

    def __iter__(self) -> Iterator[Snapshot]:
        """Every report until the stream ends (quietly at its end)."""
        while True:
            try:
                batch = self.read(4096, timeout=None)
            except errors.EndOfStreamError:
                return
            yield from batch


# ---- the environment's context ----------------------------------------------

def list_units(device: str | tuple[int, int] | None = None, *, serial: str | None = None, path: str | None = None,
               location: str | None = None) -> list[UnitInfo]:
    """The units present (`vorl-cli list`), from the environment's source."""
    with Context() as context:
        return context.list_units(device, serial=serial, path=path, location=location)


def open(device: str | tuple[int, int] | None = None, *, serial: str | None = None, path: str | None = None,
         location: str | None = None) -> Unit:  # noqa: A001  vorl.open, like the tool's choice of a unit
    """The one unit that matches, from the environment's source."""
    context = Context()
    try:
        unit = context.open(device, serial=serial, path=path, location=location)
    except BaseException:
        context.close()
        raise
    unit._owns_context = True
    return unit


def doctor(device: str | tuple[int, int] | None = None, *, serial: str | None = None, path: str | None = None,
           location: str | None = None) -> DoctorReport:
    """The doctor's checks (`vorl-cli doctor`), from the environment's source."""
    with Context() as context:
        return context.doctor(device, serial=serial, path=path, location=location)


def api_version() -> int:
    return int(lib().vorl_api_version())


def library_version() -> str:
    return str(lib().vorl_version().decode())
