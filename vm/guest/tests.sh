# The device-facing cases, run inside the VM: vorl-cli with its default hidraw
# backend against vorl-uhid-device. /expected holds what the in-process
# virtual device makes the tool print for the same model (generated on the
# host), so a telemetry stream must come through the kernel byte for byte.
# Prints one "VM-CASE" line per case (ok, FAILED or skipped) and the closing
# "VM-RESULT" line, which counts the cases that ran.

. /lib.sh

NOT_FOUND='Error: Message("VORL device not found or not accessible (try as root?)")'
FACTORY_SHOW="Active slot: 0
VendorId (0x0001): 0x1209
ProductId (0x0002): 0x7c4f
ManufString (0x0003): Norvel
ProductString (0x0004): Vorl Pinecone
SerialString (0x0005): $UUID"
T=/tmp/case
EXP=/expected
RATE=$(cat "$EXP/rate")
STEP=$((48000 / RATE))
passed=0
failed=0
mkdir -p "$T"

# --- assertions: each adds to the problems of the running case ---------------

# Runs the tool with a clean environment and a hard time limit.
cli() {
    timeout 30 env -i PATH="$PATH" vorl-cli "$@" > "$T/out" 2> "$T/err" < /dev/null
    status=$?
}

# The same as an ordinary user, whom the nodes (root's, mode 0600: no udev
# here) do not admit unless a case grants access.
as_user() {
    timeout 30 su -s /bin/sh nobody -c "env -i PATH=$PATH vorl-cli $*" > "$T/out" 2> "$T/err" < /dev/null
    status=$?
}

expect_status() { [ "$status" = "$1" ] || fail "exit status $status, expected $1"; }

expect_out() {
    printf '%s' "$1" > "$T/want"
    [ -n "$1" ] && echo >> "$T/want"
    cmp -s "$T/want" "$T/out" || fail "standard output differs"
}

expect_out_file() { cmp -s "$1" "$T/out" || fail "standard output differs from $1"; }
expect_err_file() { cmp -s "$1" "$T/err" || fail "standard error differs from $1"; }

expect_err_lines() {
    : > "$T/want"
    for line in "$@"; do printf '%s\n' "$line" >> "$T/want"; done
    cmp -s "$T/want" "$T/err" || fail "standard error differs"
}

expect_err() { grep -qxF -- "$1" "$T/err" || fail "no line '$1' on standard error"; }
expect_no_err() { ! grep -qF -- "$1" "$T/err" || fail "unexpected '$1' on standard error"; }
expect_last_err() { [ "$(tail -n 1 "$T/err")" = "$1" ] || fail "last line on standard error is not '$1'"; }

# A stream cut short: a closed JSON array holding the first records of the
# reference $1, at least $2 of them.
expect_json_prefix() {
    n=$(wc -c < "$T/out")
    records=$(grep -o '"state"' "$T/out" | wc -l)
    [ "$records" -ge "$2" ] || fail "$records records, expected at least $2"
    [ "$(tail -c 1 "$T/out")" = "]" ] || fail "JSON array not closed"
    head -c $((n - 1)) "$T/out" > "$T/a"
    head -c $((n - 1)) "$1" > "$T/b"
    cmp -s "$T/a" "$T/b" || fail "records missing, doubled or altered against $1:" \
        "$(grep -o '"frame_count":[0-9]*' "$T/out" | cut -d: -f2 |
            awk -v step=$STEP 'NR > 1 && $1 != prev + step { printf " %d after %d;", $1, prev } { prev = $1 }')"
    detail=", $records records"
    next=$(tail -c +"$n" "$1" | head -c 1)
    [ "$next" = "," ] || [ "$next" = "]" ] || fail "array closed inside a record"
}

