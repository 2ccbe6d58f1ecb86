# What the backend guards against, shown by hand (run-vm-tests --stage
# flapping-hidapi): rounds of 10,000 listings and opens made with hidapi's own
# hid_enumerate and hid_open_path while a device flaps every 3 ms. A round the
# library survives passes; one it crashes in (status 134 or 139) fails.

. /lib.sh

passed=0
failed=0
for round in 1 2 3 4 5 6; do
    vorl-flapping-device 1209:0001 3 > /tmp/flaps 2> /dev/null &
    flapper=$!
    now
    start=$now_cs
    timeout 240 vorl-enumerate-stress --hidapi 1209:0001 10000 > /tmp/tally 2> /tmp/err < /dev/null
    status=$?
    now
    kill "$flapper"
    wait "$flapper"
    read -r flaps < /tmp/flaps
    tally=$(tail -n 1 /tmp/tally)
    took=$((now_cs - start))
    line="round $round: status $status after $((took / 100)).$((took % 100 / 10)) s, ${tally:-no tally}, $flaps"
    if [ "$status" = 0 ]; then
        passed=$((passed + 1))
        echo "VM-CASE ok: $line"
    else
        failed=$((failed + 1))
        echo "VM-CASE FAILED: $line"
    fi
done
echo "VM-RESULT: $passed passed, $failed failed"
