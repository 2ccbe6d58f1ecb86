"""One table of the virtual device's faults, each on the same operation in
three columns: vorl-cli (its exit status and `Error:` line), libvorl called
through ctypes (its status and vorl_last_error), and the package (the
exception's class and facts). A front end that disagrees about a fault is a
failing row. The rows run at once, each column on a bench of its own, so
that the three faults that wait out the ten-second restart deadline cost
those ten seconds once."""
import ctypes
import os
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor
from ctypes import byref, c_uint8, c_void_p
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable

import pytest

import vorl
from vorl import _native

CLI = os.environ.get("VORL_CLI")
NO_PROGRESS = ctypes.cast(None, _native.PROGRESS)


def c_status(lib, unit):
    return lib.vorl_unit_status(unit, 300, byref(_native.Snapshot()))


def c_show(lib, unit):
    buffer = (c_uint8 * 1024)()
    return lib.vorl_unit_config(unit, buffer, len(buffer), None, None)


def c_hardware(lib, unit):
    return lib.vorl_unit_hardware(unit, byref(_native.Hardware(ctypes.sizeof(_native.Hardware))))


def c_config(**change):
    def call(lib, unit):
        record = _native.ConfigChange(ctypes.sizeof(_native.ConfigChange), 0, change.get("product_id", 0), 0,
                                      change.get("manufacturer"), None, change.get("serial"))
        return lib.vorl_unit_configure(unit, byref(record), NO_PROGRESS, None, None)
    return call


def c_reset_wait(lib, unit):
    return lib.vorl_unit_reboot(unit, 0, 1, NO_PROGRESS, None)


@dataclass
class Op:
    """One operation in the three front ends' terms."""
    cli: tuple
    c: Callable
    py: Callable


STATUS = Op(("status",), c_status, lambda unit: unit.status(timeout=0.3))
SHOW = Op(("show",), c_show, lambda unit: unit.show())
HARDWARE = Op(("hardware",), c_hardware, lambda unit: unit.hardware())
CONFIG = Op(("config", "--manufacturer", "New"), c_config(manufacturer=b"New"),
            lambda unit: unit.config(manufacturer="New"))
NEW_ID = Op(("config", "--vendor-id", "0x1234"), c_config(product_id=0x1234), lambda unit: unit.config(vendor_id=0x1234))
RESET_WAIT = Op(("reset", "--wait"), c_reset_wait, lambda unit: unit.reset(wait=True))


@dataclass
class Row:
    fault: str
    op: Op
    cli: tuple  # exit status, the Error: line (None: none)
    c: tuple  # status name, vorl_last_error's sentence
    py: tuple  # exception class, its facts that must be so
    sentence: str = field(default="")