# A USB unit streams from the moment the host first polls its endpoint (at
# enumeration, and whenever any reader has the node open), so a stream starts
# at a frame of the reference other than its first: the records must be the
# reference's, consecutive (none missing or doubled), at least $2 of them, in
# the format $3 (json: a closed array; csv: the reference's header).
expect_window() {
    if [ "$3" = csv ]; then
        [ "$(head -n 1 "$T/out")" = "$(head -n 1 "$1")" ] || fail "CSV header differs"
        tail -n +2 "$1" > "$T/ref"
        tail -n +2 "$T/out" > "$T/got"
        cut -d, -f3 "$T/got" > "$T/frames"
    else
        grep -o '{[^}]*}' "$1" > "$T/ref"
        grep -o '{[^}]*}' "$T/out" > "$T/got"
        awk 'BEGIN { ORS = ""; print "[" } { print (NR > 1 ? "," : "") $0 } END { print "]" }' "$T/got" > "$T/a"
        cmp -s "$T/a" "$T/out" || fail "not a JSON array of records"
        grep -o '"frame_count":[0-9]*' "$T/got" | cut -d: -f2 > "$T/frames"
    fi
    records=$(grep -c '' "$T/got")
    [ "$records" -ge "$2" ] || fail "$records records, expected at least $2"
    foreign=$(awk 'NR == FNR { ref[$0] = 1; next } !($0 in ref) { n++ } END { print n + 0 }' "$T/ref" "$T/got")
    [ "$foreign" = 0 ] || fail "$foreign records not in the reference $1"
    gaps=$(awk -v step=$STEP 'NR > 1 && $1 != prev + step { printf " %d after %d;", $1, prev } { prev = $1 }' "$T/frames")
    [ -z "$gaps" ] || fail "records missing or doubled:$gaps"
    detail=", $records records from frame $(head -n 1 "$T/frames")"
}

# A stream of $3 records or more in the format $1 that the tool printed in
# full: the in-process device's $2 byte for byte through uhid, a window of its
# long stream through USB.
expect_stream() {
    if [ "$TRANSPORT" = usb ]; then
        expect_window "$EXP/long.$1" "$3" "$1"
    else
        expect_out_file "$2"
    fi
}

# A stream cut short (Ctrl-C, the device gone): a prefix of the reference
# through uhid, a window of it through USB.
expect_stream_cut() {
    if [ "$TRANSPORT" = usb ]; then
        expect_window "$1" "$2" json
    else
        expect_json_prefix "$1" "$2"
    fi
}

# --- cases -------------------------------------------------------------------------

finish() {
    now
    took=$((now_cs - case_start))
    took="$((took / 100)).$((took / 10 % 10))$((took % 10)) s"
    if [ -z "$problems" ]; then
        passed=$((passed + 1))
        echo "VM-CASE ok: $1 ($took$detail)"
    else
        failed=$((failed + 1))
        echo "VM-CASE FAILED: $1 ($took$detail): $problems"
        { cat "$T/out"; echo; } | head -n 20 | cut -c 1-200 | sed 's/^/    stdout| /'
        head -n 20 "$T/err" | sed 's/^/    stderr| /'
    fi
    problems=""
    detail=""
}

case_no_device() {
    cli status
    expect_status 1
    expect_out ""
    expect_err_lines "[*] reading telemetry" "[E] 1209:7c4f telemetry interface not found" "$NOT_FOUND"
    cli show
    expect_status 1
    expect_err_lines "[*] reading configuration" "[E] 1209:7c4f command interface not found" "$NOT_FOUND"
}

case_status() {
    start_device VORL_VIRTUAL_RATE=$RATE
    cli status -f "$1"
    expect_status 0
    expect_stream "$1" "$EXP/status.$1" 1
    expect_err_file "$EXP/status.$1.err"
}

# Nothing arrives: the read times out after a second and the stream ends.
case_status_silent() {
    start_device VORL_VIRTUAL_FAULT=silent
    cli status -f json
    expect_status 0
    printf '[]' > "$T/want"
    cmp -s "$T/want" "$T/out" || fail "standard output is not []"
    expect_err_lines "[*] reading telemetry" "[*] found telemetry interface: 1209:7c4f Vorl Pinecone" \
        "[W] telemetry stream ended" "[*] telemetry complete"
}

case_monitor() {
    start_device VORL_VIRTUAL_RATE=$RATE
    cli monitor -c 100 -f "$1"
    expect_status 0
    expect_stream "$1" "$EXP/monitor.$1" 100
    expect_err_file "$EXP/monitor.$1.err"
}

# Waits up to 10 s for the tool to have printed at least $1 bytes.
wait_output() {
    i=0
    while [ "$(wc -c < "$T/out")" -lt "$1" ]; do
        i=$((i + 1))
        [ $i -le 1000 ] || { fail "no output within 10 s"; return 1; }
        usleep 10000
    done
}

case_monitor_ctrl_c() {
    start_device VORL_VIRTUAL_RATE=$RATE
    env -i PATH="$PATH" vorl-cli monitor -f json > "$T/out" 2> "$T/err" < /dev/null &
    pid=$!
    wait_output 1000
    usleep 300000
    kill -INT "$pid"
    usleep 20000
    kill -INT "$pid"
    wait "$pid"
    status=$?
    expect_status 0
    expect_stream_cut "$EXP/long.json" 1
    expect_last_err "[*] telemetry complete"
    expect_no_err "telemetry stream ended"
}

