# The reporting of the package checks (check-package, check-zip, check-msi):
# one line per check, every failure counted, and a closing line. Sourced.

failures=0
pass() { echo "ok   $1"; }
# fail DESCRIPTION [DETAIL...]
fail() {
    echo "FAIL $1"
    shift
    [ $# -eq 0 ] || printf '%s\n' "$@" | sed 's/^/       /'
    failures=$((failures + 1))
}
# expect DESCRIPTION EXPECTED ACTUAL
expect() {
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "expected: ${2//$'\n'/ }" "actual:   ${3//$'\n'/ }"; fi
}
# finish NAME: the closing line; exits non-zero when any check failed.
finish() {
    if [ $failures -ne 0 ]; then
        echo "$1: $failures check(s) failed"
        exit 1
    fi
    echo "$1: all checks passed"
}
