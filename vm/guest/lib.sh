# Helpers of the guest stage scripts: the device under test and the clock.
# Shell built-ins where it matters: under TCG every fork costs milliseconds.

STATE=/tmp/state
UUID=00112233445566778899AABBCCDDEEFF
# A second unit keeps its flash where the in-process bench keeps unit 2's, under
# the identifier that bench would give it (unit 1's, last byte raised by one).
STATE2=$STATE/unit2
UUID2=00112233445566778899AABBCCDDEE00
device_pid=""
unit2_pid=""
problems=""

mkdir -p "$STATE2"
printf '%s' "$UUID" > "$STATE/uuid"
printf '%s' "$UUID2" > "$STATE2/uuid"

fail() { problems="${problems:+$problems; }$*"; }

# Sets $now_cs to the centiseconds since boot.
now() {
    read -r up _ < /proc/uptime
    now_cs=${up%.*}${up#*.}
}

# Sets $nodes to the number of hidraw nodes.
count_nodes() {
    set -- /dev/hidraw*
    if [ -e "$1" ]; then nodes=$#; else nodes=0; fi
}

# Waits up to 5 s for the number of hidraw nodes to become $1.
wait_nodes() {
    i=0
    count_nodes
    while [ "$nodes" != "$1" ]; do
        i=$((i + 1))
        [ $i -le 500 ] || { fail "hidraw nodes: $nodes, expected $1"; return 1; }
        usleep 10000
        count_nodes
    done
}

# A restart takes the nodes away for a while, then brings them back.
wait_restart() {
    i=0
    count_nodes
    while [ "$nodes" != 0 ] && [ $i -lt 100 ]; do
        i=$((i + 1))
        usleep 10000
        count_nodes
    done
    wait_nodes 2
}

# Starts the device afresh (a new boot: telemetry counts from 0); arguments
# are VORL_VIRTUAL_* settings.
start_device() {
    stop_device
    env -i PATH="$PATH" "$@" vorl-uhid-device "$STATE" 2>> /tmp/device.log &
    device_pid=$!
    wait_nodes 2
}

# Two units under the same ID, each a program of its own: each restarts,
# vanishes and is killed on its own, as units on a bench do.
start_bench() {
    stop_device
    env -i PATH="$PATH" "$@" vorl-uhid-device "$STATE" 2>> /tmp/device.log &
    device_pid=$!
    env -i PATH="$PATH" "$@" vorl-uhid-device --phys vorl-vm/unit2 "$STATE2" 2>> /tmp/device.log &
    unit2_pid=$!
    wait_nodes 4
}

stop_device() {
    [ -n "$device_pid$unit2_pid" ] || return 0
    kill $device_pid $unit2_pid 2> /dev/null
    wait $device_pid $unit2_pid 2> /dev/null
    device_pid=""
    unit2_pid=""
    wait_nodes 0
}
