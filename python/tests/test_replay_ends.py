"""The review's recordings whose telemetry interface also answered a request
once made a replayed stream wait forever: a stream of each reads every
report it recorded, as `vorl-cli monitor` does, and ends within a bound."""
import json
import os
import subprocess
import threading

import pytest

import vorl

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
REPRO = os.environ.get("VORL_REPRO_DIR") or os.path.join(ROOT, "..", "shared", "repro")


@pytest.mark.skipif(not os.path.isdir(REPRO), reason=f"no reproductions at {REPRO} (VORL_REPRO_DIR)")
@pytest.mark.parametrize("name", ["telemetry-with-feature.rec", "m15.rec"])
def test_a_stream_of_each_recording_ends(name, monkeypatch):
    path = os.path.join(REPRO, name)
    monkeypatch.setenv("VORL_VIRTUAL_RATE", "0")  # a pause in the recording is no silence then
    read = []

    def stream_to_the_end():
        with vorl.Context(replay=path) as context, context.open() as unit, unit.stream() as stream:
            read.extend(stream)

    reader = threading.Thread(target=stream_to_the_end, daemon=True)
    reader.start()
    reader.join(timeout=30)
    assert not reader.is_alive(), "the stream did not end"
    env = {**os.environ, "VORL_VIRTUAL_DEVICE": path, "VORL_LOG": "warn"}
    shown = subprocess.run([os.environ["VORL_CLI"], "monitor", "-f", "json"], env=env, capture_output=True,
                           text=True, timeout=30)
    assert len(read) > 20 and [s.frame_count for s in read] == [r["frame_count"] for r in json.loads(shown.stdout)]
