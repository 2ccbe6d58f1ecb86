#!/usr/bin/env python3
"""The Python package's telemetry path, as figures (not a test).

    VORL_LIBRARY=build/release/libvorl/libvorl.so.0 PYTHONPATH=python \\
        /usr/bin/python3 benchmarks/python_telemetry.py [one|bench|all] [--seconds S]

one:   one virtual unit at VORL_VIRTUAL_RATE=0 (reports as fast as read),
       iterated with unit.telemetry(): reports/s and µs per report, with and
       without touching every field; and telemetry_batch() as lists.
bench: 16 virtual units at 8,000 reports/s each, every unit read by a Python
       thread of its own for S seconds (default 30), through unit.telemetry()
       (objects) and then through telemetry_batch() as numpy record arrays,
       reading every --interval seconds (default 0.01, telemetry()'s own):
       reports lost (gaps in each unit's frame count, and what the streams
       dropped) and the process's CPU time as a share of one core. The
       virtual device runs in this process, so its CPU is part of the figure.
"""
import argparse
import os
import resource
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import vorl  # noqa: E402


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def virtual_bench(folder, units, rate):
    for name in list(os.environ):
        if name.startswith("VORL_VIRTUAL_"):
            del os.environ[name]
    os.environ["VORL_VIRTUAL_UNITS"] = str(units)
    os.environ["VORL_VIRTUAL_RATE"] = str(rate)
    os.environ["VORL_LOG"] = "warn"
    return vorl.Context(virtual=folder)


def one(reports):
    with tempfile.TemporaryDirectory() as folder, virtual_bench(folder, 1, 0) as context:
        unit = context.open()
        for label, body in (("iterate", None), ("iterate + read every field", "fields")):
            taken = 0
            started, cpu, own = time.perf_counter(), cpu_seconds(), time.thread_time()
            for snapshot in unit.telemetry(count=reports):
                if body:
                    (snapshot.state, snapshot.average_buffer_fill, snapshot.frame_count,
                     snapshot.dac_underflow_count, snapshot.usb_underflow_count, snapshot.dac_overflow_count,
                     snapshot.cur_rate, snapshot.fb_rate_estimate, snapshot.received)
                taken += 1
            elapsed, cpu, own = time.perf_counter() - started, cpu_seconds() - cpu, time.thread_time() - own
            # The reading thread's own CPU time per report: what the figure
            # would be with a core to itself (the machine may be shared).
            print(f"telemetry() {label}: {taken} reports in {elapsed:.2f} s: {taken / elapsed:,.0f} reports/s, "
                  f"{elapsed / taken * 1e6:.2f} µs per report; Python's thread {own / taken * 1e6:.2f} µs CPU "
                  f"per report ({taken / own:,.0f}/s of its CPU); process CPU {cpu / elapsed:.0%} of one core")
        for numpy in (False, True):
            if numpy and not vorl._records.has_numpy():
                continue
            taken = 0
            started = time.perf_counter()
            while taken < reports:
                taken += len(unit.telemetry_batch(max_reports=4096, timeout=1.0, numpy=numpy))
            elapsed = time.perf_counter() - started
            kind = "numpy record arrays" if numpy else "lists"
            print(f"telemetry_batch() as {kind}: {taken / elapsed:,.0f} reports/s, "
                  f"{elapsed / taken * 1e6:.2f} µs per report")


def bench(seconds, how, interval, units=16, rate=8000):
    with tempfile.TemporaryDirectory() as folder, virtual_bench(folder, units, rate) as context:
        opened = [context.open(location=info.location) for info in context.list_units()]
        assert len(opened) == units
        stop = threading.Event()
        results = [None] * units
        step = 48000 // rate

        def read(index, unit):
            taken = gaps = 0
            last = None
            own = time.thread_time()
            if how == "objects":
                # unit.telemetry(), each report a Snapshot; the stream's
                # counters from the generator's stream.
                telemetry = unit.telemetry(interval=interval)
                for snapshot in telemetry:
                    if last is not None and snapshot.frame_count != (last + step) & 0xFFFFFFFF:
                        gaps += ((snapshot.frame_count - last) & 0xFFFFFFFF) // step - 1
                    last = snapshot.frame_count
                    taken += 1
                    if stop.is_set():
                        break
                [stream] = list(unit._streams)
                stats = stream.stats()
                telemetry.close()
            else:
                # telemetry_batch() as numpy record arrays, every report checked by numpy.
                import numpy
                while not stop.is_set():
                    time.sleep(interval)  # as telemetry() does: let the reports of `interval` come together
                    frames = unit.telemetry_batch(4096, timeout=0.5, numpy=True).frame_count.astype(numpy.int64)
                    if len(frames) == 0:
                        continue
                    if last is not None:
                        frames = numpy.concatenate(([last], frames))
                    gaps += int(((numpy.diff(frames) & 0xFFFFFFFF) // step - 1).sum())
                    last = int(frames[-1])
                    taken += len(frames) - (1 if len(frames) > 1 and last is not None else 0)
                stats = unit._batch_stream.stats()
            results[index] = (taken, gaps, stats.dropped, stats.unusable, time.thread_time() - own)

        threads = [threading.Thread(target=read, args=(i, u)) for i, u in enumerate(opened)]
        started, cpu = time.perf_counter(), cpu_seconds()
        for thread in threads:
            thread.start()
        time.sleep(seconds)
        stop.set()
        for thread in threads:
            thread.join()
        elapsed, cpu = time.perf_counter() - started, cpu_seconds() - cpu
        taken = sum(r[0] for r in results)
        lost = sum(r[1] for r in results)
        dropped = sum(r[2] for r in results)
        python = sum(r[4] for r in results)
        print(f"{units} units x {rate} reports/s, {how}, read every {interval * 1000:g} ms, for {elapsed:.1f} s from {units} threads: {taken:,} reports "
              f"({taken / elapsed:,.0f}/s, {taken / elapsed / units:,.0f}/s per unit); lost (frame-count gaps) {lost}, "
              f"dropped by the streams {dropped}; process CPU {cpu:.2f} s = {cpu / elapsed:.1%} of one core, of it "
              f"the 16 Python threads {python / elapsed:.1%} ({python / taken * 1e6:.2f} µs per report)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", nargs="?", default="all", choices=("one", "bench", "all"))
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--reports", type=int, default=2_000_000)
    parser.add_argument("--interval", type=float, default=0.01, help="telemetry(interval=...) in seconds")
    args = parser.parse_args()
    if args.what in ("one", "all"):
        one(args.reports)
    if args.what in ("bench", "all"):
        bench(args.seconds, "objects", args.interval)
        if vorl._records.has_numpy():
            bench(args.seconds, "numpy", args.interval)


if __name__ == "__main__":
    main()
