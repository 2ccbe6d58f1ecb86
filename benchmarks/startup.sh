#!/usr/bin/env bash
# Start-up cost of vorl-cli against a hello world that links the libraries
# the tool needs (libudev, RE2, fmt): CPU time (user + system) per run as
# hyperfine -N reports it, and the ratio. A figure, not a test.
#   benchmarks/startup.sh [VORL_CLI]   (default build/release/cli/vorl-cli)
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$(realpath "${1:-build/release/cli/vorl-cli}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/hello.cpp" <<'CPP'
#include <cstdio>
int main() { std::puts("hello"); }
CPP
cat >"$work/hello_libs.cpp" <<'CPP'
#include <cstdio>
#include <fmt/format.h>
#include <libudev.h>
#include <re2/re2.h>
int main() {
    // One call into each, so that the linker keeps them.
    udev* u = udev_new();
    udev_unref(u);
    std::puts(fmt::format("hello {}", RE2::FullMatch("a", "a")).c_str());
}
CPP
g++ -O2 -std=c++20 -o "$work/hello" "$work/hello.cpp"
g++ -O2 -std=c++20 -o "$work/hello_libs" "$work/hello_libs.cpp" $(pkg-config --libs libudev re2 fmt)

export VORL_VIRTUAL_DEVICE="$work/unit"
"$cli" show >/dev/null 2>&1  # creates the virtual unit
hyperfine -N --warmup 20 --runs 300 --export-json "$work/runs.json" \
    "$work/hello" "$work/hello_libs" "$cli --version" "$cli show" >/dev/null 2>&1
/usr/bin/python3 - "$work/runs.json" <<'PY'
import json, os, sys
runs = json.load(open(sys.argv[1]))["results"]
cpu = {r["command"]: (r["user"] + r["system"]) * 1000 for r in runs}
base = next(v for k, v in cpu.items() if k.endswith("hello_libs"))
print(f"{'command':<24} {'CPU ms':>7} {'x hello+libs':>13}")
for command, ms in cpu.items():
    name = " ".join(os.path.basename(w) if "/" in w else w for w in command.split())
    print(f"{name:<24} {ms:7.2f} {ms / base:13.2f}")
PY
