"""Configuration updates, resets and reboots through the library: the
restart wait, the verification, and the unit handle following the unit."""
import threading

import pytest

import vorl


@pytest.mark.vorl_bench(units=2)
def test_config_then_reset_config(vorl_bench, cli):
    unit = vorl_bench.units[1]
    phases = []
    slot = unit.config(product="Bench 3", serial="B3", progress=lambda phase, waited: phases.append(phase))
    assert slot == 1
    assert "verifying" in phases
    # The handle names the restarted unit, under its new serial.
    assert unit.serial == "B3"
    assert unit.show().get("ProductString") == "Bench 3"
    assert cli.json("--serial", "B3", "show") == unit.show().as_json()
    # A new ID: the handle follows the unit there too.
    unit.config(vendor_id=0x1234)
    assert unit.id == "1234:7c4f"
    assert [info.serial for info in vorl.list_units("1234:7c4f") if not info.other_id] == ["B3"]
    # The defaults go into the slot not in use, which the unit then reports.
    assert unit.reset_config() == unit.show().active_slot == 1
    assert (unit.id, unit.serial) == ("1209:7c4f", vorl_bench.infos[1].serial)
    assert cli.json("--location", str(vorl_bench.unit_folder(2)), "show") == unit.show().as_json()
    # The other unit was left alone.
    assert vorl_bench.units[0].show().active_slot == 0


@pytest.mark.vorl_bench(units=2)
def test_duplicate_serial_is_refused_unless_allowed(vorl_bench, cli):
    first, second = vorl_bench.units
    taken = vorl_bench.infos[0].serial
    with pytest.raises(vorl.InvalidConfigError) as refused:
        second.config(serial=taken)
    # In the package's words, with what allows it.
    assert str(refused.value).endswith("; pass allow_duplicate_serial=True to set it anyway")
    assert "--" not in str(refused.value)
    assert (refused.value.hint, refused.value.field) == ("allow_duplicate_serial", "serial")
    assert second.show().active_slot == 0
    second.config(serial=taken, allow_duplicate_serial=True)
    assert len(vorl.list_units(serial=taken)) == 2
    with pytest.raises(vorl.AmbiguousError):
        vorl.open(serial=taken)


@pytest.mark.vorl_bench(units=1, restart_ms=1500)
def test_reset_waits_for_the_unit(vorl_bench):
    unit = vorl_bench.units[0]
    phases = set()
    unit.reset(wait=True, progress=lambda phase, waited: phases.add(phase))
    assert phases <= {"leaving", "returning"}
    assert unit.status().state == "Prefill"  # a fresh start
    unit.reset()
    with pytest.raises(vorl.NotFoundError):
        vorl.open()  # away for the restart


@pytest.mark.vorl_bench(units=1)
def test_a_progress_callback_may_cancel_the_wait(vorl_bench):
    with pytest.raises(vorl.CancelledError):
        vorl_bench.units[0].config(product="P", progress=lambda phase, waited: True)


@pytest.mark.vorl_bench(fault="never-back")
def test_closing_the_unit_from_another_thread_cancels_its_restart_wait(vorl_bench):
    unit = vorl_bench.units[0]
    waiting = threading.Event()
    closer = threading.Thread(target=lambda: (waiting.wait(30), unit.close()))
    closer.start()
    try:
        with pytest.raises(vorl.CancelledError) as cancelled:
            unit.config(manufacturer="New", progress=lambda phase, waited: waiting.set())
        assert cancelled.value.operation == "await_config"
    finally:
        waiting.set()
        closer.join()
    with pytest.raises(vorl.VorlError) as closed:
        unit.show()
    assert closed.value.name == "VORL_E_BAD_HANDLE"
