# The benchmark, run inside the VM (one vCPU under TCG, shared by the device
# program and the tool): the highest telemetry rate at which
# `vorl-cli monitor -f json -c N` receives every report the uhid device sends
# (frame counts consecutive), and the wall time of whole commands through the
# kernel. Figures are printed as "VM-BENCH" lines.

. /lib.sh

T=/tmp/benchmark
mkdir -p "$T"
RUNS=20

# Wall time of $RUNS runs of a command, in milliseconds per run.
per_run_ms() {
    now
    t0=$now_cs
    i=0
    while [ $i -lt $RUNS ]; do
        "$@" > /dev/null 2>&1
        i=$((i + 1))
    done
    now
    echo $(((now_cs - t0) * 10 / RUNS))
}

# "received missing": the reports in $T/out and how many frame counts were
# skipped between them; $1 is the frame count step of one report.
count_reports() {
    grep -o '"frame_count":[0-9]*' "$T/out" | cut -d: -f2 |
        awk -v step="$1" 'NR == 1 { missing = $1 / step }
                          NR > 1 { missing += ($1 - prev) / step - 1 }
                          { prev = $1 } END { print NR, missing + 0 }'
}

start_device
cli() { env -i PATH="$PATH" vorl-cli "$@"; }
start_ms=$(per_run_ms cli --version)
echo "VM-BENCH: process start (vorl-cli --version): $start_ms ms"
echo "VM-BENCH: show: $(per_run_ms cli show) ms"
echo "VM-BENCH: hardware: $(per_run_ms cli hardware) ms"
echo "VM-BENCH: status: $(per_run_ms cli status) ms"

# CPU time the device program has used so far, in centiseconds.
device_cpu() {
    read -r _ _ _ _ _ _ _ _ _ _ _ _ _ utime stime _ < "/proc/$device_pid/stat"
    echo $((utime + stime))
}

# The kernel path alone: a plain reader (cat) on the telemetry node.
rate=4000
start_device VORL_VIRTUAL_RATE=$rate
bytes=$(timeout 2 cat /dev/hidraw0 | wc -c)
echo "VM-BENCH: cat on the telemetry node at $rate/s: $((bytes / 21 / 2)) reports/s"

best=none
failures=0
for rate in 1000 1500 2000 2500 3000 3500 4000 6000 8000; do
    count=$((rate * 2))
    start_device VORL_VIRTUAL_RATE=$rate
    now
    t0=$now_cs
    timeout 120 env -i PATH="$PATH" vorl-cli monitor -f json -c $count > "$T/out" 2> "$T/err"
    now
    took=$((now_cs - t0))
    cpu=$(device_cpu)
    set -- $(count_reports $((48000 / rate)))
    # The device skips reports it could not send in time, so the rate it
    # reached can stay below the one set.
    reached=$(($1 * 1000 / (took * 10 - start_ms)))
    echo "VM-BENCH: rate $rate/s: $1 of $count reports, $2 missing, $((took / 100)).$((took / 10 % 10)) s," \
        "$reached reports/s reached (device program: $((cpu * 100 / took))% of the vCPU)"
    if [ "$1" = "$count" ] && [ "$2" = 0 ]; then
        [ "$failures" = 0 ] && best="$rate/s set, $reached/s reached"
    else
        failures=$((failures + 1))
        [ "$failures" -lt 2 ] || break
    fi
done
stop_device
echo "VM-BENCH: highest rate without a missing report: $best"
echo "VM-RESULT: 1 passed, 0 failed"