# The device's own vanish fault strikes after 100 reports.
case_monitor_vanish_fault() {
    start_device VORL_VIRTUAL_RATE=$RATE VORL_VIRTUAL_FAULT=vanish:100
    cli monitor -f json
    expect_status 0
    # Reports still queued when the node goes are lost, as with hardware.
    expect_stream_cut "$EXP/long.json" 1
    expect_err "[W] telemetry stream ended"
    expect_last_err "[*] telemetry complete"
    [ "$records" -le 100 ] || fail "$records records after the device vanished at 100"
}

case_monitor_device_killed() {
    start_device VORL_VIRTUAL_RATE=$RATE
    env -i PATH="$PATH" vorl-cli monitor -f json > "$T/out" 2> "$T/err" < /dev/null &
    pid=$!
    wait_output 1000
    usleep 300000
    kill -KILL "$device_pid"
    wait "$device_pid" 2> /dev/null
    device_pid=""
    wait "$pid"
    status=$?
    expect_status 0
    expect_stream_cut "$EXP/long.json" 1
    expect_err "[W] telemetry stream ended"
    expect_last_err "[*] telemetry complete"
}

case_show() {
    start_device
    cli show
    expect_status 0
    expect_out "$FACTORY_SHOW"
    expect_err_lines "[*] reading configuration" "[*] found command interface: 1209:7c4f Vorl Pinecone" \
        "[*] sending ReadConfig seq=0 (0 payload bytes)" "[*] received 78 bytes seq=0" \
        "[*] config from slot 0 (5 tags)" "[*] printing configuration"
}

case_hardware() {
    cli hardware
    expect_status 0
    expect_out "UUID: $UUID
DAC: VDAC-2
Firmware: 0.3.2-virtual"
}

case_config_vendor_id() {
    cli config --vendor-id 1234
    expect_status 0
    expect_out "Configuration updated successfully (active slot 1)."
    expect_err "[*] acknowledged seq=2"
    expect_err "[*] waiting for device to restart as 1234:7c4f"
    expect_err "[*] found command interface: 1234:7c4f Vorl Pinecone"
    expect_err "[*] configuration verified in slot 1"
    cli --device 1234:7c4f show
    expect_status 0
    expect_out "$(echo "$FACTORY_SHOW" | sed 's/^Active slot: 0/Active slot: 1/; s/0x1209$/0x1234/')"
    cli status
    expect_status 1
    expect_last_err "$NOT_FOUND"
}

case_config_reset() {
    cli --device 1234:7c4f config --reset
    expect_status 0
    expect_out "Configuration reset to defaults (active slot 0)."
    expect_err "[*] waiting for device to restart as 1209:7c4f"
    expect_err "[*] configuration verified in slot 0"
    cli show
    expect_status 0
    expect_out "$FACTORY_SHOW"
}

case_reset() {
    cli reset "$@"
    expect_status 0
    if [ "$1" = -b ]; then
        expect_out "Rebooting into bootloader..."
        expect_last_err "[*] requested bootloader reboot"
    else
        expect_out "Rebooting..."
        expect_last_err "[*] requested reboot"
    fi
    wait_restart
    cli hardware
    expect_status 0
}

# A unit that drops off the bus the moment its acknowledgement is out (as
# firmware that restarts at once may): the acknowledgement is still queued on
# the node that has hung up, and must be read before the unit counts as gone.
case_config_leave_at_once() {
    UNIT_ARGS="--leave-after 0"
    start_device
    UNIT_ARGS=""
    for round in 1 2 3; do
        cli config --product "Left At Once $round"
        expect_status 0
        expect_out "Configuration updated successfully (active slot 1)."
        expect_err "[*] acknowledged seq=2"
        cli config --reset
        expect_status 0
        expect_out "Configuration reset to defaults (active slot 0)."
    done
    start_device
}

# The listing carries the product string unchanged, whatever its characters,
# with no UTF-8 locale in the image: it is read from sysfs as it is.
case_config_product_beyond_ascii() {
    product="Pinecone Ünïcode ☃"
    cli config --product "$product"
    expect_status 0
    expect_out "Configuration updated successfully (active slot 1)."
    expect_err "[*] found command interface: 1209:7c4f $product"
    cli reset
    wait_restart
    cli status
    expect_status 0
    expect_err "[*] found telemetry interface: 1209:7c4f $product"
    cli config --reset
    expect_status 0
}

# The interface is listed (from sysfs), but opening its node fails.
case_no_access() {
    as_user status
    expect_status 1
    expect_out ""
    expect_err "[*] found telemetry interface: 1209:7c4f Vorl Pinecone"
    grep -q '^Error: Other(HidError(".*Permission denied.*"))$' "$T/err" || fail "no access error"
}

