"""Failures come out as the exception classes of the package, each also the
built-in exception a caller would catch, with the words of the tool's
`Error:` line for the same failure."""
import os
import subprocess
import sys

import pytest

import vorl

# (case, bench settings, what the library does, class, built-in, vorl-cli's
# arguments for the same failure (or, where running the tool takes long, the
# words it ends with), None where the tool does not fail alike)
CASES = [
    ("no unit with that serial", {}, lambda b: vorl.open(serial="NOPE"),
     vorl.NotFoundError, LookupError, ("--serial", "NOPE", "show")),
    ("several units, none chosen", {"units": 2}, lambda b: vorl.open(),
     vorl.AmbiguousError, LookupError, None),
    ("no access", {"fault": "no-access"}, lambda b: b.units[0].status(),
     vorl.PermissionDeniedError, PermissionError, ("status",)),
    ("silent telemetry", {"fault": "silent"}, lambda b: b.units[0].status(timeout=0.3),
     vorl.DeviceTimeoutError, TimeoutError, None),
    ("gone before the answer", {"fault": "vanish-answer:0"}, lambda b: b.units[0].hardware(),
     vorl.DisconnectedError, ConnectionError, ("hardware",)),
    ("refused", {"fault": "nack:3"}, lambda b: b.units[0].config(serial="x"),
     vorl.RejectedError, vorl.VorlError, ("config", "--serial", "x")),
    ("answer of another kind", {"fault": "wrong-kind"}, lambda b: b.units[0].hardware(),
     vorl.ProtocolError, vorl.VorlError, ("hardware",)),
    ("invalid value", {}, lambda b: b.units[0].config(product=""),
     vorl.InvalidConfigError, ValueError, ("config", "--product", "")),
    ("ID out of range", {}, lambda b: b.units[0].config(vendor_id=0),
     vorl.InvalidConfigError, ValueError, None),
    ("stream ends early", {"limit": 3, "rate": 0}, lambda b: list(b.units[0].telemetry(count=10, strict=True)),
     vorl.EndOfStreamError, vorl.VorlError, ("monitor", "-c", "10", "--strict")),
    # Ten seconds of waiting for the configuration that never comes.
    ("not verified", {"fault": "old-config"}, lambda b: b.units[0].config(manufacturer="New"),
     vorl.VerificationError, vorl.VorlError, "configuration verification failed"),
]


@pytest.mark.parametrize("vorl_bench, operation, kind, builtin, cli_args",
                         [pytest.param(settings, operation, kind, builtin, cli_args, id=case)
                          for case, settings, operation, kind, builtin, cli_args in CASES],
                         indirect=["vorl_bench"])
def test_failure(vorl_bench, cli, operation, kind, builtin, cli_args):
    with pytest.raises(kind) as raised:
        operation(vorl_bench)
    error = raised.value
    assert isinstance(error, builtin) and isinstance(error, vorl.VorlError)
    assert error.status < 0 and error.name.startswith("VORL_E_")
    if isinstance(cli_args, str):
        assert str(error) == cli_args
    elif cli_args is not None:
        assert str(error) == cli.error(*cli_args)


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
