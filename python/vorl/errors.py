"""The exceptions: one class per status code of libvorl, each also derived
from the built-in exception a caller would catch for it."""
from __future__ import annotations

OK = 0
E_INVALID_ARGUMENT = -1
E_BAD_HANDLE = -2
E_BUFFER_TOO_SMALL = -3
E_VERSION = -4
E_NOT_FOUND = -5
E_AMBIGUOUS = -6
E_PERMISSION = -7
E_TIMEOUT = -8
E_DISCONNECTED = -9
E_REJECTED = -10
E_PROTOCOL = -11
E_VERIFICATION = -12
E_INVALID_CONFIG = -13
E_CANCELLED = -14
E_END_OF_STREAM = -15
E_IO = -16
E_NO_MEMORY = -17
E_INTERNAL = -18


class VorlError(Exception):
    """A failed call of libvorl. `status` is its code (negative), `name` the
    code's name ("VORL_E_NOT_FOUND"); the message is the library's text for
    the failure, the words of vorl-cli's "Error:" line."""

    def __init__(self, message: str, status: int = E_INTERNAL, name: str = "VORL_E_INTERNAL") -> None:
        super().__init__(message)
        self.status = status
        self.name = name


class NotFoundError(VorlError, LookupError):
    """No unit matches."""


class AmbiguousError(VorlError, LookupError):
    """Several units match where one is needed: choose by serial, path or location."""


class PermissionDeniedError(VorlError, PermissionError):
    """The system refused access to the unit."""


class DeviceTimeoutError(VorlError, TimeoutError):
    """The unit did not answer in time, or no telemetry came."""


class DisconnectedError(VorlError, ConnectionError):
    """The unit went away."""


class RejectedError(VorlError):
    """The unit refused the request."""


class ProtocolError(VorlError):
    """The unit's answer cannot be understood."""


class VerificationError(VorlError):
    """After its restart the unit does not hold what was written."""


class InvalidConfigError(VorlError, ValueError):
    """A configuration change that would be refused or is unsafe."""


class EndOfStreamError(VorlError):
    """The telemetry stream ended: a replay's end or a silence."""


class CancelledError(VorlError):
    """The call was cancelled (a stream's cancel, an interrupted wait)."""


CLASSES: dict[int, type[VorlError]] = {
    E_INVALID_ARGUMENT: VorlError,
    E_NOT_FOUND: NotFoundError,
    E_AMBIGUOUS: AmbiguousError,
    E_PERMISSION: PermissionDeniedError,
    E_TIMEOUT: DeviceTimeoutError,
    E_DISCONNECTED: DisconnectedError,
    E_REJECTED: RejectedError,
    E_PROTOCOL: ProtocolError,
    E_VERIFICATION: VerificationError,
    E_INVALID_CONFIG: InvalidConfigError,
    E_CANCELLED: CancelledError,
    E_END_OF_STREAM: EndOfStreamError,
}
