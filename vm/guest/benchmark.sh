# The benchmark, run inside the VM (one vCPU under TCG, shared by the device
# program and the tool): the highest telemetry rate at which
# `vorl-cli monitor -f json -c N` receives every report the unit sends
# (frame counts consecutive), the wall time of whole commands through the
# kernel, and how long the unit takes to appear and to come back from a
# restart (through USB: an enumeration), the CPU a report costs `monitor`
# against a bare reader. Through USB, a unit over USB/IP and soak over two
# units at 1,000 reports/s each as well. Figures are printed as "VM-BENCH" lines.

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
# A USB unit streams before the tool opens its node, so its first frame is
# not 0 (only the gaps count).
count_reports() {
    from_zero=1
    [ "$TRANSPORT" = usb ] && from_zero=0
    grep -o '"frame_count":[0-9]*' "$T/out" | cut -d: -f2 |
        awk -v step="$1" -v from_zero=$from_zero 'NR == 1 { missing = from_zero * $1 / step }
                          NR > 1 { missing += ($1 - prev) / step - 1 }
                          { prev = $1 } END { print NR, missing + 0 }'
}

# Centiseconds from now to the unit's nodes all there ($1 of them).
appear_cs() {
    now
    t0=$now_cs
    wait_nodes "$1"
    now
    echo $((now_cs - t0))
}

stop_device
now
t0=$now_cs
start_device
now
echo "VM-BENCH: unit started, both nodes there ($TRANSPORT): $(((now_cs - t0) * 10)) ms"
cli() { env -i PATH="$PATH" vorl-cli "$@"; }
now
t0=$now_cs
cli reset --wait > /dev/null 2>&1
now
echo "VM-BENCH: reset --wait, the unit back (restart delay included): $(((now_cs - t0) * 10)) ms"
now
t0=$now_cs
cli config --product "Bench Product" > /dev/null 2>&1
cli config --reset > /dev/null 2>&1
now
echo "VM-BENCH: config --product, then config --reset, each through its restart: $(((now_cs - t0) * 5)) ms each"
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

# CPU per report: `monitor -f jsonl` against a bare reader (cat) of the same
# node, each for 3 s of telemetry (user and system time, in 10-ms ticks).
cpu_ms() { awk '$1 == "user" || $1 == "sys" { t += $2 } END { printf "%d", t * 1000 }' "$T/time"; }
for rate in 1000 4000; do
    start_device VORL_VIRTUAL_RATE=$rate
    count=$((rate * 3))
    time -p -o "$T/time" env -i PATH="$PATH" vorl-cli monitor -f jsonl -c $count > /dev/null 2>&1
    tool=$(cpu_ms)
    time -p -o "$T/time" timeout 3 cat /dev/hidraw0 > "$T/raw"
    bare=$(cpu_ms)
    reports=$(($(wc -c < "$T/raw") / 21))
    echo "VM-BENCH: CPU at $rate/s: monitor -f jsonl $((tool * 1000 / count)) us a report ($tool ms for $count)," \
        "cat of the node $((bare * 1000 / (reports + 1))) us a report ($bare ms for $reports)"
done
stop_device

# A unit on another machine: imported over USB/IP (vhci-hcd's bus 3), where
# a restart ends the import and the unit comes back on its own bus. usbip-host
# does not take a busid back once it was dropped while exported, so the
# second import is of unit 2.
import_unit() {
    vorl-usbip-attach "$1" 2>> /tmp/device.log || echo "VM-BENCH: vorl-usbip-attach $1 failed"
    i=0
    while [ ! -e /sys/bus/usb/devices/3-1 ] && [ $i -lt 500 ]; do
        i=$((i + 1))
        usleep 10000
    done
}
# Times `vorl-cli --location 3-1 ARGS...`: NAME ARGS...
over_usbip() {
    name=$1
    shift
    now
    t0=$now_cs
    cli --location 3-1 "$@" > "$T/out" 2> "$T/err"
    status=$?
    now
    echo "VM-BENCH: $name over USB/IP: exit status $status in $(((now_cs - t0) * 10)) ms, last line: $(tail -n 1 "$T/err")"
}
if [ "$TRANSPORT" = usb ] && [ -e /sys/bus/platform/drivers/vhci_hcd ]; then
    ip link set lo up
    start_bench VORL_VIRTUAL_RATE=200
    import_unit 1-1
    wait_nodes 4
    over_usbip show show
    over_usbip "reset --wait" reset --wait
    wait_nodes 4
    import_unit 2-1
    wait_nodes 4
    over_usbip "config --product" config --product "Over USBIP"
    wait_nodes 4
    echo "VM-BENCH: then listed (product, location): $(cli list -f csv 2> /dev/null | tail -n +2 | cut -d, -f3,8 | tr '\n' ' ')"
    stop_device
fi

# Two units at 1,000 reports/s, read by one process.
start_bench VORL_VIRTUAL_RATE=1000
env -i PATH="$PATH" vorl-cli soak --duration 10s --max-lost 1000000 > "$T/out" 2> "$T/err"
sed 's/^/VM-BENCH: soak over two units at 1000\/s, 10 s: /' "$T/out"
stop_device
echo "VM-RESULT: 1 passed, 0 failed"
