#!/usr/bin/python3
"""CPU and memory of `vorl-cli soak` on a bench of virtual units, and how
fast a replayed recording is judged. Figures, not a test.

    benchmarks/soak_benchmark.py build/release/cli/vorl-cli

Each case runs soak for its duration on UNITS virtual units sending RATE
reports per second each (the virtual device works in the same process, so
its cost is included), and reports the CPU time of the process as a share
of one core, and its resident memory early and late in the run (flat when
the charts' buckets and the statistics stay bounded)."""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

CASES = [  # units, reports/s per unit, seconds
    (16, 1000, 30),
    (4, 8000, 30),
]


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def soak_case(cli, units, rate, seconds):
    state = tempfile.mkdtemp(prefix="vorl-soak-bench-")
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("VORL_")}
        env.update(VORL_VIRTUAL_DEVICE=state, VORL_VIRTUAL_UNITS=str(units), VORL_VIRTUAL_RATE=str(rate),
                   VORL_LOG="warn")
        report = os.path.join(state, "soak.html")
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        started = time.monotonic()
        p = subprocess.Popen([cli, "soak", "--duration", f"{seconds}s", "--report", report,
                              "--json", os.path.join(state, "soak.json")],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        samples = []
        while p.poll() is None:
            time.sleep(1)
            kib = rss_kib(p.pid)
            if kib:
                samples.append(kib)
        out, err = p.communicate()
        wall = time.monotonic() - started
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        verdicts = out.decode().split()
        print(f"{units} units x {rate}/s for {seconds} s: CPU {cpu:.2f} s = {100 * cpu / seconds:.1f}% of a core "
              f"(wall {wall:.1f} s), status {p.returncode}, {verdicts.count('PASS')} PASS, "
              f"RSS {samples[1] if len(samples) > 1 else '?'} KiB at 2 s, {samples[-1] if samples else '?'} KiB at the end, "
              f"HTML {os.path.getsize(report)} bytes")
        if p.returncode != 0:
            print(err.decode()[-2000:])
    finally:
        shutil.rmtree(state, ignore_errors=True)


def replay_case(cli, seconds):
    state = tempfile.mkdtemp(prefix="vorl-soak-bench-")
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("VORL_")}
        env.update(VORL_VIRTUAL_DEVICE=state, VORL_LOG="warn", VORL_VIRTUAL_FAULT="underflow:5000")
        recording = os.path.join(state, "unit.rec")
        subprocess.run([cli, "record", "-o", recording, "--seconds", str(seconds)], env=env, check=True)
        env["VORL_VIRTUAL_DEVICE"] = recording
        env["VORL_VIRTUAL_RATE"] = "0"
        started = time.monotonic()
        p = subprocess.run([cli, "soak", "--duration", f"{seconds}s", "--max-dac-underflows", "1000"], env=env,
                           capture_output=True)
        took = time.monotonic() - started
        print(f"replay of {seconds} s ({os.path.getsize(recording) // 1024} KiB) at VORL_VIRTUAL_RATE=0: "
              f"judged in {took:.2f} s, status {p.returncode}: {p.stdout.decode().strip()}")
    finally:
        shutil.rmtree(state, ignore_errors=True)


def main():
    cli = sys.argv[1] if len(sys.argv) > 1 else "build/release/cli/vorl-cli"
    for units, rate, seconds in CASES:
        soak_case(cli, units, rate, seconds)
    for seconds in (10, 60):
        replay_case(cli, seconds)


if __name__ == "__main__":
    main()
