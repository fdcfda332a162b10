#!/usr/bin/env bash
# The bash completion of vastrel-nerit-cli against the built program, whose --help it reads
# at completion time. Run inside the private network: it starts the companion.
#   tst_completion.sh COMPLETION_FILE CLI_DIR
set -uo pipefail
completion=$1
cli_dir=$2
top=$(cd "$(dirname "$0")/.." && pwd)

"$top/scripts/netharness" check || { echo "REFUSING TO RUN: not in a private network" >&2; exit 1; }

library=/usr/share/bash-completion/bash_completion
if [ ! -r "$library" ]; then
    echo "bash-completion is not installed (scripts/setup-deps installs it)" >&2
    [ -n "${CI:-}" ] && exit 1
    exit 77
fi
# shellcheck source=/dev/null
source "$library"
# shellcheck source=/dev/null
source "$completion"

# Completes LINE (the cursor at its end) as bash would and prints the candidates sorted.
complete_line() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _vastrel_nerit_cli
    printf '%s\n' "${COMPREPLY[@]}" | sort -u | paste -sd' '
}

failures=0
# exact: the candidates are these; has: these are among them, and those after "!" are not.
check() {
    local kind=$1 line=$2 want=$3 got
    got=$(complete_line "$line")
    case $kind in
    exact)
        [ "$got" = "$want" ] && return
        ;;
    has)
        local word ok=1
        for word in $want; do
            if [[ $word == '!'* ]]; then
                [[ " $got " == *" ${word#!} "* ]] && ok=0
            else
                [[ " $got " == *" $word "* ]] || ok=0
            fi
        done
        [ $ok -eq 1 ] && return
        ;;
    esac
    echo "FAIL: '$line': want ($kind) '$want', got '$got'" >&2
    failures=$((failures + 1))
}

cli=$cli_dir/vastrel-nerit-cli
interfaces=$(ls /sys/class/net | sort | paste -sd' ')

check has   "$cli "                             "discover set diagnose ports console serial --help --version"
check exact "$cli di"                           "diagnose discover"
check has   "$cli discover --"                  "--timeout --interface --format --help !--new-ip"
check exact "$cli set --new"                    "--new-ip --new-mac --new-mask"
check exact "$cli set --mac 00-11-22-33-44-55 --ver" "--verify --verify-timeout"
check exact "$cli discover --format "           "csv json jsonl table"
check exact "$cli discover --format=c"          "csv"
check exact "$cli diagnose --format "           "json table"
check exact "$cli apply --format json"          "json jsonl"
check exact "$cli ports --format j"             "json jsonl"
check has   "$cli diagnose --"                  "--format !--list-formats"
check exact "$cli set --format "                "json table"
check exact "$cli serial send --format "        "json jsonl table"
check exact "$cli serial send 33 AT --format j" "json jsonl"
check has   "$cli serial send --"               "--format --script --log !--list-formats !--new-ip"
check exact "$cli discover --interface "        "$interfaces"
check exact "$cli discover --timeout "          ""
check exact "$cli nosuchcommand --"             ""

# An option that takes a serial port is offered the ports the companion lists; a stand-in
# companion shows it, since no command of today's takes one.
stub=$(mktemp -d)
trap 'rm -rf "$stub"' EXIT
cat >"$stub/vastrel-nerit-cli" <<'STUB'
#!/bin/sh
case "$1 $2" in
"watch --help") printf 'Usage: vastrel-nerit-cli watch [options]\n\nOptions:\n  --port <PORT>  The port.\n' ;;
"ports --format") printf 'device,com\n/dev/ttyUSB0,COM33\n/dev/ttyUSB1,COM34\n/dev/ttyS0,COM1\n' ;;
esac
STUB
chmod +x "$stub/vastrel-nerit-cli"
check exact "$stub/vastrel-nerit-cli watch --port /dev/ttyU" "/dev/ttyUSB0 /dev/ttyUSB1"
# The serial commands take the port first: devices and COM numbers, then nothing more.
check exact "$stub/vastrel-nerit-cli console /dev/ttyU" "/dev/ttyUSB0 /dev/ttyUSB1"
check exact "$stub/vastrel-nerit-cli console 3"     "33 34"
check exact "$stub/vastrel-nerit-cli serial "       "send"
check exact "$stub/vastrel-nerit-cli serial send --log x /dev/ttyS" "/dev/ttyS0"
check exact "$stub/vastrel-nerit-cli console 1 "    ""

[ $failures -eq 0 ] && echo "completion: all cases pass"
exit $((failures > 0))