has_doctor() { env -i PATH="$PATH" vorl-cli --help 2> /dev/null | grep -q '^ *doctor '; }

expect_out_line() { grep -qxF -- "$1" "$T/out" || fail "no line '$1' on standard output"; }
expect_out_match() { grep -qE -- "$1" "$T/out" || fail "no line matching '$1' on standard output"; }

# Nothing on the bus (the uhid stage has no USB controller at all; the USB
# stage has dummy_hcd's, with nothing plugged in).
case_doctor_no_device() {
    cli doctor
    expect_status 1
    expect_out_line "[FAIL] device present: no VORL device under 1209:7c4f and no USB device with that ID"
    expect_last_err 'Error: Message("1 of 1 check failed")'
}

case_doctor() {
    cli doctor
    expect_status 0
    expect_out_match '^\[ OK \] HID interfaces: telemetry /dev/hidraw[0-9]+, commands /dev/hidraw[0-9]+$'
    expect_out_line "[ OK ] command interface: answered the hardware request (firmware 0.3.2-virtual, DAC VDAC-2)"
    expect_out_line "all 6 checks passed"
}

# What doctor tells a user the nodes do not admit, as the udev side of it
# changes: no rule, a rule for another ID, the rule not applied to the
# nodes, applied but the user not in its group. No udev runs here: the
# rule file is only read, and "applied" is done by hand.
doctor_as_user_says() {
    as_user doctor
    expect_status 1
    expect_out_match "^\[FAIL\] access: Failed to open a device with path '/dev/hidraw[0-9]+': Permission denied$"
    grep -qF -- "$1" "$T/out" || fail "doctor's fix does not say '$1'"
}

case_doctor_no_access() {
    rules=/etc/udev/rules.d/70-vorl.rules
    mkdir -p /etc/udev/rules.d
    doctor_as_user_says "fix: no udev rule lets users open VORL units"
    rule='KERNEL=="hidraw*", ATTRS{idVendor}=="%s", ATTRS{idProduct}=="7c4f", TAG+="uaccess", GROUP="vorl-export", MODE="0660"\n'
    printf "$rule" 1234 > "$rules"
    doctor_as_user_says "does not name 1209:7c4f, the ID this unit has now"
    printf "$rule" 1209 > "$rules"
    doctor_as_user_says "is installed but was not applied to /dev/hidraw"
    grep -q '^vorl-export:' /etc/group || echo 'vorl-export:x:990:' >> /etc/group
    chgrp 990 /dev/hidraw*
    chmod 660 /dev/hidraw*
    doctor_as_user_says '`sudo usermod -aG vorl-export $USER`'
    chgrp 0 /dev/hidraw*
    chmod 600 /dev/hidraw*
    rm -f "$rules"
}

# After config --vendor-id the unit is only under its new ID.
case_doctor_other_id() {
    cli config --vendor-id 1234
    expect_status 0
    cli doctor
    expect_status 1
    expect_out_line "[FAIL] device present: no VORL device under 1209:7c4f, but 1 unit under 1234:7c4f"
    expect_out_line '       fix: a unit given another ID is reached with --device: run `vorl-cli --device 1234:7c4f doctor`'
    cli --device 1234:7c4f doctor
    expect_status 0
    cli --device 1234:7c4f config --reset
    expect_status 0
}

# A stand-in for udev's access rules: each new node opens to everyone 300 ms
# after it appeared.
grant_access_late() {
    while :; do
        fresh=$(find /dev -maxdepth 1 -name 'hidraw*' -perm 600)
        if [ -n "$fresh" ]; then
            usleep 300000
            chmod 666 $fresh
        fi
        usleep 50000
    done
}

# After the restart the new node refuses the user for a while; the wait for
# the device must take that as an attempt that failed, not as the end.
case_config_access_late() {
    grant_access_late &
    granter=$!
    usleep 500000
    as_user config --vendor-id 1234
    kill "$granter"
    expect_status 0
    expect_out "Configuration updated successfully (active slot 1)."
    found=$(grep -c '^\[\*\] found command interface: 1234:7c4f' "$T/err")
    [ "$found" -ge 2 ] || fail "the restarted device was never refused (found $found times)"
    detail=", found $found times"
    cli --device 1234:7c4f config --reset
    expect_status 0
}

# The device drops off the bus while the write is in flight: the write fails
# with EIO and the node goes, which must still count as the device restarting.
case_reset_vanish_during_write() {
    start_device VORL_VIRTUAL_FAULT=vanish-write
    cli reset
    expect_status 0
    expect_out "Rebooting..."
    expect_last_err "[*] requested reboot"
    wait_restart
}

