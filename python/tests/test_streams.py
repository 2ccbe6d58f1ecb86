"""Telemetry streams: several units read from threads at once, batches as
lists and numpy arrays, recordings replayed, streams closed with their
generators."""
import gc
import json
import os
import subprocess
import threading
import time

import pytest

import vorl


@pytest.mark.vorl_bench(units=4, rate=2000)
def test_units_streaming_from_threads_at_once(vorl_bench):
    count = 500
    results = {}

    def read(index, unit):
        results[index] = list(unit.telemetry(count=count))

    threads = [threading.Thread(target=read, args=(i, unit)) for i, unit in enumerate(vorl_bench.units)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=30)
    assert sorted(results) == [0, 1, 2, 3]
    for snapshots in results.values():
        # Every report of each unit, in order: frame counts advance by 24 per report at 2000/s.
        frames = [s.frame_count for s in snapshots]
        assert len(frames) == count
        assert all(b - a == 24 for a, b in zip(frames, frames[1:])), frames


@pytest.mark.vorl_bench(units=1, rate=2000)
def test_batches_keep_every_report_between_calls(vorl_bench):
    unit = vorl_bench.units[0]
    frames = []
    while len(frames) < 300:
        frames += [s.frame_count for s in unit.telemetry_batch(max_reports=100, timeout=1.0, numpy=False)]
    assert frames == list(range(0, 24 * len(frames), 24))
    numpy = pytest.importorskip("numpy")
    array = unit.telemetry_batch(max_reports=50, timeout=1.0, numpy=True)
    assert isinstance(array, numpy.recarray) and 0 < len(array) <= 50
    assert array.frame_count[0] == 24 * len(frames) and array.state[0] == 3  # Running
    assert array.received.dtype == numpy.dtype("datetime64[ns]")


@pytest.mark.vorl_bench(units=1, rate=1000)
def test_a_dropped_generator_closes_its_stream(vorl_bench):
    unit = vorl_bench.units[0]
    telemetry = unit.telemetry()
    next(telemetry)
    [stream] = list(unit._streams)
    del telemetry
    gc.collect()
    assert stream.closed
    # A stream of its own counts what it has read and dropped.
    with unit.stream(capacity=16) as stream:
        deadline = time.monotonic() + 10
        while (stats := stream.stats()).received <= 20 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert stats.received > 20 and stats.buffered == 16 and stats.dropped == stats.received - 16


@pytest.mark.vorl_bench(units=1, rate=1000)
def test_a_recording_replayed(vorl_bench, cli, tmp_path, monkeypatch):
    recording = tmp_path / "unit.rec"
    assert cli.run("record", "-o", str(recording), "--seconds", "1").returncode == 0
    live_show, live_hardware = vorl_bench.units[0].show(), vorl_bench.units[0].hardware()
    monkeypatch.setenv("VORL_VIRTUAL_RATE", "0")
    with vorl.Context(replay=recording) as context:
        [info] = context.list_units()
        assert info == vorl_bench.infos[0]
        with context.open() as unit:
            assert (unit.show(), unit.hardware()) == (live_show, live_hardware)
            snapshots = list(unit.telemetry())
            with pytest.raises(vorl.VorlError):
                unit.config(product="Other")
    # The second of reports recorded, every one in the order recorded.
    frames = [s.frame_count for s in snapshots]
    assert len(frames) > 10 and frames == list(range(frames[0], frames[0] + 48 * len(frames), 48))
    # The tool reads the same recording alike.
    env = {**os.environ, "VORL_VIRTUAL_DEVICE": str(recording), "VORL_LOG": "warn"}
    shown = subprocess.run([os.environ["VORL_CLI"], "monitor", "-f", "json"], env=env, capture_output=True,
                           text=True, timeout=60)
    assert [s.as_json() for s in snapshots] == json.loads(shown.stdout)


@pytest.mark.vorl_bench(units=1, rate=1000)
def test_closing_a_unit_ends_its_reader_in_another_thread(vorl_bench):
    unit = vorl_bench.units[0]
    outcome = []
    started = threading.Event()

    def read():
        try:
            for _ in unit.telemetry():
                started.set()
        except vorl.VorlError as e:
            outcome.append(e)

    reader = threading.Thread(target=read)
    reader.start()
    assert started.wait(timeout=10)
    unit.close()
    reader.join(timeout=10)
    assert not reader.is_alive()
    [error] = outcome
    assert isinstance(error, vorl.CancelledError) or error.name == "VORL_E_BAD_HANDLE"
