#!/bin/sh
# One virtual unit at VORL_VIRTUAL_RATE=0, read through libvorl's stream
# (libvorl_stream_benchmark) and by `vorl-cli monitor -f jsonl` into
# /dev/null, in the same run, alternately, three times each.
#   benchmarks/libvorl_stream.sh [BUILD-TREE] [REPORTS]
set -eu
tree=${1:-build/release}
reports=${2:-200000}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
export VORL_VIRTUAL_RATE=0 VORL_LOG=warn
for run in 1 2 3; do
    "$tree/benchmarks/libvorl_stream_benchmark" "$folder/lib" "$reports"
    start=$(date +%s.%N)
    VORL_VIRTUAL_DEVICE="$folder/cli" "$tree/cli/vorl-cli" monitor -f jsonl -c "$reports" >/dev/null
    end=$(date +%s.%N)
    echo "$reports $start $end" | awk '{ printf "vorl-cli monitor -f jsonl: %d reports in %.3f s: %.0f reports/s\n", $1, $3 - $2, $1 / ($3 - $2) }'
done
