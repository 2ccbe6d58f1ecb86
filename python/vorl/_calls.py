"""Calling libvorl: a failed call's status as the exception for it, with
the failure's facts, and the texts the library copies into buffers of ours."""
from __future__ import annotations

import ctypes
from collections.abc import Callable
from ctypes import byref, c_size_t, c_uint8
from typing import Any

from . import _native, errors
from ._data import decode_tlvs
from ._native import lib
from .errors import Facts, VorlError

from ._native import (ENTRIES_EXPECTED, ENTRIES_REPORTED, FACT_FIELD, FACT_LOCATION, FACT_OPERATION,
                      FACT_OTHER_ID, FACT_SERIAL, FACT_SERIAL_PRESENT)

HINTS = {_native.HINT_CHOOSE_AMONG_SERIALS: "choose_among_serials",
         _native.HINT_ALLOW_DUPLICATE_SERIAL: "allow_duplicate_serial",
         _native.HINT_UNIT_UNDER_OTHER_ID: "unit_under_other_id"}


def last_error() -> str:
    """The calling thread's sentence for its last failed call of the library."""
    library = lib()
    needed = c_size_t(0)
    buffer = ctypes.create_string_buffer(256)
    if library.vorl_last_error(buffer, len(buffer), byref(needed)) == errors.E_BUFFER_TOO_SMALL:
        buffer = ctypes.create_string_buffer(needed.value)
        library.vorl_last_error(buffer, len(buffer), None)
    return buffer.value.decode("utf-8", "replace")


def _fact_text(which: int, index: int = 0) -> str | None:
    """A text of the last failure; None past the end of a list."""
    library = lib()
    needed = c_size_t(0)
    buffer = ctypes.create_string_buffer(128)
    status = library.vorl_last_error_text(which, index, buffer, len(buffer), byref(needed))
    if status == errors.E_BUFFER_TOO_SMALL:
        buffer = ctypes.create_string_buffer(needed.value)
        status = library.vorl_last_error_text(which, index, buffer, len(buffer), byref(needed))
    if status != errors.OK:
        return None
    return buffer.value.decode("utf-8", "replace")


def _fact_list(which: int, count: int) -> tuple[str, ...]:
    return tuple(text for text in (_fact_text(which, i) for i in range(count)) if text is not None)


def _entries(which: int) -> tuple:
    library = lib()
    needed = c_size_t(0)
    library.vorl_last_error_entries(which, None, 0, byref(needed))
    buffer = (c_uint8 * needed.value)()
    if library.vorl_last_error_entries(which, buffer, len(buffer), byref(needed)) != errors.OK:
        return ()
    return decode_tlvs(bytes(buffer))


def last_facts(status: int) -> Facts:
    """The facts of the calling thread's last failure."""
    record = _native.Failure(ctypes.sizeof(_native.Failure))
    if lib().vorl_last_error_facts(byref(record)) != errors.OK or record.status != status:
        return errors.NO_FACTS
    expected = _entries(ENTRIES_EXPECTED)
    reported = _entries(ENTRIES_REPORTED)
    return Facts(
        operation=_fact_text(FACT_OPERATION) or None, serial=_fact_text(FACT_SERIAL) or "",
        location=_fact_text(FACT_LOCATION) or "", serials=_fact_list(FACT_SERIAL_PRESENT, record.serials_present),
        other_ids=_fact_list(FACT_OTHER_ID, record.other_ids), matching=record.matching, received=record.received,
        wanted=record.wanted or None, waited=record.waited_ms / 1000,
        nack_code=None if record.nack_code < 0 else record.nack_code, field=_fact_text(FACT_FIELD) or None,
        field_size=record.field_size, field_limit=record.field_limit, expected=expected,
        reported=reported if (reported or status == errors.E_VERIFICATION) else None,
        hint=HINTS.get(record.hint))


def _advice(facts: Facts) -> str:
    """What might help, in this package's terms."""
    if facts.hint == "choose_among_serials":
        return "; choose one with serial=, path= or location="
    if facts.hint == "allow_duplicate_serial":
        return "; pass allow_duplicate_serial=True to set it anyway"
    if facts.hint == "unit_under_other_id" and facts.other_ids:
        return f'; open it with device="{facts.other_ids[0]}"'
    return ""


def error_for(status: int, message: str | None = None) -> VorlError:
    """The exception for a status code, with the thread's last failure (its
    sentence, or `message`, and its facts)."""
    library = lib()
    name = library.vorl_status_name(status).decode()
    facts = last_facts(status)
    text = message if message is not None else last_error() + _advice(facts)
    if not text:
        text = library.vorl_status_message(status).decode("utf-8", "replace")
    return errors.CLASSES.get(status, VorlError)(text, status, name, facts)


def check(status: int) -> None:
    """Raises the exception for a failed call's status."""
    if status != errors.OK:
        raise error_for(status)


def closed(what: str) -> VorlError:
    """The failure of a call on a context, unit or stream closed before."""
    return VorlError(f"{what} is closed", errors.E_BAD_HANDLE, "VORL_E_BAD_HANDLE")


def copied_text(function: Callable[..., int], *args: Any) -> str:
    """A text the library copies into a buffer of ours (see vorl.h)."""
    needed = c_size_t(0)
    buffer = ctypes.create_string_buffer(128)
    status = function(*args, buffer, len(buffer), byref(needed))
    if status == errors.E_BUFFER_TOO_SMALL:
        buffer = ctypes.create_string_buffer(needed.value)
        status = function(*args, buffer, len(buffer), byref(needed))
    check(status)
    return buffer.value.decode("utf-8", "replace")


def api_version() -> int:
    return int(lib().vorl_api_version())


def library_version() -> str:
    return str(lib().vorl_version().decode())
