"""The bench fixture's settings: what reaches the virtual device's
environment, and the settings it cannot honour, refused before any unit is
made."""
from pathlib import Path

import pytest

from vorl.pytest_plugin import _environment

FOLDER = Path("/bench")
BASE = {"VORL_VIRTUAL_DEVICE": "/bench"}

CASES = [
    ({}, {**BASE, "VORL_VIRTUAL_UNITS": "1"}),
    ({"units": 3, "faults": {2: "underflow:5"}, "rate": 0},
     {**BASE, "VORL_VIRTUAL_UNITS": "3", "VORL_VIRTUAL_FAULT": "underflow:5", "VORL_VIRTUAL_FAULT_UNIT": "2",
      "VORL_VIRTUAL_RATE": "0"}),
    ({"units": 2, "fault": "silent", "restart_ms": 100, "limit": 7},
     {**BASE, "VORL_VIRTUAL_UNITS": "2", "VORL_VIRTUAL_FAULT": "silent", "VORL_VIRTUAL_RESTART_MS": "100",
      "VORL_VIRTUAL_LIMIT": "7"}),
    # Refused: the virtual device injects one fault, on one unit or on all.
    ({"units": 3, "faults": {1: "silent", 2: "nack:3"}}, "one fault"),
    ({"units": 2, "faults": {1: "silent"}, "fault": "silent"}, "not both"),
    ({"units": 2, "faults": {3: "silent"}}, "units 1..2"),
    ({"units": 17}, "1..16"),
]


@pytest.mark.parametrize("settings, expected", CASES)
def test_settings(settings, expected):
    if isinstance(expected, dict):
        assert _environment(FOLDER, settings) == expected
    else:
        with pytest.raises(pytest.UsageError, match=expected):
            _environment(FOLDER, settings)


@pytest.mark.parametrize("vorl_bench", [{"units": 2}, 3], indirect=True)
def test_indirect_parametrization(vorl_bench):
    assert len(vorl_bench.units) == len(vorl_bench.infos) in (2, 3)
    assert [u.location for u in vorl_bench.units] == [str(vorl_bench.unit_folder(n))
                                                      for n in range(1, len(vorl_bench.units) + 1)]
