"""The C library underneath: found, checked and its functions declared once.

Loaded on first use, not at import, so that importing the package (pytest
does when it loads the plugin) works even where the library is missing; the
first call then says what is wrong.
"""
from __future__ import annotations

import ctypes
import os
import sys
import threading
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char, c_char_p, c_float, c_int32, c_int64, c_size_t,
                    c_uint8, c_uint16, c_uint32, c_uint64, c_void_p)

# The API version this package was written for (VORL_API_VERSION of vorl.h).
API_VERSION = 2

# The constants of vorl.h, each named as there without its VORL_ (the status
# codes are in errors.py); tests/test_layout.py holds them to the header.
SOURCE_ENVIRONMENT, SOURCE_SYSTEM, SOURCE_VIRTUAL, SOURCE_REPLAY = 0, 1, 2, 3
TEXT_SERIAL, TEXT_PRODUCT, TEXT_MANUFACTURER, TEXT_LOCATION, TEXT_TELEMETRY_PATH, TEXT_COMMAND_PATH = range(6)
STATE_STOPPED, STATE_ARMED, STATE_PREFILL, STATE_RUNNING, STATE_LOW_DATA, STATE_NO_DATA, STATE_STOPPING = range(7)
PHASE_VERIFYING, PHASE_LEAVING, PHASE_RETURNING = 0, 1, 2
CONFIG_ALLOW_DUPLICATE_SERIAL = 1
STREAM_MAX_CAPACITY = 1 << 24
CHECK_PASSED, CHECK_FAILED, CHECK_SKIPPED = 0, 1, 2
CHECK_KEY, CHECK_TITLE, CHECK_FINDING, CHECK_FIX, CHECK_SERIAL = range(5)

SONAME = "libvorl.so.0"
WINDOWS_DLL = "vorl.dll"


class Source(Structure):
    _fields_ = [("struct_size", c_uint32), ("kind", c_int32), ("path", c_char_p)]


class Selector(Structure):
    _fields_ = [("struct_size", c_uint32), ("vendor_id", c_uint16), ("product_id", c_uint16),
                ("serial", c_char_p), ("path", c_char_p), ("location", c_char_p)]


# One telemetry record (vorl_snapshot), declared once: its fields in order
# with their struct codes. The ctypes structure, the struct format and the
# numpy dtype (_records.py) are made from it, all in native byte order, the
# order the library writes them in.
SNAPSHOT_FIELDS = (("state", "I"), ("average_buffer_fill", "I"), ("frame_count", "I"),
                   ("dac_underflow_count", "I"), ("usb_underflow_count", "I"), ("dac_overflow_count", "I"),
                   ("cur_rate", "I"), ("fb_rate_estimate", "f"), ("received_ns", "q"))
_CTYPES = {"I": c_uint32, "f": c_float, "q": c_int64}


class Snapshot(Structure):
    _fields_ = [(name, _CTYPES[code]) for name, code in SNAPSHOT_FIELDS]


# Standard sizes and no padding: the fields are laid out as the header's are.
SNAPSHOT_FORMAT = "=" + "".join(code for _, code in SNAPSHOT_FIELDS)


class Hardware(Structure):
    _fields_ = [("struct_size", c_uint32), ("uuid", c_uint8 * 16), ("dac", c_char * 33), ("firmware", c_char * 129)]


class ConfigChange(Structure):
    _fields_ = [("struct_size", c_uint32), ("flags", c_uint32), ("vendor_id", c_uint16), ("product_id", c_uint16),
                ("manufacturer", c_char_p), ("product", c_char_p), ("serial", c_char_p)]


class StreamStats(Structure):
    _fields_ = [("struct_size", c_uint32), ("received", c_uint64), ("dropped", c_uint64), ("unusable", c_uint64),
                ("buffered", c_uint64)]


# vorl_failure.hint: what a caller might do about the failure.
HINT_NONE = 0
HINT_CHOOSE_AMONG_SERIALS = 1
HINT_ALLOW_DUPLICATE_SERIAL = 2
HINT_UNIT_UNDER_OTHER_ID = 3
# The texts of vorl_last_error_text.
FACT_OPERATION = 0
FACT_SERIAL = 1
FACT_LOCATION = 2
FACT_SERIAL_PRESENT = 3
FACT_OTHER_ID = 4
FACT_FIELD = 5
FACT_KIND = 6
# The entries of vorl_last_error_entries.
ENTRIES_EXPECTED = 0
ENTRIES_REPORTED = 1

# vorl_stream_options.flags: a report that cannot be decoded ends the stream.
STREAM_END_ON_UNUSABLE = 1
# vorl_stream_ending.reason: why a stream ended.
END_NONE = 0
END_CANCELLED = 1
END_SILENCE = 2
END_DISCONNECTED = 3
END_FAILED = 4
END_UNUSABLE = 5
END_RECORDING = 6


class StreamOptions(Structure):
    _fields_ = [("struct_size", c_uint32), ("capacity", c_uint32), ("silence_ms", c_uint32), ("flags", c_uint32)]


class StreamEnding(Structure):
    _fields_ = [("struct_size", c_uint32), ("reason", c_int32), ("status", c_int32), ("waited_ms", c_uint32),
                ("reports", c_uint64), ("unusable", c_uint64), ("decoded", c_int32)]
class Failure(Structure):
    _fields_ = [("struct_size", c_uint32), ("status", c_int32), ("hint", c_int32), ("nack_code", c_int32),
                ("waited_ms", c_uint32), ("received", c_uint64), ("wanted", c_uint64),
                ("serials_present", c_uint32), ("other_ids", c_uint32), ("matching", c_uint32),
                ("field_size", c_uint32), ("field_limit", c_uint32)]


PROGRESS = CFUNCTYPE(c_int32, c_void_p, c_int32, c_uint32)

