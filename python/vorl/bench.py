"""The bench file: the units of one host by name, in the grammar vorl-cli
reads (--bench), so that a test run and the tool agree on what a bench is.

    name = "bench-3"
    [[unit]]
    name = "left"
    serial = "00112233445566778899AABBCCDDEEFF"
    [[unit]]
    name = "right"
    location = "1-2.3"
    labels = { slot = "B" }

A unit is known by its location when the file gives one, else by its serial
number."""
from __future__ import annotations

import os
import re
import tomllib
from dataclasses import dataclass, field

MAX_BENCH_FILE_BYTES = 1 << 20

_BENCH_KEYS = ("name", "unit")
_UNIT_KEYS = ("name", "serial", "location", "product", "firmware", "labels")
_TEXT_KEYS = ("serial", "location", "product", "firmware")


class BenchFileError(ValueError):
    """A bench file that cannot be used: `file`, `line` (0 for the file as a
    whole) and `reason`."""

    def __init__(self, file: str, line: int, reason: str):
        where = f"{file}:{line}" if line else file
        super().__init__(f"bench file {where}: {reason}")
        self.file, self.line, self.reason = file, line, reason


@dataclass(frozen=True)
class BenchUnit:
    name: str
    serial: str | None = None
    location: str | None = None
    product: str | None = None
    firmware: str | None = None
    labels: dict[str, str] = field(default_factory=dict)
    line: int = 0

    def is_unit(self, serial: str, location: str) -> bool:
        """Whether a unit present with this serial number and location is this one."""
        if self.location is not None:
            return self.location == location
        return self.serial is not None and self.serial == serial


@dataclass(frozen=True)
class Bench:
    name: str
    units: tuple[BenchUnit, ...] = ()

    def unit_named(self, name: str) -> BenchUnit | None:
        return next((u for u in self.units if u.name == name), None)

    def unit_for(self, serial: str, location: str) -> BenchUnit | None:
        """The bench's unit a unit present is: the one at its location, else
        one without a location with its serial number."""
        placed = next((u for u in self.units if u.location is not None and u.location == location), None)
        return placed or next((u for u in self.units if u.is_unit(serial, location)), None)


class _Lines:
    """Where the tables and keys of a file are: tomllib gives values only."""

    _KEY = re.compile(r'^\s*("(?:[^"\\]|\\.)*"|[A-Za-z0-9_-]+)\s*=')

    def __init__(self, text: str):
        self.headers: list[int] = []  # the line of each [[unit]]
        self.keys: dict[tuple[int, str], int] = {}  # (section, key) -> line; section -1 is the top
        section = -1
        for number, line in enumerate(text.splitlines(), start=1):
            if re.match(r"^\s*\[\[\s*unit\s*\]\]", line):
                self.headers.append(number)
                section = len(self.headers) - 1
                continue
            match = self._KEY.match(line)
            if match:
                self.keys.setdefault((section, match.group(1).strip('"')), number)

    def unit(self, index: int) -> int:
        return self.headers[index] if index < len(self.headers) else 0

    def key(self, section: int, key: str) -> int:
        return self.keys.get((section, key)) or (self.unit(section) if section >= 0 else 1)


def _has_control(text: str) -> bool:
    return any(ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 for c in text)


class _Reader:
    def __init__(self, file: str, text: str):
        self.file, self.lines = file, _Lines(text)

    def refuse(self, line: int, reason: str) -> BenchFileError:
        return BenchFileError(self.file, line, reason)

    def only_known(self, table: dict, known, section: int, where: str) -> None:
        for key in sorted(table):
            if key not in known:
                raise self.refuse(self.lines.key(section, key), f"unknown key '{key}' {where}")

    def text(self, table: dict, key: str, line: int) -> str | None:
        if key not in table:
            return None
        value = table[key]
        if not isinstance(value, str):
            raise self.refuse(line, f"'{key}' must be a string")
        if not value:
            raise self.refuse(line, f"'{key}' must not be empty")
        if _has_control(value):
            raise self.refuse(line, f"'{key}' holds a control character")
        return value

    def unit(self, index: int, table) -> BenchUnit:
        start = self.lines.unit(index)
        if not isinstance(table, dict):
            raise self.refuse(start, "each [[unit]] must be a table")
        self.only_known(table, _UNIT_KEYS, index, "in [[unit]]")
        name = self.text(table, "name", self.lines.key(index, "name"))
        if name is None:
            raise self.refuse(start, "a unit needs a 'name'")
        texts = {key: self.text(table, key, self.lines.key(index, key)) for key in _TEXT_KEYS}
        if texts["serial"] is None and texts["location"] is None:
            raise self.refuse(start, f"unit '{name}' needs a 'serial' or a 'location'")
        labels = table.get("labels", {})
        labels_line = self.lines.key(index, "labels")
        if not isinstance(labels, dict):
            raise self.refuse(labels_line, "'labels' must be a table of strings")
        checked = {key: self.text(labels, key, labels_line) for key in sorted(labels)}
        return BenchUnit(name=name, labels=checked, line=start, **texts)

    def bench(self, root: dict) -> Bench:
        self.only_known(root, _BENCH_KEYS, -1, "at the top")
        name = self.text(root, "name", self.lines.key(-1, "name"))
        if name is None:
            raise self.refuse(1, "the bench needs a 'name'")
        listed = root.get("unit", [])
        if not isinstance(listed, list):
            raise self.refuse(self.lines.key(-1, "unit"), "'unit' must be an array of tables ([[unit]])")
        units: list[BenchUnit] = []
        for index, table in enumerate(listed):
            unit = self.unit(index, table)
            self.not_repeated(units, unit)
            units.append(unit)
        return Bench(name=name, units=tuple(units))

    def not_repeated(self, earlier_units: list[BenchUnit], unit: BenchUnit) -> None:
        for earlier in earlier_units:
            if earlier.name == unit.name:
                raise self.refuse(unit.line,
                                  f"a second unit named '{unit.name}' (the first is on line {earlier.line})")
            if unit.location is not None and earlier.location == unit.location:
                raise self.refuse(unit.line, f"unit '{unit.name}' is at location '{unit.location}' as unit "
                                             f"'{earlier.name}' is (line {earlier.line})")


def parse_bench(text: str, file: str = "<bench>") -> Bench:
    """The bench a file's text describes; BenchFileError names the line of what it refuses."""
    try:
        root = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        # Python 3.11's error has no line attribute; its message ends with one.
        found = re.search(r"at line (\d+)", str(error))
        raise BenchFileError(file, int(found.group(1)) if found else 0, str(error)) from None
    return _Reader(file, text).bench(root)


def read_bench(path: str | os.PathLike) -> Bench:
    file = os.fspath(path)
    try:
        with open(file, "rb") as f:
            data = f.read(MAX_BENCH_FILE_BYTES + 1)
    except OSError as error:
        raise BenchFileError(file, 0, f"cannot be read ({error.strerror})") from None
    if len(data) > MAX_BENCH_FILE_BYTES:
        raise BenchFileError(file, 0, f"is larger than {MAX_BENCH_FILE_BYTES} bytes")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise BenchFileError(file, 0, f"is not UTF-8 ({error.reason})") from None
    return parse_bench(text, file)