# {serial} is the unit's serial, {folder} the bench's folder; the package's
# message is libvorl's sentence with the package's advice, if any.
ROWS = {
    "silent": Row("silent", STATUS, (0, None),
                  ("VORL_E_TIMEOUT", "telemetry stream fell silent (no report within 300 ms) after 0 reports"),
                  (vorl.DeviceTimeoutError, {})),
    "short report": Row("short:4", STATUS, (0, None), ("VORL_E_PROTOCOL", "Unable to parse report"),
                        (vorl.ProtocolError, {})),
    "unknown state": Row("bad-state", STATUS, (0, None), ("VORL_E_PROTOCOL", "Invalid AudioState: 9"),
                         (vorl.ProtocolError, {})),
    "no answer": Row("no-answer", SHOW, (1, 'Message("timed out waiting for device response")'),
                     ("VORL_E_TIMEOUT", 'the unit did not answer within 2000 ms while reading the configuration '
                                        '(unit with serial "{serial}")'),
                     (vorl.DeviceTimeoutError, {"operation": "read_config", "serial": "{serial}", "waited": 2.0})),
    "refused": Row("nack:3", SHOW, (1, 'Message("device rejected command: InvalidConfig")'),
                   ("VORL_E_REJECTED", 'the unit refused the request (InvalidConfig) while reading the configuration '
                                       '(unit with serial "{serial}")'),
                   (vorl.RejectedError, {"operation": "read_config", "nack_code": 3})),
    "repeated chunk": Row("repeat-chunk", SHOW, (1, 'Message("invalid response chunk")'),
                          ("VORL_E_PROTOCOL", "the unit's answer cannot be understood: a chunk that does not fit its "
                                              'message while reading the configuration (unit with serial "{serial}")'),
                          (vorl.ProtocolError, {"operation": "read_config"})),
    "changed total": Row("change-total", SHOW, (1, 'Message("inconsistent response length")'),
                         ("VORL_E_PROTOCOL", "the unit's answer cannot be understood: chunks that disagree about the "
                                             "message's length while reading the configuration (unit with serial "
                                             '"{serial}")'),
                         (vorl.ProtocolError, {"operation": "read_config"})),
    "six-byte answer": Row("short-report", SHOW, (1, 'Message("invalid HID response")'),
                           ("VORL_E_PROTOCOL", "the unit's answer cannot be understood: an answer without a valid "
                                               'header while reading the configuration (unit with serial "{serial}")'),
                           (vorl.ProtocolError, {})),
    "answer shorter than its len": Row(
        "short-len", SHOW, (1, 'Message("invalid HID response length")'),
        ("VORL_E_PROTOCOL", "the unit's answer cannot be understood: an answer shorter than its header says while "
                            'reading the configuration (unit with serial "{serial}")'),
        (vorl.ProtocolError, {})),
    "answer of no kind": Row("kind9", SHOW, (1, 'Message("invalid response kind")'),
                             ("VORL_E_PROTOCOL", "the unit's answer cannot be understood: an answer of no known kind "
                                                 'while reading the configuration (unit with serial "{serial}")'),
                             (vorl.ProtocolError, {})),
    "answer of another kind": Row(
        "wrong-kind", HARDWARE, (1, 'Message("hardware data failed: unexpected response")'),
        ("VORL_E_PROTOCOL", "the unit's answer cannot be understood: an answer of another kind than the one asked "
                            'for while reading the hardware information (unit with serial "{serial}")'),
        (vorl.ProtocolError, {"operation": "read_hardware", "serial": "{serial}"})),
    "answer that does not parse": Row(
        "big-answer", SHOW, (1, 'Message("invalid config: trailing config bytes: 65457")'),
        ("VORL_E_PROTOCOL", "the unit's answer cannot be understood: a configuration that does not decode (trailing "
                            'config bytes: 65457) while reading the configuration (unit with serial "{serial}")'),
        (vorl.ProtocolError, {})),
    "gone before the answer": Row(
        "vanish-answer:0", HARDWARE, (1, 'Message("hardware data failed: device disconnected")'),
        ("VORL_E_DISCONNECTED", 'the unit went away while reading the hardware information (unit with serial '
                                '"{serial}")'),
        (vorl.DisconnectedError, {"operation": "read_hardware", "serial": "{serial}"})),
    "gone at the first write": Row(
        "vanish-write", SHOW, (1, "Disconnected"),
        ("VORL_E_DISCONNECTED", 'the unit went away while reading the configuration (unit with serial "{serial}")'),
        (vorl.DisconnectedError, {"operation": "read_config", "serial": "{serial}"})),
    "no access": Row(
        "no-access", SHOW,
        (1, "Other(HidError(\"Failed to open a device with path 'virtual:{folder}:2': Permission denied\"))"),
        ("VORL_E_PERMISSION", "the system refused access to the unit: Failed to open a device with path "
                              "'virtual:{folder}:2': Permission denied while opening the unit (unit with serial "
                              '"{serial}")'),
        (vorl.PermissionDeniedError, {"operation": "open", "serial": "{serial}"})),
    # The restart wait: a unit that came back with the old configuration
    # failed the verification; one that never came back timed out.
    "back with the old configuration": Row(
        "old-config", CONFIG, (1, 'Message("configuration verification failed")'),
        ("VORL_E_VERIFICATION", "the unit came back with another configuration than the one written (differing: "
                                'ManufString) while waiting for the unit to restart (unit with serial "{serial}")'),
        (vorl.VerificationError, {"operation": "await_config", "serial": "{serial}"})),
    "never back after config": Row(
        "never-back", CONFIG, (1, 'Message("configuration verification failed")'),
        ("VORL_E_TIMEOUT", 'the unit was not back within {waited} ms while waiting for the unit to restart (unit with '
                           'serial "{serial}")'),
        (vorl.DeviceTimeoutError, {"operation": "await_config", "reported": None})),
    "back under the old ID": Row(
        "old-identity", NEW_ID, (1, 'Message("configuration verification failed")'),
        ("VORL_E_TIMEOUT", 'the unit was not back within {waited} ms while waiting for the unit to restart (unit with '
                           'serial "{serial}")'),
        (vorl.DeviceTimeoutError, {"operation": "await_config"})),
    "never back after reset": Row(
        "never-back", RESET_WAIT, (1, 'Message("timed out waiting for the device to come back")'),
        ("VORL_E_TIMEOUT", 'the unit was not back within {waited} ms while waiting for the unit to come back (unit '
                           'with serial "{serial}")'),
        (vorl.DeviceTimeoutError, {"operation": "await_return", "serial": "{serial}"})),
}

# The virtual device reads its settings from the environment as a context opens.
_environment_lock = threading.Lock()


