#!/usr/bin/env python3
"""Figures of `vorl-cli watch` in a real terminal (not a test).

tmux runs `watch` on 4 virtual units sending 8,000 reports/s each, until
each has sent VORL_VIRTUAL_LIMIT reports (30 s); then the pane shows how many
each unit's row counted. Prints reports sent and counted per unit, and the
CPU time of watch over the 30 s as a share of one core.
Usage: benchmarks/watch_e2e.py [path/to/vorl-cli]
"""
import os
import re
import subprocess
import sys
import tempfile
import time

CLI = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/cli/vorl-cli")
UNITS, RATE, SECONDS = 4, 8000, 30
SENT = RATE * SECONDS
SOCKET = f"vorl-watch-bench-{os.getpid()}"


def tmux(*args):
    return subprocess.run(["tmux", "-L", SOCKET, *args], capture_output=True, text=True, check=True).stdout


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tool_pid():
    shell = int(tmux("display", "-p", "#{pane_pid}"))
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == shell:
                    return int(entry)
        except OSError:
            pass
    raise RuntimeError("watch is not running")


def main():
    state = tempfile.mkdtemp(prefix="vorl-watch-bench-")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VORL_", "NO_COLOR", "TERM"))}
    env.update(VORL_VIRTUAL_DEVICE=state, VORL_VIRTUAL_UNITS=str(UNITS), VORL_VIRTUAL_RATE=str(RATE),
               VORL_VIRTUAL_LIMIT=str(SENT), VORL_LOG="warn")
    subprocess.run(["tmux", "-L", SOCKET, "-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "50",
                    f"'{CLI}' watch; sleep 600"], env=env, check=True)
    try:
        time.sleep(0.5)
        pid = tool_pid()
        start_cpu, start = cpu_seconds(pid), time.monotonic()
        time.sleep(SECONDS)
        cpu, wall = cpu_seconds(pid) - start_cpu, time.monotonic() - start
        time.sleep(3)  # every unit has sent its last report and is silent
        screen = tmux("capture-pane", "-p", "-J")
        counted = [int(n) for n in re.findall(r"(\d+) reports, \d+ lost", screen)]
        lost = [int(n) for n in re.findall(r"\d+ reports, (\d+) lost", screen)]
        tmux("send-keys", "q")
        print(f"units: {UNITS} at {RATE} reports/s, {SECONDS} s")
        print(f"reports sent per unit: {SENT}; counted: {counted}; lost by the frame counter: {lost}")
        print(f"CPU of watch: {cpu:.2f} s in {wall:.1f} s = {100 * cpu / wall:.1f}% of one core")
    finally:
        subprocess.run(["tmux", "-L", SOCKET, "kill-server"], capture_output=True)


if __name__ == "__main__":
    main()
