"""VORL units from Python: the operations of vorl-cli over libvorl.

    import vorl
    for info in vorl.list_units():
        print(info.serial, info.location)
    with vorl.open(serial="B3") as unit:
        print(unit.status().state)
        for snapshot in unit.telemetry(count=1000):
            ...

The module-level functions take their units from the environment as the
tool does (VORL_VIRTUAL_DEVICE when set, else the machine's HID devices);
vorl.Context(virtual=folder), Context(replay=file) and Context(system=True)
choose the source explicitly and have the same methods.
"""
from ._calls import api_version, library_version
from ._context import Context, doctor, list_units, open
from ._data import Check, Config, DoctorReport, Hardware, Snapshot, StreamStats, Tlv, UnitInfo
from ._stream import Stream, StreamEnding
from ._unit import Unit
from ._native import API_VERSION, LibraryError
from .errors import (AmbiguousError, CancelledError, DeviceTimeoutError, DisconnectedError, EndOfStreamError,
                     InvalidConfigError, NotFoundError, PermissionDeniedError, ProtocolError, RejectedError,
                     VerificationError, VorlError)

__all__ = [
    "API_VERSION", "AmbiguousError", "CancelledError", "Check", "Config", "Context", "DeviceTimeoutError",
    "DisconnectedError", "DoctorReport", "EndOfStreamError", "Hardware", "InvalidConfigError", "LibraryError",
    "NotFoundError", "PermissionDeniedError", "ProtocolError", "RejectedError", "Snapshot", "Stream",
    "StreamEnding", "StreamStats", "Tlv", "Unit", "UnitInfo", "VerificationError", "VorlError", "api_version",
    "doctor", "library_version", "list_units", "open",
]