_p = POINTER
_HANDLE_OUT = POINTER(c_void_p)  # an out-parameter for a handle

# name: (restype, argtypes)
_PROTOTYPES = {
    "vorl_api_version": (c_uint32, []),
    "vorl_version": (c_char_p, []),
    "vorl_status_name": (c_char_p, [c_int32]),
    "vorl_status_message": (c_char_p, [c_int32]),
    "vorl_last_error": (c_int32, [c_char_p, c_size_t, _p(c_size_t)]),
    "vorl_last_error_facts": (c_int32, [_p(Failure)]),
    "vorl_last_error_text": (c_int32, [c_int32, c_size_t, c_char_p, c_size_t, _p(c_size_t)]),
    "vorl_last_error_entries": (c_int32, [c_int32, _p(c_uint8), c_size_t, _p(c_size_t)]),
    "vorl_context_open": (c_int32, [_p(Source), _HANDLE_OUT]),
    "vorl_context_close": (c_int32, [c_void_p]),
    "vorl_device_id_parse": (c_int32, [c_char_p, _p(c_uint16), _p(c_uint16)]),
    "vorl_list_units": (c_int32, [c_void_p, _p(Selector), _HANDLE_OUT]),
    "vorl_unit_list_count": (c_int32, [c_void_p, _p(c_size_t)]),
    "vorl_unit_list_id": (c_int32, [c_void_p, c_size_t, _p(c_uint16), _p(c_uint16)]),
    "vorl_unit_list_text": (c_int32, [c_void_p, c_size_t, c_int32, c_char_p, c_size_t, _p(c_size_t)]),
    "vorl_unit_list_free": (None, [c_void_p]),
    "vorl_unit_open": (c_int32, [c_void_p, _p(Selector), _HANDLE_OUT]),
    "vorl_unit_close": (None, [c_void_p]),
    "vorl_unit_id": (c_int32, [c_void_p, _p(c_uint16), _p(c_uint16)]),
    "vorl_unit_text": (c_int32, [c_void_p, c_int32, c_char_p, c_size_t, _p(c_size_t)]),
    "vorl_state_name": (c_char_p, [c_uint32]),
    "vorl_unit_status": (c_int32, [c_void_p, c_uint32, _p(Snapshot)]),
    "vorl_unit_config": (c_int32, [c_void_p, _p(c_uint8), c_size_t, _p(c_size_t), _p(c_uint8)]),
    "vorl_unit_hardware": (c_int32, [c_void_p, _p(Hardware)]),
    "vorl_unit_configure": (c_int32, [c_void_p, _p(ConfigChange), PROGRESS, c_void_p, _p(c_uint8)]),
    "vorl_unit_reset_config": (c_int32, [c_void_p, PROGRESS, c_void_p, _p(c_uint8)]),
    "vorl_unit_reboot": (c_int32, [c_void_p, c_int32, c_int32, PROGRESS, c_void_p]),
    "vorl_stream_open": (c_int32, [c_void_p, c_uint32, _HANDLE_OUT]),
    "vorl_stream_open_with": (c_int32, [c_void_p, _p(StreamOptions), _HANDLE_OUT]),
    "vorl_stream_ending_get": (c_int32, [c_void_p, _p(StreamEnding)]),
    "vorl_stream_read": (c_int32, [c_void_p, c_void_p, c_size_t, c_size_t, c_int32, _p(c_size_t)]),
    "vorl_stream_stats_get": (c_int32, [c_void_p, _p(StreamStats)]),
    "vorl_stream_cancel": (c_int32, [c_void_p]),
    "vorl_stream_close": (None, [c_void_p]),
    "vorl_doctor": (c_int32, [c_void_p, _p(Selector), _HANDLE_OUT]),
    "vorl_diagnosis_count": (c_int32, [c_void_p, _p(c_size_t)]),
    "vorl_diagnosis_check": (c_int32, [c_void_p, c_size_t, _p(c_int32), _p(c_int32)]),
    "vorl_diagnosis_text": (c_int32, [c_void_p, c_size_t, c_int32, c_char_p, c_size_t, _p(c_size_t)]),
    "vorl_diagnosis_free": (None, [c_void_p]),
}


class LibraryError(ImportError):
    """libvorl is missing, or older than this package."""


def _candidates() -> list[str]:
    override = os.environ.get("VORL_LIBRARY")
    if override:
        return [os.path.abspath(override)]
    if sys.platform == "win32":
        # Beside the package: the zip and the installer put the folder vorl
        # next to vorl.dll; a DLL is loaded by its absolute path, never from
        # the search path.
        here = os.path.dirname(os.path.abspath(__file__))
        return [os.path.join(folder, WINDOWS_DLL) for folder in (os.path.dirname(here), here)]
    return [SONAME]


def _load() -> ctypes.CDLL:
    errors = []
    for candidate in _candidates():
        if sys.platform == "win32" and not os.path.isfile(candidate):
            errors.append(f"{candidate}: no such file")
            continue
        try:
            library = ctypes.CDLL(candidate)
            break
        except OSError as e:
            errors.append(str(e))
    else:
        raise LibraryError("cannot load libvorl: " + "; ".join(errors))
    for name, (restype, argtypes) in _PROTOTYPES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise LibraryError(f"libvorl has no {name}: too old for this package") from None
        function.restype = restype
        function.argtypes = argtypes
    version = library.vorl_api_version()
    if version < API_VERSION:
        raise LibraryError(f"libvorl implements API version {version}; this package needs {API_VERSION} or later")
    return library


_library: ctypes.CDLL | None = None
_lock = threading.Lock()


def lib() -> ctypes.CDLL:
    global _library
    if _library is None:
        with _lock:
            if _library is None:
                _library = _load()
    return _library
