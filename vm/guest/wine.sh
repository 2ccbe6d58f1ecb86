# The Windows build under Wine against the unit in the VM (a uhid device, or
# a USB gadget with --usb-device): hidapi's Windows backend meets a device on
# the kernel's bus through Wine's HID stack (winebus.sys lists the hidraw
# nodes through libudev). Wine and the
# Windows build come from the host's root, shared read-only (9p) and entered
# with chroot; the prefix prepared on the host, and the host's /tmp, are the
# lower layers of overlays whose upper layers are in memory. The Linux build in the same VM, on
# the same device, gives the expected output of each command.
# Prints one "VM-CASE" line per case and the closing "VM-RESULT" line, and
# "VM-TIME" lines with the time of each step.

. /lib.sh
. /wine.conf

H=/host
T=/tmp/case
passed=0
failed=0
mkdir -p "$T"

now
step_cs=$now_cs
# Prints the time since the last call: NAME.
took() {
    now
    echo "VM-TIME: $1 $(((now_cs - step_cs) * 10)) ms"
    step_cs=$now_cs
}

# --- the host's root with writable places in memory ---------------------------

mkdir -p $H
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose host $H ||
    { echo "VM-RESULT: 0 passed, 1 failed"; echo "VM-ERROR: no 9p share"; exit; }
mount -t proc proc $H/proc
mount -t sysfs sys $H/sys
mount -o bind /dev $H/dev
mount -t tmpfs run $H/run
# Writes go to memory (/rw). The host's /tmp is an overlay, not an empty
# tmpfs: the build, its prefix and its programs may well live under /tmp.
mkdir -p /rw
mount -t tmpfs rw /rw
mkdir -p /rw/tmp.upper /rw/tmp.work /rw/prefix.upper /rw/prefix.work
mount -t overlay overlay -o "lowerdir=$H/tmp,upperdir=/rw/tmp.upper,workdir=/rw/tmp.work" $H/tmp ||
    echo "VM-ERROR: overlay on /tmp failed"
mkdir -p $H/tmp/prefix
mount -t overlay overlay \
    -o "lowerdir=$H$WINE_PREFIX,upperdir=/rw/prefix.upper,workdir=/rw/prefix.work" $H/tmp/prefix ||
    echo "VM-ERROR: overlay on the prefix failed"
took mount

# winebus.sys learns of new and removed hidraw nodes from udevd. Without
# udevd it can watch /dev instead (DisableUdevd), but Wine 8.0 then misses
# removals: the old device stays, and the one that comes back is not offered.
udevd=1
if chroot $H test -x /lib/systemd/systemd-udevd; then
    chroot $H /lib/systemd/systemd-udevd --daemon 2> /tmp/udevd.log || udevd=0
else
    udevd=0
fi
[ $udevd = 1 ] || echo "VM-INFO: no udevd; winebus watches /dev"
took udevd

# winebus.sys starts its udev bus only when the SDL bus is off.
awk -v without_udevd=$((1 - udevd)) '{ print }
    /^"Description"="Wine HID bus driver"$/ {
        print "\"Enable SDL\"=dword:00000000"
        print "\"DisableInput\"=dword:00000001"
        printf "\"DisableUdevd\"=dword:%08x\n", without_udevd
    }' $H$WINE_PREFIX/system.reg > $H/tmp/prefix/system.reg
grep -q '^"DisableUdevd"' $H/tmp/prefix/system.reg || echo "VM-ERROR: no winebus key in the prefix"

# Runs vorl-cli.exe under Wine in the chroot with a hard time limit.
wine_cli() {
    timeout 120 chroot $H /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp WINEPREFIX=/tmp/prefix \
        WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES='mscoree,mshtml=' \
        /usr/bin/wine "$WINE_CLI" "$@" > "$T/out" 2> "$T/err" < /dev/null
    status=$?
}

# The Linux build, for the expected output.
linux_cli() {
    timeout 30 env -i PATH="$PATH" vorl-cli "$@" > "$T/want" 2> "$T/want.err" < /dev/null
    want_status=$?
}

finish() {
    if [ -z "$problems" ]; then
        echo "VM-CASE: ok $1"
        passed=$((passed + 1))
    else
        echo "VM-CASE: FAILED $1: $problems"
        sed 's/^/    out: /' "$T/out" | head -n 20
        sed 's/^/    err: /' "$T/err" | head -n 20
        failed=$((failed + 1))
    fi
    problems=""
}

# Compares a command under Wine with the Linux build: status and standard
# output (Windows line ends removed).
same_as_linux() {
    linux_cli "$@"
    now
    t0=$now_cs
    wine_cli "$@"
    now
    tr -d '\r' < "$T/out" > "$T/out.lf"
    [ "$status" = "$want_status" ] || fail "exit status $status, Linux $want_status"
    cmp -s "$T/want" "$T/out.lf" || fail "standard output differs from the Linux build's"
    echo "VM-TIME: wine $* $(((now_cs - t0) * 10)) ms"
}

