#!/usr/bin/env python3
"""End-to-end figures of vorl-cli against the virtual device (not a test).

  telemetry: `monitor -f FORMAT -c N` at an unpaced device, output to a pipe:
             snapshots per second, CPU time per snapshot, peak RSS, and the
             writes to standard output per snapshot (strace, when present);
  commands:  wall time of `show` and `hardware` (process start included);
  config:    time `config` takes beyond the device's restart delay.

Medians of several runs; the machine is noisy, compare ratios, not digits.
Usage: benchmarks/e2e_benchmark.py [path/to/vorl-cli]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CLI = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/cli/vorl-cli")


def env_for(state, **settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VORL_", "NO_COLOR", "CLICOLOR"))}
    env["VORL_VIRTUAL_DEVICE"] = state
    env["VORL_LOG"] = "warn"
    env.update({"VORL_VIRTUAL_" + k.upper(): str(v) for k, v in settings.items()})
    return env


def timed_monitor(state, fmt, n):
    """One run into `cat >/dev/null`; returns (wall s, cpu s, peak RSS KiB)."""
    start = time.monotonic()
    tool = subprocess.Popen([CLI, "monitor", "-f", fmt, "-c", str(n)], env=env_for(state, rate=0),
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    sink = subprocess.Popen(["cat"], stdin=tool.stdout, stdout=subprocess.DEVNULL)
    tool.stdout.close()
    _, status, usage = os.wait4(tool.pid, 0)
    wall = time.monotonic() - start
    sink.wait()
    tool.returncode = 0
    assert status == 0, f"monitor failed with {status}"
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def writes_per_snapshot(state, fmt, n=1000):
    if shutil.which("strace") is None:
        return None
    with tempfile.NamedTemporaryFile("r") as trace:
        subprocess.run(["strace", "-e", "trace=write", "-o", trace.name, CLI, "monitor", "-f", fmt, "-c", str(n)],
                       env=env_for(state, rate=0), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return sum(1 for line in trace if line.startswith("write(1,")) / n


def wall(args, state, runs, **settings):
    times = []
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run([CLI, *args], env=env_for(state, **settings), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        times.append(time.monotonic() - start)
    return statistics.median(times)


def main():
    state = tempfile.mkdtemp(prefix="vorl-benchmark-")
    try:
        print(f"{'format':6} {'N':>8} {'snapshots/s':>12} {'CPU ns/snap':>12} {'peak RSS KiB':>13} {'writes/snap':>12}")
        for fmt in ("debug", "csv", "json"):
            per_write = writes_per_snapshot(state, fmt)
            for n in (10**3, 10**6):
                runs = [timed_monitor(state, fmt, n) for _ in range(3 if n > 10**3 else 7)]
                w = statistics.median(r[0] for r in runs)
                cpu = statistics.median(r[1] for r in runs)
                rss = max(r[2] for r in runs)
                print(f"{fmt:6} {n:>8} {n / w:>12,.0f} {cpu / n * 1e9:>12,.0f} {rss:>13} "
                      f"{per_write if per_write is not None else 'n/a':>12}")
        print()
        for args in (["show"], ["hardware"]):
            print(f"{' '.join(args):9} median wall {wall(args, state, 31) * 1000:.2f} ms")
        restart_ms = 500
        beyond = wall(["config"], state, 7, restart_ms=restart_ms) * 1000 - restart_ms
        print(f"config    median beyond the {restart_ms} ms restart delay: {beyond:.0f} ms")
    finally:
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    main()