case_hardware_vanish_during_write() {
    start_device VORL_VIRTUAL_FAULT=vanish-write
    cli hardware
    expect_status 1
    expect_out ""
    expect_last_err 'Error: Message("hardware command write failed: device disconnected")'
}

# Starts vorl-flapping-device under the ID $1: a device that appears and
# vanishes every 3 ms. stop_flapping ends it and sets $flaps.
start_flapping() {
    vorl-flapping-device "$1" 3 > /tmp/flaps 2>> /tmp/device.log &
    flapper_pid=$!
}

stop_flapping() {
    kill "$flapper_pid"
    wait "$flapper_pid"
    read -r _ flaps < /tmp/flaps
}

# Listings and opens of the tool's backend while a device under $1 keeps
# coming and going: a device that vanishes between two attribute reads of
# the listing, or between the open and the first request on the node, costs
# an entry or an open, never the process (a crash ends with status 134 or 139).
case_discovery_while_flapping() {
    start_flapping "$1"
    timeout 240 vorl-enumerate-stress "$1" 10000 > "$T/out" 2> "$T/err" < /dev/null
    status=$?
    stop_flapping
    expect_status 0
    detail=", $(tail -n 1 "$T/out"), flaps: $flaps"
    # Under emulation a listing that meets the device (and opens it) takes
    # longer than the device stays, so few listings hold it; what counts is
    # that it kept vanishing while the listings ran.
    [ "${flaps:-0}" -gt 0 ] || fail "the device never flapped"
}

# The wait for the restarted device polls the listing while another device
# comes and goes.
case_config_while_flapping() {
    start_device
    start_flapping 1209:0001
    cli config --product "Pinecone Amid Flaps"
    stop_flapping
    expect_status 0
    expect_out "Configuration updated successfully (active slot 1)."
    expect_err "[*] waiting for device to restart as 1209:7c4f"
    expect_err "[*] found command interface: 1209:7c4f Pinecone Amid Flaps"
    expect_err "[*] configuration verified in slot 1"
    detail=", flaps: $flaps"
    cli config --reset
    expect_status 0
}

# --- two units under one ID ------------------------------------------------------

# Unit 2's configuration as it reads after `config --product Second`.
SECOND_SHOW=$(echo "$FACTORY_SHOW" |
    sed "s/^Active slot: 0/Active slot: 1/; s/Vorl Pinecone\$/Second/; s/$UUID\$/$UUID2/")
SEVERAL_MATCH="several VORL devices match 1209:7c4f \(2\); using serial ($UUID|$UUID2); choose one with --serial"

# Whether this vorl-cli lists units and chooses one (`list`, `--serial`).
# Its help lists the subcommand; `list --help` alone would not tell, as the
# top-level help answers it when there is no such subcommand.
has_list() { env -i PATH="$PATH" vorl-cli --help 2> /dev/null | grep -q '^ *list '; }

# The kernel holds both units under the same ID, each serial on two nodes.
case_bench_on_bus() {
    start_bench VORL_VIRTUAL_RATE=$RATE
    for serial in "$UUID" "$UUID2"; do
        n=0
        for uevent in /sys/class/hidraw/hidraw*/device/uevent; do
            grep -qx 'HID_ID=0003:00001209:00007C4F' "$uevent" && grep -qx "HID_UNIQ=$serial" "$uevent" && n=$((n + 1))
        done
        [ "$n" = 2 ] || fail "$n hidraw nodes under 1209:7c4f with serial $serial, expected 2"
    done
}

# Either unit streams the same telemetry, so the stream is the reference's
# whichever the tool takes; it must say that it chose and how to choose.
case_bench_status() {
    cli status -f json
    expect_status 0
    expect_stream json "$EXP/status.json" 1
    if has_list; then
        grep -qE "^\[W\] $SEVERAL_MATCH\$" "$T/err" || fail "no several-match warning naming one of the serials"
    else
        detail=", several-match warning skipped: vorl-cli has no list subcommand"
    fi
}

# One row per unit (a pair of interfaces), not per interface.
case_bench_list() {
    cli list
    expect_status 0
    for serial in "$UUID" "$UUID2"; do
        grep -qF "$serial" "$T/out" || fail "serial $serial not listed"
    done
    cli list -f csv
    expect_status 0
    rows=$(grep -c '' "$T/out")
    [ "$rows" = 3 ] || fail "$rows CSV lines, expected a header and one row per unit"
    for serial in "$UUID" "$UUID2"; do
        [ "$(grep -cF "$serial" "$T/out")" = 1 ] || fail "serial $serial not on exactly one CSV row"
    done
    # Each unit's location is the phys its uhid devices were created with.
    for place in "$PLACE1" "$PLACE2"; do
        [ "$(grep -c ",$place\$" "$T/out")" = 1 ] || fail "location $place not on exactly one CSV row"
    done
    cli --location "$PLACE2" show
    expect_status 0
    grep -qF "$UUID2" "$T/out" || fail "--location $PLACE2 did not choose unit 2"
}