start_device
took device

# The first program of a session starts Wine's system processes, among them
# the device manager that loads winebus.sys. Its errors go to /tmp/wine.log.
timeout 120 chroot $H /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp WINEPREFIX=/tmp/prefix \
    WINEDEBUG=-all,err+hid WINEDLLOVERRIDES='mscoree,mshtml=' \
    sh -c 'wineserver -p 120 && wine wineboot' > /tmp/wine.log 2>&1 < /dev/null ||
    echo "VM-ERROR: wineboot failed"
took "wine session start"

# winebus.sys adds the devices it finds on its own thread: a listing may come
# before them. Waits for the unit to be listed under Wine.
wait_wine_device() {
    i=0
    while :; do
        wine_cli list -f csv
        grep -q "^1209:7c4f,$UUID," "$T/out" && return 0
        i=$((i + 1))
        [ $i -lt 10 ] || { fail "Wine never listed the device"; return 1; }
        sleep 1
    done
}

wait_wine_device
took "first listing with the device ($((i + 1)) runs)"

# list: the paths differ by system; ID, serial and product not. (Wine's
# hidraw bus names every device's manufacturer "hidraw", and takes the
# product from the HID device's name, which usbhid makes of the USB
# manufacturer and product strings: through USB the product differs too.)
columns=1-3
[ "$TRANSPORT" = usb ] && columns=1-2
linux_cli list -f csv
cut -d, -f$columns "$T/want" > "$T/want.cols"
tr -d '\r' < "$T/out" | cut -d, -f$columns > "$T/out.cols"
[ "$status" = 0 ] || fail "exit status $status"
cmp -s "$T/want.cols" "$T/out.cols" || fail "listing differs from the Linux build's"
for column in 3:product 4:manufacturer 8:location; do
    echo "VM-INFO: ${column#*:} under Wine: '$(tr -d '\r' < "$T/out" | sed -n 2p | cut -d, -f${column%%:*})'," \
        "under Linux: '$(sed -n 2p "$T/want" | cut -d, -f${column%%:*})'"
done
finish "list -f csv: the device through Wine's HID bus"

for command in show hardware "show -f json"; do
    same_as_linux $command
    finish "$command"
done

# A telemetry record: the same members as the Linux build's, in the same
# order (the values move on between the two runs).
for format in debug json; do
    same_as_linux status -f $format
    problems=""
    [ "$status" = 0 ] || fail "exit status $status"
    sed 's/: *[^,}]*/:/g' "$T/want" > "$T/want.keys"
    sed 's/: *[^,}]*/:/g' "$T/out.lf" > "$T/out.keys"
    cmp -s "$T/want.keys" "$T/out.keys" || fail "members differ from the Linux build's"
    finish "status -f $format"
done

# Measured, not judged: the device going away under a running monitor (the
# system error the read fails with is in the tool's debug log) and a change
# of identity that restarts the device. Under emulation Wine takes seconds to
# drop the old interfaces and offer the new ones, and its HID bus spins on
# the removed nodes meanwhile; a restart is not always seen within the
# tool's 10 s wait.
: > "$T/out"
chroot $H /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp WINEPREFIX=/tmp/prefix WINEDEBUG=-all \
    WINEDLLOVERRIDES='mscoree,mshtml=' VORL_LOG=debug \
    timeout 120 /usr/bin/wine "$WINE_CLI" monitor -f json > "$T/out" 2> "$T/err" < /dev/null &
pid=$!
i=0
while [ ! -s "$T/out" ] && [ $i -lt 600 ]; do
    i=$((i + 1))
    usleep 100000
done
sleep 2
kill -KILL "$device_pid"
wait "$device_pid" 2> /dev/null
device_pid=""
wait "$pid"
echo "VM-INFO: monitor, device killed: exit status $?," \
    "$(grep -o '"state"' "$T/out" | wc -l) records, array closed: $([ "$(tail -c 1 "$T/out")" = "]" ] && echo yes || echo no)," \
    "last line: $(tail -n 1 "$T/err" | tr -d '\r')"
grep -a 'failed:' "$T/err" | head -n 3 | tr -d '\r' | sed 's/^/VM-INFO: monitor, device killed: /'

start_device
wait_wine_device
now
t0=$now_cs
wine_cli config --product "Wine Bench"
now
echo "VM-INFO: config --product through a restart: exit status $status in $(((now_cs - t0) * 10)) ms," \
    "last line: $(tail -n 1 "$T/err" | tr -d '\r')"
grep -a 'err:hid' /tmp/wine.log | sort | uniq -c | sed 's/^ */VM-INFO: wine: /'

stop_device
echo "VM-RESULT: $passed passed, $failed failed"
