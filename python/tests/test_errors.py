"""Failures come out as the exception classes of the package, each also the
built-in exception a caller would catch, in the package's own words (the
words of each fault in every front end: test_faults.py)."""
import os
import subprocess
import sys

import pytest

import vorl

# (case, bench settings, what the library does, class, built-in)
CASES = [
    ("no unit with that serial", {}, lambda b: vorl.open(serial="NOPE"), vorl.NotFoundError, LookupError),
    ("several units, none chosen", {"units": 2}, lambda b: vorl.open(), vorl.AmbiguousError, LookupError),
    ("no access", {"fault": "no-access"}, lambda b: b.units[0].status(), vorl.PermissionDeniedError,
     PermissionError),
    ("silent telemetry", {"fault": "silent"}, lambda b: b.units[0].status(timeout=0.3), vorl.DeviceTimeoutError,
     TimeoutError),
    ("gone before the answer", {"fault": "vanish-answer:0"}, lambda b: b.units[0].hardware(),
     vorl.DisconnectedError, ConnectionError),
    ("refused", {"fault": "nack:3"}, lambda b: b.units[0].config(serial="x"), vorl.RejectedError, vorl.VorlError),
    ("answer of another kind", {"fault": "wrong-kind"}, lambda b: b.units[0].hardware(), vorl.ProtocolError,
     vorl.VorlError),
    ("invalid value", {}, lambda b: b.units[0].config(product=""), vorl.InvalidConfigError, ValueError),
    ("ID out of range", {}, lambda b: b.units[0].config(vendor_id=0), vorl.InvalidConfigError, ValueError),
    ("stream ends early", {"limit": 3, "rate": 0}, lambda b: list(b.units[0].telemetry(count=10, strict=True)),
     vorl.EndOfStreamError, vorl.VorlError),
]


@pytest.mark.parametrize("vorl_bench, operation, kind, builtin",
                         [pytest.param(settings, operation, kind, builtin, id=case)
                          for case, settings, operation, kind, builtin in CASES],
                         indirect=["vorl_bench"])
def test_failure(vorl_bench, operation, kind, builtin):
    with pytest.raises(kind) as raised:
        operation(vorl_bench)
    error = raised.value
    assert isinstance(error, builtin) and isinstance(error, vorl.VorlError)
    assert (error.status, error.name) == (kind.status, kind.name)
    # Its own words: no notation of vorl-cli's Error: line, no option of it.
    text = str(error)
    assert not any(notation in text for notation in ('Message("', "HidError(", "Disconnected", " --")), text


def test_each_class_has_its_own_code():
    library = vorl._native.lib()
    for status, kind in vorl.errors.CLASSES.items():
        if kind is not vorl.VorlError:
            error = kind("x")
            assert (error.status, error.name) == (status, library.vorl_status_name(status).decode())
    assert vorl.VorlError("x").name == "VORL_E_INTERNAL"


@pytest.mark.vorl_bench(units=2)
def test_unit_not_found_and_several_name_the_serials_present(vorl_bench):
    serials = tuple(info.serial for info in vorl_bench.infos)
    with pytest.raises(vorl.NotFoundError) as none:
        vorl.open(serial="NOPE")
    assert (none.value.serials, none.value.operation) == (serials, "search")
    with pytest.raises(vorl.AmbiguousError) as several:
        vorl.open()
    assert (several.value.serials, several.value.matching, several.value.hint) == (serials, 2, "choose_among_serials")
    assert str(several.value).endswith("; choose one with serial=, path= or location=")


def test_a_refused_field_is_named_with_its_reason(vorl_bench):
    unit = vorl_bench.units[0]
    with pytest.raises(vorl.InvalidConfigError) as refused:
        unit.config(serial="")
    assert str(refused.value).startswith("invalid configuration: serial is empty while changing the configuration")
    assert (refused.value.field, refused.value.operation) == ("serial", "write_config")
    with pytest.raises(vorl.InvalidConfigError) as too_long:
        unit.config(product="p" * 65)
    assert (too_long.value.field, too_long.value.field_size, too_long.value.field_limit) == ("product", 65, 64)


@pytest.mark.vorl_bench(fault="vanish:0")
def test_a_vanished_units_handle_says_the_unit_is_gone(vorl_bench):
    unit = vorl_bench.units[0]
    serial = vorl_bench.infos[0].serial
    with pytest.raises(vorl.VorlError):
        unit.status(timeout=0.3)
    with pytest.raises(vorl.NotFoundError) as gone:
        unit.show()
    assert "not found or not accessible" not in str(gone.value)
    assert str(gone.value).startswith("the unit is not present any more")
    assert gone.value.serial == serial
    # Gone for every context of the folder, not only the one that saw it go.
    with vorl.Context(virtual=vorl_bench.folder) as other:
        assert other.list_units() == []


def test_closed_handles_and_bad_arguments(tmp_path):
    with vorl.Context(virtual=tmp_path) as context:
        unit = context.open()
    # Closing the context closed the unit it opened.
    with pytest.raises(vorl.VorlError) as closed:
        unit.show()
    assert closed.value.name == "VORL_E_BAD_HANDLE"
    with pytest.raises(ValueError):
        vorl.Context(virtual=tmp_path, system=True)
    with vorl.Context(virtual=tmp_path) as context:
        with pytest.raises(ValueError):
            context.open(serial="a", location="b")
        with pytest.raises(ValueError):
            context.open("12345")
        with pytest.raises(ValueError):
            context.open(serial="a\0b")


def test_a_missing_library_fails_the_first_call_not_the_import(tmp_path):
    # A process of its own: the library, once loaded, stays loaded.
    missing = tmp_path / "libvorl.so.0"
    script = ("import vorl, vorl.pytest_plugin\n"
              "try:\n    vorl.list_units()\nexcept vorl.LibraryError as e:\n    print(e)\n")
    env = {**os.environ, "VORL_LIBRARY": str(missing)}
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result
    assert result.stdout.startswith(f"cannot load libvorl: {missing}: ")
