"""The values the package hands out: telemetry reports, units present, the
stored configuration, hardware information, stream figures and the
doctor's checks."""
from __future__ import annotations

import dataclasses
import datetime
import struct
from dataclasses import dataclass
from typing import Any, Literal

_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
_timedelta = datetime.timedelta

TLV_NAMES = {1: "VendorId", 2: "ProductId", 3: "ManufString", 4: "ProductString", 5: "SerialString"}
_NUMBER_TAGS = (1, 2)
_TEXT_TAGS = (3, 4, 5)


@dataclass(frozen=True, slots=True)
class Snapshot:
    """One telemetry report; the fields are the JSON keys of vorl-cli's
    telemetry output, and `received_ns` the time the host received it in ns
    since 1970 UTC; a replayed report's is the time it was recorded, in ns
    since the recording started (a recording holds no calendar time: its
    start counts as 1970-01-01 00:00 UTC). `received` gives it as a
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
        """When the host received the report, in UTC, to the microsecond (as the tool prints its timestamps)."""
        return _EPOCH + _timedelta(microseconds=self.received_ns // 1000)

    def as_json(self) -> dict[str, Any]:
        """The object vorl-cli's JSON output holds for this report (without `time`)."""
        return {name: getattr(self, name) for name in _SNAPSHOT_JSON}


_SNAPSHOT_JSON = tuple(field.name for field in dataclasses.fields(Snapshot) if field.name != "received_ns")


@dataclass(frozen=True, slots=True)
class UnitInfo:
    """A unit present, as the tool's JSON listing shows it."""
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


def decode_tlvs(data: bytes) -> tuple[Tlv, ...]:
    """The entries of a stored configuration as the library hands it out:
    tag and length (two bytes each, little-endian), then the value."""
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
