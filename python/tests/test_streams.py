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


@pytest.mark.parametrize("vorl_bench", [{"fault": "short:5", "rate": 100}, {"fault": "bad-state", "rate": 100}],
                         indirect=True, ids=["short", "bad-state"])
def test_telemetry_ends_on_a_report_that_cannot_be_used_as_monitor_does(vorl_bench, cli):
    unit = vorl_bench.units[0]
    with pytest.raises(vorl.EndOfStreamError, match=r"cannot be used .* after 0 of 5 reports"):
        list(unit.telemetry(count=5, strict=True))
    assert list(unit.telemetry(count=5)) == []
    assert cli.run("monitor", "-c", "5", "--strict").returncode == 1
    # A stream of its own counts them and reads on.
    with unit.stream() as stream:
        with pytest.raises(vorl.DeviceTimeoutError):
            stream.read(timeout=0.3)
        assert stream.stats().unusable > 0 and stream.ending() is None


def recorded_times(recording, interface):
    """The times (ns since the recording started) of the input reports of
    one interface of a recording (its D: number)."""
    current, times = None, []
    with open(recording) as f:
        for line in f:
            tag, _, rest = line.partition(": ")
            if tag == "D":
                current = int(rest)
            elif tag == "E" and current == interface:
                seconds, _, micros = rest.split()[0].partition(".")
                times.append(int(seconds) * 10**9 + int(micros.ljust(6, "0")) * 1000)
    return times


@pytest.mark.vorl_bench(units=1, rate=200)
def test_a_replay_ends_as_its_own_ending_with_the_recorded_times(vorl_bench, cli, tmp_path, monkeypatch):
    recording = tmp_path / "unit.rec"
    assert cli.run("record", "-o", str(recording), "--seconds", "1").returncode == 0
    monkeypatch.setenv("VORL_VIRTUAL_RATE", "0")
    with vorl.Context(replay=recording) as context, context.open() as unit:
        replayed = list(unit.telemetry(strict=True))  # a replay's end is no failure without a count
        with pytest.raises(vorl.EndOfStreamError, match=rf"the recording ended after {len(replayed)} of 100000"):
            list(unit.telemetry(count=100000, strict=True))
        with unit.stream() as stream:
            list(stream)
            ending = stream.ending()
    assert ending.reason == "recording" and ending.reports == len(replayed)
    # Each report at the time it was recorded (record writes the telemetry
    # interface first).
    assert [s.received_ns for s in replayed] == recorded_times(recording, 0)


@pytest.mark.vorl_bench(units=1, fault="silent")
def test_a_silent_unit_is_waited_for_as_long_as_the_caller_asks(vorl_bench):
    unit = vorl_bench.units[0]
    with unit.stream() as stream:
        with pytest.raises(vorl.DeviceTimeoutError, match="no telemetry report within 350 ms"):
            stream.read(timeout=0.35)
    started = time.monotonic()
    assert len(unit.telemetry_batch(timeout=1.5, numpy=False)) == 0
    assert time.monotonic() - started >= 1.5


@pytest.mark.vorl_bench(units=1, rate=200, restart_ms=100)
def test_batches_read_on_after_the_unit_restarted(vorl_bench):
    unit = vorl_bench.units[0]
    assert unit.telemetry_batch(timeout=2.0, numpy=False)
    unit.reset(wait=True)
    unit.config(product="Renamed")
    frames = []
    deadline = time.monotonic() + 10
    while len(frames) < 50 and time.monotonic() < deadline:
        frames += [s.frame_count for s in unit.telemetry_batch(timeout=2.0, numpy=False)]
    # The reports of the unit as it runs now: its frame count started again.
    assert len(frames) >= 50 and 0 in frames


@pytest.mark.parametrize("vorl_bench", [{"rate": 1000}, {"fault": "silent"}], indirect=True, ids=["live", "silent"])
def test_closing_a_unit_cancels_its_telemetry_in_another_thread(vorl_bench):
    unit = vorl_bench.units[0]
    outcome = []
    reading = threading.Event()

    def read():
        try:
            reading.set()
            for _ in unit.telemetry():
                pass
        except vorl.VorlError as e:
            outcome.append(e)

    reader = threading.Thread(target=read)
    reader.start()
    assert reading.wait(timeout=10)
    time.sleep(0.2)  # in the stream's first second, while a silent unit is still waited for
    unit.close()
    reader.join(timeout=10)
    assert not reader.is_alive()
    [error] = outcome
    assert isinstance(error, vorl.CancelledError), error
