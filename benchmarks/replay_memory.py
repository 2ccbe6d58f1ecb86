#!/usr/bin/python3
"""What a replay costs: peak RSS and wall time of `list`, `show` and a paced
`monitor -c 1000` on generated recordings (figures, not a test):

- `8h`: a unit recorded for eight hours (its header and command exchanges as
  `record` writes them, then 28.8 million telemetry reports at 1,000 a second,
  ~2.5 GB), and the same gzip-compressed (`8h.gz`, skipped with --quick);
- `one-byte`: 10 million one-byte reports (220 MB);
- `amplifying`: 100 interfaces, each a 4093-byte descriptor of 818 top-level
  collections and a 16,000-character product string (2.8 MB), which the
  limits refuse; `collections`: 60 such interfaces with 100-character strings.

    benchmarks/replay_memory.py [--cli build/release/cli/vorl-cli] [--quick | --small]

The files are made in a temporary folder and removed afterwards.
"""
import argparse
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def measured(cli, recording, *args):
    """(peak RSS in MB, seconds, status, final Error: line) of one run, the
    RSS as GNU time reads it (a child forked from Python would count Python's
    pages too)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VORL_")}
    env["VORL_VIRTUAL_DEVICE"] = recording
    start = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-f", "rss %M", cli, *args], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    lines = p.stderr.splitlines()
    rss = int(lines[-1].split()[1]) / 1024
    error = [line for line in lines if line.startswith("Error:")]
    return rss, seconds, p.returncode, error[-1] if error else ""


def recorded_head(cli, folder):
    """A genuine recording's header and command exchanges, up to its first telemetry report."""
    path = os.path.join(folder, "base.rec")
    env = {k: v for k, v in os.environ.items() if not k.startswith("VORL_")}
    env.update(VORL_VIRTUAL_DEVICE=os.path.join(folder, "unit"), VORL_VIRTUAL_RATE="1000")
    subprocess.run([cli, "record", "-o", path, "--seconds", "1"], env=env, check=True, capture_output=True)
    head, current = [], None
    for line in open(path).read().splitlines(keepends=True):
        if line.startswith("D: "):
            current = line.split()[1]
        if line.startswith("E:") and current == "0":
            break
        head.append(line)
    return "".join(head)


def eight_hours(out, head, hours=8):
    out.write(head.encode())
    out.write(b"D: 0\n")
    tail = " 01 00 00 00 00 00 00 00 00 00 80 bb 00 00 7e bb 00 00\n"
    for second in range(hours * 3600):
        out.write("".join(f"E: {second:06}.{ms * 1000 + 250:06} 21 03 {(second + ms) & 0xff:02x} {ms & 0xff:02x}{tail}"
                          for ms in range(1000)).encode())


def one_byte(path, head):
    with open(path, "wb") as out:
        out.write(head.encode() + b"D: 0\n")
        chunk = b"E: 000001.000000 1 00\n" * 100_000
        for _ in range(100):
            out.write(chunk)


def amplifying(path, name_length=16000, count=100):
    descriptor = [0x06, 0x00, 0xff] + [0x09, 0x01, 0xa1, 0x01, 0xc0] * 818
    r = f"R: {len(descriptor)} " + " ".join(f"{b:02x}" for b in descriptor)
    with open(path, "w") as out:
        for i in range(count):
            out.write(f"D: {i}\n{r}\nN: {'x' * name_length}\nP: p{i}\nI: 3 1209 7c4f\nS: s\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(HERE, "..", "build", "release", "cli", "vorl-cli"))
    parser.add_argument("--quick", action="store_true", help="leave out the compressed 8-hour recording")
    parser.add_argument("--small", action="store_true", help="leave out both 8-hour recordings")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="vorl-replay-memory-")
    try:
        head = recorded_head(args.cli, folder)
        files = {}
        files["amplifying"] = os.path.join(folder, "amplifying.rec")
        amplifying(files["amplifying"])
        files["one-byte"] = os.path.join(folder, "one-byte.rec")
        one_byte(files["one-byte"], head)
        files["collections"] = os.path.join(folder, "collections.rec")
        amplifying(files["collections"], name_length=100, count=60)
        if not args.small:
            files["8h"] = os.path.join(folder, "8h.rec")
            with open(files["8h"], "wb") as out:
                eight_hours(out, head)
        if not args.quick and not args.small:
            files["8h.gz"] = os.path.join(folder, "8h.rec.gz")
            with open(files["8h"], "rb") as src, gzip.open(files["8h.gz"], "wb", compresslevel=1) as dst:
                shutil.copyfileobj(src, dst, 1 << 20)
        print("| recording | size | command | peak RSS | time | status |")
        print("|---|---|---|---|---|---|")
        for name, path in files.items():
            size = os.path.getsize(path) / 1e6
            for command in (("list",), ("show",), ("monitor", "-c", "1000")):
                rss, seconds, status, error = measured(args.cli, path, *command)
                note = f" `{error}`" if error else ""
                print(f"| {name} | {size:,.1f} MB | {' '.join(command)} | {rss:,.1f} MB | {seconds:.2f} s | "
                      f"{status}{note} |", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