def _bench_env(folder: Path, fault: str) -> dict[str, str]:
    return {"VORL_VIRTUAL_DEVICE": str(folder), "VORL_VIRTUAL_UNITS": "1", "VORL_VIRTUAL_FAULT": fault}


def _opened_context(folder: Path, fault: str, open_context: Callable[[], Any]) -> Any:
    with _environment_lock:
        saved = {name: value for name, value in os.environ.items() if name.startswith("VORL_VIRTUAL_")}
        for name in saved:
            del os.environ[name]
        os.environ.update(_bench_env(folder, fault))
        try:
            return open_context()
        finally:
            for name in _bench_env(folder, fault):
                del os.environ[name]
            os.environ.update(saved)


def _serial(folder: Path) -> str:
    return (folder / "uuid").read_text().strip().upper()


def run_cli(folder: Path, row: Row) -> dict:
    env = {name: value for name, value in os.environ.items() if not name.startswith("VORL_VIRTUAL_")}
    env.update(_bench_env(folder, row.fault), VORL_LOG="warn")
    result = subprocess.run([CLI, *row.op.cli], env=env, capture_output=True, text=True, timeout=60,
                            stdin=subprocess.DEVNULL)
    lines = [line.removeprefix("Error: ") for line in result.stderr.splitlines() if line.startswith("Error: ")]
    return {"exit": result.returncode, "error": lines[-1] if lines else None}


def run_c(folder: Path, row: Row) -> dict:
    lib = _native.lib()
    context = c_void_p()
    source = _native.Source(ctypes.sizeof(_native.Source), 2, str(folder).encode())
    status = _opened_context(folder, row.fault, lambda: lib.vorl_context_open(byref(source), byref(context)))
    assert status == 0
    unit = c_void_p()
    try:
        assert lib.vorl_unit_open(context, None, byref(unit)) == 0
        status = row.op.c(lib, unit)
        text = ctypes.create_string_buffer(2048)
        lib.vorl_last_error(text, len(text), None)
        facts = _native.Failure(ctypes.sizeof(_native.Failure))
        lib.vorl_last_error_facts(byref(facts))
        return {"status": lib.vorl_status_name(status).decode(), "text": text.value.decode(),
                "waited": facts.waited_ms}
    finally:
        lib.vorl_unit_close(unit)
        lib.vorl_context_close(context)


def run_py(folder: Path, row: Row) -> dict:
    context = _opened_context(folder, row.fault, lambda: vorl.Context(virtual=folder))
    with context:
        unit = context.open()
        try:
            row.op.py(unit)
        except vorl.VorlError as e:
            return {"error": e}
    return {"error": None}


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    if not CLI:
        pytest.skip("VORL_CLI names no vorl-cli to compare with")
    columns = {"cli": run_cli, "c": run_c, "py": run_py}
    with ThreadPoolExecutor(max_workers=12) as pool:
        futures = {}
        for case, row in ROWS.items():
            for column, run in columns.items():
                folder = tmp_path_factory.mktemp("fault")
                futures[case, column] = (folder, pool.submit(run, folder, row))
        return {key: (folder, future.result()) for key, (folder, future) in futures.items()}


@pytest.mark.parametrize("case", list(ROWS))
def test_fault(outcomes, case):
    row = ROWS[case]
    folder, cli = outcomes[case, "cli"]
    exit_status, error_line = row.cli
    assert (cli["exit"], cli["error"]) == (exit_status, error_line and error_line.format(folder=folder))

    folder, c = outcomes[case, "c"]
    status_name, sentence = row.c
    assert c["status"] == status_name
    assert c["text"] == sentence.format(serial=_serial(folder), folder=folder, waited=c["waited"])

    folder, py = outcomes[case, "py"]
    kind, facts = row.py
    error = py["error"]
    assert type(error) is kind, error
    # The class's own code, the same as the C library's.
    assert (error.status, error.name) == (kind.status, kind.name) == (getattr(vorl.errors, status_name[5:]), status_name)
    for name, value in facts.items():
        expected = value.format(serial=_serial(folder)) if isinstance(value, str) else value
        assert getattr(error, name) == expected, name
    assert str(error).startswith(sentence.format(serial=_serial(folder), folder=folder,
                                                 waited=round(error.waited * 1000)))


def test_a_unit_back_with_another_configuration_says_what_differs(outcomes):
    _, py = outcomes["back with the old configuration", "py"]
    error = py["error"]
    planned = {tlv.name: tlv.value for tlv in error.expected}
    reported = {tlv.name: tlv.value for tlv in error.reported}
    assert planned["ManufString"] == "New"
    assert reported["ManufString"] != "New"
    # One that never came back reported nothing.
    _, never = outcomes["never back after config", "py"]
    assert never["error"].reported is None and never["error"].expected