# Unit 2 restarts while unit 1 stays on the bus: the tool must wait for and
# verify unit 2, and leave unit 1's flash alone.
case_bench_config_second() {
    cli --serial "$UUID2" config --product Second
    expect_status 0
    expect_out "Configuration updated successfully (active slot 1)."
    expect_err "[*] configuration verified in slot 1"
    cli --serial "$UUID2" show
    expect_status 0
    expect_out "$SECOND_SHOW"
    cli --serial "$UUID" show
    expect_status 0
    expect_out "$FACTORY_SHOW"
}

# Unit 2, chosen by where it sits, restarts and is waited for there.
case_bench_reset_wait_location() {
    cli --location "$PLACE2" reset --wait
    expect_status 0
    expect_out_line "Device is back."
    expect_err "[*] waiting for 1209:7c4f (serial $UUID2) to come back"
    cli --location "$PLACE2" hardware
    expect_status 0
    expect_out_line "UUID: $UUID2"
}

# A recording names the unit it was made of: serial, location and, where a
# USB device above the HID interfaces has one (not under uhid), manufacturer.
case_bench_record() {
    timeout 30 env -i PATH="$PATH" vorl-cli --serial "$UUID" record -o "$T/recording" --seconds 1 \
        > "$T/out" 2> "$T/err" < /dev/null
    status=$?
    expect_status 0
    for line in "S: $UUID" "L: $PLACE1" "M: Norvel"; do
        [ "$TRANSPORT" = uhid ] && [ "$line" = "M: Norvel" ] && continue
        grep -qxF "$line" "$T/recording" || fail "recording has no line '$line'"
    done
    reports=$(grep -c '^E: ' "$T/recording")
    [ "$reports" -ge $((RATE / 2)) ] || fail "$reports reports recorded in a second at $RATE per second"
    detail=", $reports reports"
}

# soak and export read both units at once, each without a report lost.
case_bench_soak() {
    cli soak --duration 3s --json "$T/soak.json"
    expect_status 0
    for serial in "$UUID" "$UUID2"; do
        grep -qE "^PASS $serial [0-9]+ reports, 0 lost\$" "$T/out" || fail "no passing line with none lost for $serial"
    done
    grep -q '"passed":true' "$T/soak.json" || fail "the JSON result does not say passed"
}

# Opening a unit takes long enough through USB for the reports of one open
# already to overflow hidraw's queue (64) at 1,000/s: none may be lost.
case_bench_soak_full_rate() {
    start_bench VORL_VIRTUAL_RATE=1000
    cli soak --duration 3s
    expect_status 0
    for serial in "$UUID" "$UUID2"; do
        grep -qE "^PASS $serial [0-9]+ reports, 0 lost\$" "$T/out" || fail "no passing line with none lost for $serial"
    done
}

case_bench_export() {
    ip link set lo up
    env -i PATH="$PATH" vorl-cli export --listen 127.0.0.1:9457 > "$T/out" 2> "$T/err" < /dev/null &
    pid=$!
    usleep 2000000
    wget -q -O "$T/metrics" http://127.0.0.1:9457/metrics || fail "no metrics served"
    kill -INT "$pid"
    wait "$pid"
    status=$?
    expect_status 0
    for serial in "$UUID" "$UUID2"; do
        grep -E "^vorl_reports_total\{.*$serial.*\} [1-9][0-9]*\$" "$T/metrics" > /dev/null ||
            fail "no reports counted for $serial"
        grep -E "^vorl_up\{.*$serial.*\} 1\$" "$T/metrics" > /dev/null || fail "$serial not up"
    done
}

skipped() { echo "VM-CASE skipped: $1: $2"; }

# --- a unit on another machine ---------------------------------------------------

