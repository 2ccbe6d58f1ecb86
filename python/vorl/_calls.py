"""Calling libvorl: a failed call's status as the exception for it, and the
texts the library copies into buffers of ours."""
from __future__ import annotations

import ctypes
import re
from collections.abc import Callable
from ctypes import byref, c_size_t
from typing import Any

from . import errors
from ._native import lib
from .errors import VorlError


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
