"""Where units come from: a context over a source, and the module-level
functions over the environment's context."""
from __future__ import annotations

import ctypes
import os
import threading
import weakref
from ctypes import byref, c_int32, c_size_t, c_uint16, c_void_p
from typing import Literal

from . import _native
from ._calls import check, closed, copied_text
from ._closing import Closing
from ._data import Check, DoctorReport, UnitInfo
from ._native import lib
from ._selection import default_device, encode, parse_device, selector
from ._unit import Unit
from ._waiting import interruptible


class Context(Closing):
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
            kind, path = _native.SOURCE_VIRTUAL, os.fspath(virtual)
        elif replay is not None:
            kind, path = _native.SOURCE_REPLAY, os.fspath(replay)
        else:
            kind, path = (_native.SOURCE_SYSTEM if system else _native.SOURCE_ENVIRONMENT), None
        source = _native.Source(ctypes.sizeof(_native.Source), kind, encode(path, "path"))
        handle = c_void_p()
        check(lib().vorl_context_open(byref(source), byref(handle)))
        self._handle: c_void_p | None = handle
        self._children: weakref.WeakSet[Unit] = weakref.WeakSet()
        self._lock = threading.RLock()

    def _live(self) -> c_void_p:
        if self._handle is None:
            raise closed("context")
        return self._handle

    def close(self) -> None:
        with self._lock:
            for unit in list(self._children):
                unit.close()
            if self._handle is not None:
                check(lib().vorl_context_close(self._handle))
                self._handle = None

    def list_units(self, device: str | tuple[int, int] | None = None, *, serial: str | None = None,
                   path: str | None = None, location: str | None = None) -> list[UnitInfo]:
        """The units present that match, in the order `vorl-cli list` prints them."""
        chosen = selector(device, serial, path, location)
        wanted = parse_device(device) if device is not None else default_device()
        library = lib()
        handle = c_void_p()
        with self._lock:
            check(library.vorl_list_units(self._live(), byref(chosen), byref(handle)))
        try:
            return _unit_infos(library, handle, wanted)
        finally:
            library.vorl_unit_list_free(handle)

    def open(self, device: str | tuple[int, int] | None = None, *, serial: str | None = None,
             path: str | None = None, location: str | None = None) -> Unit:
        """The one unit that matches: NotFoundError when none does,
        AmbiguousError when several do."""
        return self._open_unit(selector(device, serial, path, location), owns_context=False)

    def _open_unit(self, chosen: _native.Selector, owns_context: bool) -> Unit:
        handle = c_void_p()
        with self._lock:
            check(lib().vorl_unit_open(self._live(), byref(chosen), byref(handle)))
        unit = Unit(self, handle, on_close=self._children.discard, owns_context=owns_context)
        self._children.add(unit)
        return unit

    def doctor(self, device: str | tuple[int, int] | None = None, *, serial: str | None = None,
               path: str | None = None, location: str | None = None) -> DoctorReport:
        """Runs the doctor's checks on the selected units (every unit under the ID without a selector)."""
        chosen = selector(device, serial, path, location)
        library = lib()
        handle = c_void_p()
        def run() -> None:
            with self._lock:
                check(library.vorl_doctor(self._live(), byref(chosen), byref(handle)))

        # A unit's checks wait up to a second for its telemetry.
        interruptible(run)
        try:
            return DoctorReport(_checks(library, handle))
        finally:
            library.vorl_diagnosis_free(handle)


def _unit_infos(library: ctypes.CDLL, handle: c_void_p, wanted: tuple[int, int]) -> list[UnitInfo]:
    """The units of a list the library made; `other_id` for those not under `wanted`."""
    count = c_size_t()
    check(library.vorl_unit_list_count(handle, byref(count)))
    units = []
    for index in range(count.value):
        vendor, product = c_uint16(), c_uint16()
        check(library.vorl_unit_list_id(handle, index, byref(vendor), byref(product)))
        def text(which: int) -> str:
            return copied_text(library.vorl_unit_list_text, handle, index, which)
        units.append(UnitInfo(
            id=f"{vendor.value:04x}:{product.value:04x}", serial=text(_native.TEXT_SERIAL),
            product=text(_native.TEXT_PRODUCT), manufacturer=text(_native.TEXT_MANUFACTURER),
            telemetry_path=text(_native.TEXT_TELEMETRY_PATH) or None,
            command_path=text(_native.TEXT_COMMAND_PATH) or None, other_id=(vendor.value, product.value) != wanted,
            location=text(_native.TEXT_LOCATION) or None, vendor_id=vendor.value, product_id=product.value))
    return units


_OUTCOMES: dict[int, Literal["passed", "failed", "skipped"]] = {
    _native.CHECK_PASSED: "passed", _native.CHECK_FAILED: "failed", _native.CHECK_SKIPPED: "skipped"}


def _checks(library: ctypes.CDLL, handle: c_void_p) -> tuple[Check, ...]:
    """The checks of a diagnosis the library made."""
    count = c_size_t()
    check(library.vorl_diagnosis_count(handle, byref(count)))
    checks = []
    for index in range(count.value):
        unit, result = c_int32(), c_int32()
        check(library.vorl_diagnosis_check(handle, index, byref(unit), byref(result)))
        def text(which: int) -> str:
            return copied_text(library.vorl_diagnosis_text, handle, index, which)
        checks.append(Check(check=text(_native.CHECK_KEY), title=text(_native.CHECK_TITLE),
                            result=_OUTCOMES[result.value], finding=text(_native.CHECK_FINDING),
                            fix=text(_native.CHECK_FIX) or None, serial=text(_native.CHECK_SERIAL), unit=unit.value))
    return tuple(checks)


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
        return context._open_unit(selector(device, serial, path, location), owns_context=True)
    except BaseException:
        context.close()
        raise


def doctor(device: str | tuple[int, int] | None = None, *, serial: str | None = None, path: str | None = None,
           location: str | None = None) -> DoctorReport:
    """The doctor's checks (`vorl-cli doctor`), from the environment's source."""
    with Context() as context:
        return context.doctor(device, serial=serial, path=path, location=location)