# Unit 1 exported by usbip-host and imported through vhci-hcd over the
# loopback, as from another machine: it leaves its own bus (1-1) and is
# enumerated on vhci-hcd's high-speed bus (3-1).
case_usbip_import() {
    start_device VORL_VIRTUAL_RATE=$RATE
    vorl-usbip-attach 1-1 2>> /tmp/device.log || fail "vorl-usbip-attach failed"
    i=0
    while [ ! -e /sys/bus/usb/devices/3-1 ] && [ $i -lt 500 ]; do
        i=$((i + 1))
        usleep 10000
    done
    wait_nodes 2
    cli list -f csv
    expect_status 0
    [ "$(grep -c ",3-1\$" "$T/out")" = 1 ] || fail "the unit is not listed at 3-1"
    cli --location 3-1 status -f json
    expect_status 0
    expect_window "$EXP/long.json" 1 json
    cli monitor -c 100 -f csv
    expect_status 0
    expect_window "$EXP/long.csv" 100 csv
    cli show
    expect_status 0
    expect_out "$FACTORY_SHOW"
    cli hardware
    expect_status 0
    cli doctor
    expect_status 0
    expect_out_line "unit $UUID (1209:7c4f at 3-1)"
    # The restart ends the import: the unit comes back on its own bus, and
    # the wait follows it there by its serial.
    cli --location 3-1 reset --wait
    expect_status 0
    expect_out_line "Device is back."
    grep -qF "following its serial \"$UUID\" to location \"1-1\"" "$T/err" || fail "the wait did not follow the serial"
}

# --- the package's udev rules, applied by udevd ---------------------------------

# As user bench, who is in group vorl-export only.
as_bench() {
    timeout 30 su -s /bin/sh bench -c "env -i PATH=$PATH vorl-cli $*" > "$T/out" 2> "$T/err" < /dev/null
    status=$?
}

# Group and mode of every hidraw node: "$1 $2" each.
expect_nodes_access() {
    udevadm settle -t 10
    for node in /dev/hidraw*; do
        got=$(stat -c '%G %a' "$node")
        [ "$got" = "$1 $2" ] || fail "$node: $got, expected $1 $2"
    done
}

# udevd with /lib/udev/rules.d/70-vorl.rules as packaged and no other rule.
# The rule's uaccess tag needs a logind seat, which this VM has not: what
# a user at the seat would get is not tested, only the group.
case_udev_rules() {
    stop_device
    mkdir -p /run
    mount -t tmpfs run /run
    rm -rf /etc/udev
    mkdir -p /lib/udev/rules.d
    cp /usr/share/vorl-cli/70-vorl.rules /lib/udev/rules.d/
    /lib/systemd/systemd-udevd --daemon 2>> /tmp/udevd.log
    start_device VORL_VIRTUAL_RATE=$RATE
    expect_nodes_access vorl-export 660
    as_bench status
    expect_status 0
    as_bench show
    expect_status 0
    expect_out "$FACTORY_SHOW"
    # The restarted unit's new nodes are given to the group while the tool waits.
    as_bench config --product Udev
    expect_status 0
    expect_out "Configuration updated successfully (active slot 1)."
    cli config --vendor-id 1234
    expect_status 0
    expect_nodes_access root 600
    as_bench --device 1234:7c4f status
    expect_status 1
    grep -q 'Permission denied' "$T/err" || fail "no access error under 1234:7c4f"
    as_bench --device 1234:7c4f doctor
    expect_status 1
    expect_out_match 'fix: the udev rule /lib/udev/rules.d/70-vorl.rules does not name 1234:7c4f, the ID this unit has now'
    # What the advice says: a copy of the rule in /etc/udev/rules.d with a line
    # for the new ID as its comment shows, then udev told.
    mkdir -p /etc/udev/rules.d
    cp /lib/udev/rules.d/70-vorl.rules /etc/udev/rules.d/70-vorl.rules
    grep '^#   KERNEL==' /lib/udev/rules.d/70-vorl.rules | sed 's/^#   //; s/"5678"/"7c4f"/' \
        >> /etc/udev/rules.d/70-vorl.rules
    udevadm control --reload && udevadm trigger --subsystem-match=hidraw
    expect_nodes_access vorl-export 660
    as_bench --device 1234:7c4f doctor
    expect_status 0
    as_bench --device 1234:7c4f show
    expect_status 0
    cli --device 1234:7c4f config --reset
    expect_status 0
    udevadm control --exit
    rm -rf /etc/udev /lib/udev
    umount /run
}

run_bench_cases() {
    run "two units under one ID on the kernel's bus" case_bench_on_bus
    run "status with two units attached" case_bench_status
    if has_list; then
        run "list with two units" case_bench_list
        run "config --serial on the second unit, show of both" case_bench_config_second
        run "reset --wait of the second unit by its location" case_bench_reset_wait_location
        run "record of one unit of two" case_bench_record
        run "soak over two units" case_bench_soak
        run "export of two units" case_bench_export
        run "soak over two units at 1,000 reports/s each" case_bench_soak_full_rate
    else
        skipped "list with two units" "vorl-cli has no list subcommand"
        skipped "config --serial on the second unit, show of both" "vorl-cli has no list subcommand"
    fi
}

