"""The package reads a unit as vorl-cli does: the same virtual unit gives the
same status, configuration, hardware record, telemetry, listing and doctor's
findings through the library as through the tool's JSON output."""
import contextlib
import dataclasses
import json

import pytest

import vorl


@contextlib.contextmanager
def fresh_unit(bench, number=1):
    """Unit `number` of the bench through a context of its own, so that its
    telemetry starts where a fresh run of the tool starts."""
    with vorl.Context(virtual=bench.folder) as context, context.open(location=str(bench.unit_folder(number))) as unit:
        yield unit


@pytest.mark.vorl_bench(units=2, rate=0)
def test_status_and_telemetry(vorl_bench, cli):
    with fresh_unit(vorl_bench, 2) as unit:
        assert [unit.status().as_json()] == cli.json("--location", str(vorl_bench.unit_folder(2)), "status")
    with fresh_unit(vorl_bench, 2) as unit:
        snapshots = list(unit.telemetry(count=40))
    expected = cli.json("--location", str(vorl_bench.unit_folder(2)), "monitor", "-c", "40")
    assert [s.as_json() for s in snapshots] == expected
    # Prefill first, then running, as the tool shows it.
    assert [s.state for s in snapshots[9:11]] == ["Prefill", "Running"]
    times = [s.received for s in snapshots]
    assert times == sorted(times) and times[0].tzinfo is not None


@pytest.mark.vorl_bench(units=3, fault="underflow:4", rate=0)
def test_counters_of_a_faulty_unit(vorl_bench, cli):
    with fresh_unit(vorl_bench, 3) as unit:
        snapshots = [s.as_json() for s in unit.telemetry(count=20)]
    assert snapshots == cli.json("--location", str(vorl_bench.unit_folder(3)), "monitor", "-c", "20")
    assert snapshots[-1]["dac_underflow_count"] > 0


@pytest.mark.vorl_bench(units=3)
def test_show_hardware_and_list(vorl_bench, cli):
    for number, unit in enumerate(vorl_bench.units, start=1):
        where = ("--location", str(vorl_bench.unit_folder(number)))
        assert unit.show().as_json() == cli.json(*where, "show")
        assert dataclasses.asdict(unit.hardware()) == cli.json(*where, "hardware")
    listed = [{k: v for k, v in dataclasses.asdict(info).items() if k not in ("vendor_id", "product_id")}
              for info in vorl.list_units()]
    assert listed == cli.json("list")
    assert vorl_bench.infos == vorl.list_units()


@pytest.mark.vorl_bench(units=2, faults={2: "no-access"})
def test_doctor(vorl_bench, cli):
    report = vorl.doctor()
    shown = cli.run("doctor", "-f", "json")
    assert shown.returncode == 1
    expected = json.loads(shown.stdout)
    assert (report.passed, report.failed) == (expected["passed"], expected["failed"])
    # The same checks and findings; each front end says what to do in its own
    # words (the tool names its commands), for the same failed checks.
    per_unit = [[(c.check, c.title, c.result, c.finding, c.fix is not None) for c in report.checks if c.unit == index]
                for index in range(len(expected["units"]))]
    assert per_unit == [[(c["check"], c["title"], c["result"], c["finding"], c["fix"] is not None)
                         for c in unit["checks"]] for unit in expected["units"]]
    assert not any("`vorl-cli" in (c.fix or "") for c in report.checks)
    assert [c.serial for c in report.checks if c.unit == 1][0] == expected["units"][1]["serial"]


@pytest.mark.vorl_bench(units=2)
def test_list_shows_a_unit_moved_to_another_id(vorl_bench, cli):
    vorl_bench.units[1].config(vendor_id=0x1234)
    listed = [{k: v for k, v in dataclasses.asdict(info).items() if k not in ("vendor_id", "product_id")}
              for info in vorl.list_units()]
    assert listed == cli.json("list")
