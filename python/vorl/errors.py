"""The exceptions: one class per kind of failure (a status code of libvorl),
each also derived from the built-in exception a caller would catch for it,
with the failure's facts as attributes."""
from __future__ import annotations

from dataclasses import dataclass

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


@dataclass(frozen=True)
class Facts:
    """What a failure of an operation concerns, as libvorl records it.

    `operation` is its key ("read_config", "await_config", "search", ...);
    `serial` and `location` name the unit ("" when unknown); `serials` are
    those of the units present (for a unit not found or several found),
    `other_ids` the IDs a matching unit is present under; `received` and
    `wanted` count a stream's reports; `waited` is in seconds; `nack_code`
    is the unit's refusal code; `field` is the config() parameter refused,
    with its `field_size` and `field_limit`; `expected` and `reported` the
    configuration entries (vorl.Tlv) of a restart that did not come back as
    planned (`reported` None when the unit never answered); `hint` what
    might help ("choose_among_serials", "allow_duplicate_serial",
    "unit_under_other_id" or None)."""

    operation: str | None = None
    serial: str = ""
    location: str = ""
    serials: tuple[str, ...] = ()
    other_ids: tuple[str, ...] = ()
    matching: int = 0
    received: int = 0
    wanted: int | None = None
    waited: float = 0.0
    nack_code: int | None = None
    field: str | None = None
    field_size: int = 0
    field_limit: int = 0
    expected: tuple = ()
    reported: tuple | None = None
    hint: str | None = None


NO_FACTS = Facts()


class VorlError(Exception):
    """A failed call of libvorl. `status` is its code (negative), `name` the
    code's name ("VORL_E_NOT_FOUND"), both the class's own unless given;
    the message is the package's sentence for the failure. The facts of the
    failure (see Facts) are attributes: error.serial, error.received, ..."""

    status: int = E_INTERNAL
    name: str = "VORL_E_INTERNAL"

    def __init__(self, message: str, status: int | None = None, name: str | None = None,
                 facts: Facts = NO_FACTS) -> None:
        super().__init__(message)
        if status is not None:
            self.status = status
        if name is not None:
            self.name = name
        self.facts = facts

    def __getattr__(self, attribute: str):  # the facts, as attributes of the error
        if attribute != "facts" and attribute in Facts.__dataclass_fields__:
            return getattr(self.facts, attribute)
        raise AttributeError(attribute)


class NotFoundError(VorlError, LookupError):
    """No unit matches."""
    status, name = E_NOT_FOUND, "VORL_E_NOT_FOUND"


class AmbiguousError(VorlError, LookupError):
    """Several units match where one is needed: choose by serial, path or location."""
    status, name = E_AMBIGUOUS, "VORL_E_AMBIGUOUS"


class PermissionDeniedError(VorlError, PermissionError):
    """The system refused access to the unit."""
    status, name = E_PERMISSION, "VORL_E_PERMISSION"


class DeviceTimeoutError(VorlError, TimeoutError):
    """The unit did not answer in time, did not come back in time after a
    restart, or no telemetry came."""
    status, name = E_TIMEOUT, "VORL_E_TIMEOUT"


class DisconnectedError(VorlError, ConnectionError):
    """The unit went away."""
    status, name = E_DISCONNECTED, "VORL_E_DISCONNECTED"


class RejectedError(VorlError):
    """The unit refused the request."""
    status, name = E_REJECTED, "VORL_E_REJECTED"


class ProtocolError(VorlError):
    """The unit's answer cannot be understood."""
    status, name = E_PROTOCOL, "VORL_E_PROTOCOL"


class VerificationError(VorlError):
    """After its restart the unit does not hold what was written
    (`expected` and `reported` say what differs)."""
    status, name = E_VERIFICATION, "VORL_E_VERIFICATION"


class InvalidConfigError(VorlError, ValueError):
    """A configuration change that would be refused or is unsafe."""
    status, name = E_INVALID_CONFIG, "VORL_E_INVALID_CONFIG"


class EndOfStreamError(VorlError):
    """The telemetry stream ended: a replay's end or a silence."""
    status, name = E_END_OF_STREAM, "VORL_E_END_OF_STREAM"


class CancelledError(VorlError):
    """The call was cancelled (a stream's cancel, an interrupted wait)."""
    status, name = E_CANCELLED, "VORL_E_CANCELLED"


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