# The C library on the same device: through hidraw, its restart waits
# through the kernel's removal and return of the nodes.
case_libvorl() {
    start_device VORL_VIRTUAL_RATE=$RATE
    timeout 60 env -i PATH="$PATH" vorl-libvorl-client "$STEP" 300 > "$T/out" 2> "$T/err" < /dev/null
    status=$?
    expect_status 0
    expect_out_line "units: 1"
    expect_out_line "reports: 300, gaps: 0"
    expect_out_line "configured: Vorl from C (slot 1)"
    expect_out_line "defaults: Vorl Pinecone (slot 0)"
}

run() {
    name=$1
    shift
    : > "$T/out"
    : > "$T/err"
    now
    case_start=$now_cs
    "$@"
    finish "$name"
}

run "no device: status, show" case_no_device
if has_doctor; then
    run "doctor, no device" case_doctor_no_device
else
    skipped "doctor, no device" "vorl-cli has no doctor subcommand"
fi
# One format each: the kernel's path is the same for every format, and the
# end-to-end suites check each format byte for byte.
run "status -f json" case_status json
run "status, device sends nothing" case_status_silent
run "monitor -c 100 -f csv" case_monitor csv
run "monitor, Ctrl-C twice" case_monitor_ctrl_c
run "monitor, device vanishes (vanish:100)" case_monitor_vanish_fault
run "monitor, device process killed" case_monitor_device_killed
run "show" case_show
run "hardware" case_hardware
run "config --vendor-id 1234" case_config_vendor_id
run "config --reset" case_config_reset
# Only a USB unit leaves at once (uhid cannot; vm/uhid_device.cpp says why).
if [ "$TRANSPORT" = usb ]; then
    run "config and config --reset, the unit leaving 0 ms after each answer" case_config_leave_at_once
fi
run "config --product beyond ASCII, as listed" case_config_product_beyond_ascii
run "status as a user without access to the nodes" case_no_access
if has_doctor; then
    run "doctor" case_doctor
    run "doctor as a user without access: what about the udev rule is missing" case_doctor_no_access
    run "doctor with the unit under another ID" case_doctor_other_id
else
    for name in "doctor" "doctor as a user without access" "doctor with the unit under another ID"; do
        skipped "$name" "vorl-cli has no doctor subcommand"
    done
fi
run "config as a user whose access to the new node comes late" case_config_access_late
run "reset" case_reset
run "reset -b" case_reset -b
if [ "$TRANSPORT" = usb ]; then
    # The gadget takes a feature report's data before the model sees it, and
    # the control transfer has succeeded by then: the write cannot fail.
    for name in "reset, device vanishes during the write" "hardware, device vanishes during the write"; do
        skipped "$name" "a USB gadget cannot fail a control transfer it has taken"
    done
else
    run "reset, device vanishes during the write" case_reset_vanish_during_write
    run "hardware, device vanishes during the write" case_hardware_vanish_during_write
fi
if [ -x /usr/bin/vorl-libvorl-client ]; then
    run "libvorl from C: list, status, hardware, stream, config and reset" case_libvorl
else
    skipped "libvorl from C" "no libvorl client given"
fi
run_bench_cases
stop_device
if [ -x /usr/bin/vorl-usbip-attach ] && [ -e /sys/bus/platform/drivers/vhci_hcd ]; then
    ip link set lo up
    run "a unit on another machine (USB/IP): list, status, monitor, show, hardware, doctor at 3-1" case_usbip_import
    stop_device
fi
if [ -x /lib/systemd/systemd-udevd ]; then
    run "udev rules: the nodes given to vorl-export, a user of that group, a new ID and doctor's advice" case_udev_rules
    stop_device
fi
# Devices that come and go every few milliseconds are uhid devices (a USB
# enumeration takes longer than that); the uhid stage runs them.
if [ "$TRANSPORT" = uhid ]; then
    run "listing and opening while another device flaps" case_discovery_while_flapping 1209:0001
    run "listing and opening while a device under the tool's ID flaps" case_discovery_while_flapping 1209:7c4f
    run "config --product while another device flaps" case_config_while_flapping
    stop_device
fi

if [ "$failed" != 0 ]; then
    echo "VM-LOG: the unit programs ($TRANSPORT)"
    sed 's/^/    /' /tmp/device.log
fi
echo "VM-RESULT: $passed passed, $failed failed"
