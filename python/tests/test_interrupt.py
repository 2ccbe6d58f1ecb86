"""Ctrl-C interrupts whatever the package is waiting for: each case waits
several seconds for a unit that does not answer, unless interrupted."""
import os
import signal
import threading
import time

import pytest


def read_from_a_stream(unit):
    with unit.stream() as stream:
        stream.read(timeout=30)


CASES = [
    ("restart wait", "never-back", lambda unit: unit.reset(wait=True)),
    ("status", "silent", lambda unit: unit.status(timeout=4)),
    ("stream read", "silent", read_from_a_stream),
    ("telemetry", "silent", lambda unit: next(unit.telemetry(strict=True))),
    ("command answer", "no-answer", lambda unit: unit.hardware()),
]


@pytest.mark.parametrize("vorl_bench, wait", [pytest.param({"fault": fault}, wait, id=case)
                                              for case, fault, wait in CASES], indirect=["vorl_bench"])
def test_ctrl_c_ends_the_wait(vorl_bench, wait):
    # As Ctrl-C sends it: to the process, not to a thread of it.
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            wait(vorl_bench.units[0])
    finally:
        timer.cancel()
    assert time.monotonic() - started < 3
