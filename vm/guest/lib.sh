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
# How the units reach the kernel: uhid devices (HID only), or USB gadgets on
# dummy_hcd's UDCs (usb: a USB device per unit, one bus each, enumerated by
# usbhid). The USB stage's image says so in /transport.
TRANSPORT=uhid
[ -f /transport ] && read -r TRANSPORT < /transport
# Where each unit sits, as the tool lists it: the uhid devices' phys, or the
# USB port of a unit's own bus.
if [ "$TRANSPORT" = usb ]; then
    PLACE1=1-1 PLACE2=2-1
else
    PLACE1=vorl-vm/unit1 PLACE2=vorl-vm/unit2
fi
# Extra arguments of the unit program (vorl-usb-device --leave-after MS).
UNIT_ARGS=""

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

# Unit $1 (1 or 2) of the bench, from its state folder $2, in the
# background; the other arguments are VORL_VIRTUAL_* settings.
start_unit() {
    unit=$1 folder=$2
    shift 2
    if [ "$TRANSPORT" = usb ]; then
        env -i PATH="$PATH" "$@" vorl-usb-device --udc dummy_udc.$((unit - 1)) $UNIT_ARGS "$folder" 2>> /tmp/device.log &
    else
        env -i PATH="$PATH" "$@" vorl-uhid-device --phys vorl-vm/unit$unit "$folder" 2>> /tmp/device.log &
    fi
}

# Starts the device afresh (a new boot: telemetry counts from 0); arguments
# are VORL_VIRTUAL_* settings.
start_device() {
    stop_device
    start_unit 1 "$STATE" "$@"
    device_pid=$!
    wait_nodes 2
}

# Two units under the same ID, each a program of its own: each restarts,
# vanishes and is killed on its own, as units on a bench do.
start_bench() {
    stop_device
    start_unit 1 "$STATE" "$@"
    device_pid=$!
    start_unit 2 "$STATE2" "$@"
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
