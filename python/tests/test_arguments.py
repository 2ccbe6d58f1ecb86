"""What a caller passes is checked before the library is called: a value out
of range is a ValueError that names the parameter, never a value cut to fit
a C type or an error from deep inside. Device IDs follow the tool's one
grammar, and configuration texts the tool's one control-character rule."""
import math

import pytest

import vorl
from vorl import _native

# (what is called, the parameter the ValueError names)
OUT_OF_RANGE = [
    (lambda u: u.stream(capacity=2**32 + 1), "capacity"),  # was a ring of one report
    (lambda u: u.stream(capacity=_native.STREAM_MAX_CAPACITY + 1), "capacity"),
    (lambda u: u.stream(capacity=-1), "capacity"),
    (lambda u: u.stream(capacity=1.5), "capacity"),
    (lambda u: u.telemetry(capacity=2**32 + 1), "capacity"),  # at the call, before the first next()
    (lambda u: u.telemetry(batch=0), "batch"),
    (lambda u: u.telemetry(count=1.5), "count"),
    (lambda u: u.telemetry(count=-1), "count"),
    (lambda u: u.telemetry(interval=math.nan), "interval"),
    (lambda u: u.status(timeout=math.nan), "timeout"),
    (lambda u: u.status(timeout=math.inf), "timeout"),
    (lambda u: u.status(timeout=-1), "timeout"),
    (lambda u: u.status(timeout=5e6), "timeout"),  # beyond the library's 32-bit milliseconds
    (lambda u: u.telemetry_batch(timeout=math.inf), "timeout"),
    (lambda u: u.telemetry_batch(timeout=-0.5), "timeout"),
    (lambda u: u.telemetry_batch(max_reports=0), "max_reports"),
    (lambda u: u.stream().read(timeout=math.nan), "timeout"),
    (lambda u: u.config(vendor_id=-1), "vendor_id"),  # was "0x-001 is out of range"
    (lambda u: u.config(product_id=0x10000), "product_id"),
    (lambda u: u.config(vendor_id=True), "vendor_id"),
    (lambda u: vorl.list_units((-1, 0x7C4F)), "vendor ID"),
    (lambda u: vorl.list_units("0x1209:7c4f"), "device"),
]


@pytest.mark.parametrize("call, parameter", OUT_OF_RANGE)
def test_arguments_out_of_range_are_value_errors_naming_the_parameter(vorl_bench, call, parameter):
    unit = vorl_bench.units[0]
    stored = unit.show()
    with pytest.raises(ValueError) as raised:
        call(unit)
    assert not isinstance(raised.value, vorl.VorlError)
    assert parameter in str(raised.value) and "0x-" not in str(raised.value)
    assert unit.show() == stored


# The --device grammar, as the library reads it for both.
DEVICE_IDS = [("12AB:cd34", (0x12AB, 0xCD34)), ("+12ab:+cd34", (0x12AB, 0xCD34)), ("0001209:7c4f", (0x1209, 0x7C4F)),
              ("0x12ab:cd34", None), (" 12ab:cd34", None), ("12_ab:cd34", None), ("12ab", None),
              ("12ab:cd34:1", None), ("1ffff:1", None), ("12ab:", None), ("-1:1", None)]


@pytest.mark.parametrize("text, ids", DEVICE_IDS)
def test_device_ids_follow_the_one_grammar_of_the_tool(vorl_bench, cli, text, ids):
    tool = cli.run("--device", text, "list")
    if ids is None:
        with pytest.raises(ValueError, match="device"):
            vorl.list_units(text)
        assert tool.returncode == 2, tool
    else:
        assert vorl.list_units(text) == vorl.list_units(ids)
        assert tool.returncode == 0, tool


def test_the_default_id_is_the_librarys(vorl_bench):
    assert [info.other_id for info in vorl.list_units()] == [False]
    assert vorl.list_units() == vorl.list_units("1209:7c4f")


# The tool refuses these on its command line (status 2); the library refuses
# them for every other caller, and nothing is written.
@pytest.mark.parametrize("text", ["bad\x1bname", "del\x7f", "next\x85line"])
@pytest.mark.parametrize("field", ["manufacturer", "product", "serial"])
def test_control_characters_in_configuration_texts_are_refused(vorl_bench, cli, field, text):
    unit = vorl_bench.units[0]
    stored = unit.show()
    with pytest.raises(vorl.InvalidConfigError, match="control character U\\+00"):
        unit.config(**{field: text})
    assert cli.run("config", f"--{field}", text).returncode == 2
    assert unit.show() == stored
