"""pytest fixtures for VORL units: `vorl_bench`, a bench of virtual units in
a temporary folder, and `vorl_unit`, a real unit.

Loaded by the `pytest11` entry point when the package is installed, or with
`pytest -p vorl.pytest_plugin` from a source tree.

    @pytest.mark.vorl_bench(units=3, faults={2: "underflow:5"})
    def test_underflows_are_seen(vorl_bench):
        snapshots = list(vorl_bench.units[1].telemetry(count=20))
        assert snapshots[-1].dac_underflow_count == 4

The bench takes its settings from the marker or from indirect
parametrization (`@pytest.mark.parametrize("vorl_bench", [{"units": 2}],
indirect=True)`): `units` (1..16), `faults` (unit number, from 1, to a fault
of the virtual device such as "underflow:5" or "silent"; the virtual device
injects one fault, on one unit or, with `fault=`, on every unit), `rate`
(reports per second, 0 as fast as read), `restart_ms` and `limit`. While the
test runs VORL_VIRTUAL_DEVICE names the bench's folder, so vorl.open(),
vorl.list_units() and vorl-cli run from the test see the same units.
"""
from __future__ import annotations

import os
from collections.abc import Iterator, Mapping
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import pytest

import vorl

_SETTINGS = ("units", "faults", "fault", "rate", "restart_ms", "limit")


@dataclass
class Bench:
    """A bench of virtual units: the folder that holds their state, the
    context opened on it, and the units open in the order `vorl-cli list`
    shows them (units[0] is unit 1)."""
    folder: Path
    context: vorl.Context
    units: list[vorl.Unit]
    infos: list[vorl.UnitInfo]
    environment: dict[str, str] = field(default_factory=dict)

    def unit_folder(self, number: int) -> Path:
        """The state folder of unit `number` (1 is the bench's folder itself)."""
        return self.folder if number == 1 else self.folder / f"unit{number}"

    def env(self) -> dict[str, str]:
        """The process environment with this bench's settings, for running vorl-cli on it."""
        return {**os.environ, **self.environment}


def _settings(request: pytest.FixtureRequest) -> dict[str, Any]:
    settings: dict[str, Any] = {}
    marker = request.node.get_closest_marker("vorl_bench")
    if marker is not None:
        if marker.args:
            settings["units"] = marker.args[0]
        settings.update(marker.kwargs)
    param = getattr(request, "param", None)
    if isinstance(param, int):
        settings["units"] = param
    elif isinstance(param, Mapping):
        settings.update(param)
    unknown = set(settings) - set(_SETTINGS)
    if unknown:
        raise pytest.UsageError(f"vorl_bench: unknown settings {sorted(unknown)}; known are {list(_SETTINGS)}")
    return settings


def _environment(folder: Path, settings: Mapping[str, Any]) -> dict[str, str]:
    units = int(settings.get("units", 1))
    if not 1 <= units <= 16:
        raise pytest.UsageError(f"vorl_bench: units={units}, the virtual bench holds 1..16")
    env = {"VORL_VIRTUAL_DEVICE": str(folder), "VORL_VIRTUAL_UNITS": str(units)}
    faults = dict(settings.get("faults") or {})
    if settings.get("fault") is not None:
        if faults:
            raise pytest.UsageError("vorl_bench: give `fault` (every unit) or `faults` (one unit), not both")
        env["VORL_VIRTUAL_FAULT"] = str(settings["fault"])
    elif faults:
        if len(faults) > 1:
            raise pytest.UsageError("vorl_bench: the virtual device injects one fault, on one unit or on every unit "
                                    f"(fault=...); got faults for units {sorted(faults)}")
        [(number, fault)] = faults.items()
        if not 1 <= int(number) <= units:
            raise pytest.UsageError(f"vorl_bench: a fault for unit {number}, the bench has units 1..{units}")
        env["VORL_VIRTUAL_FAULT"] = str(fault)
        env["VORL_VIRTUAL_FAULT_UNIT"] = str(number)
    for key in ("rate", "restart_ms", "limit"):
        if settings.get(key) is not None:
            env["VORL_VIRTUAL_" + key.upper()] = str(int(settings[key]))
    return env


@pytest.fixture
def vorl_bench(request: pytest.FixtureRequest, tmp_path_factory: pytest.TempPathFactory,
               monkeypatch: pytest.MonkeyPatch) -> Iterator[Bench]:
    """A bench of virtual units in a fresh temporary folder (see the module's help)."""
    folder = tmp_path_factory.mktemp("vorl-bench")
    environment = _environment(folder, _settings(request))
    # The virtual device's settings come from the environment when a context
    # opens; other VORL_VIRTUAL_* of the caller's would change the bench.
    for name in list(os.environ):
        if name.startswith("VORL_VIRTUAL_"):
            monkeypatch.delenv(name)
    for name, value in environment.items():
        monkeypatch.setenv(name, value)
    context = vorl.Context(virtual=folder)
    try:
        infos = context.list_units()
        units = [context.open(location=info.location) if info.location else context.open(path=info.telemetry_path)
                 for info in infos]
        yield Bench(folder, context, units, infos, environment)
    finally:
        context.close()


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("vorl", "VORL units")
    group.addoption("--vorl-serial", metavar="SERIAL", help="the real unit for vorl_unit, by its serial")
    group.addoption("--vorl-location", metavar="LOCATION", help="the real unit for vorl_unit, by where it is plugged in")
    group.addoption("--vorl-device", metavar="VVVV:PPPP", help="the ID to look for real units under (default 1209:7c4f)")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "vorl_bench(units=1, faults=None, fault=None, rate=None, restart_ms=None, limit=None): "
                   "the virtual bench the vorl_bench fixture makes")


@pytest.fixture
def vorl_unit(request: pytest.FixtureRequest) -> Iterator[vorl.Unit]:
    """A real unit on this machine: the one --vorl-serial or --vorl-location
    names, or without them the only one present. Skips the test when there is
    none (or several and no choice)."""
    serial = request.config.getoption("--vorl-serial")
    location = request.config.getoption("--vorl-location")
    device = request.config.getoption("--vorl-device")
    try:
        context = vorl.Context(system=True)
    except vorl.VorlError as e:
        pytest.skip(f"no access to the machine's units: {e}")
    try:
        if serial is None and location is None:
            present = context.list_units(device)
            if len(present) != 1:
                pytest.skip("no VORL unit present" if not present else
                            f"{len(present)} VORL units present: choose one with --vorl-serial or --vorl-location")
        try:
            unit = context.open(device, serial=serial, location=location)
        except (vorl.NotFoundError, vorl.PermissionDeniedError) as e:
            pytest.skip(f"the VORL unit is not available: {e}")
        with unit:
            yield unit
    finally:
        context.close()
