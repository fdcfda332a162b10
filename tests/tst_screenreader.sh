#!/usr/bin/env bash
# What a blind technician hears: the program's windows under a virtual display with a window
# manager, the accessibility bus and the desktop's screen reader (speech to a null sound
# device), driven by keys alone. What the reader says is read back from its debug log.
#   tst_screenreader.sh PROGRAM MODULE_SIMULATOR HARNESS COM1_WRAPPER CONVERTER_SIMULATOR
# The program runs with COM1 wired to the converter simulator.
# Runs inside the private network (the program broadcasts); exits 77 when a desktop package
# is missing, unless CI is set. NERIT_SR_KEEP keeps the reader's log; NERIT_SR_GO_ON goes on
# past a failed step (to see which steps fail on a given build).
set -euo pipefail
[ -z "${NERIT_SR_TRACE:-}" ] || set -x

program=$1
simulator=$2
harness=$3
com1=$4
export NERIT_CONVERTER_SIM=$5
wait_seconds=40

say() { echo "tst_screenreader: $*" >&2; }

failures=0
fail() {
    say "FAIL: $*"
    failures=$((failures + 1))
}

if [ "${6:-}" != _session ]; then
    missing=()
    for tool in Xvfb openbox orca speech-dispatcher xdotool dbus-run-session; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing+=(python3-pyatspi)
    if [ ${#missing[@]} -gt 0 ]; then
        say "missing: ${missing[*]} (scripts/setup-deps installs them)"
        [ -n "${CI:-}" ] && exit 1
        exit 77
    fi
    "$harness" check
    export NERIT_SR_WORK
    NERIT_SR_WORK=$(mktemp -d)
    [ -n "${NERIT_SR_KEEP:-}" ] || trap 'rm -rf "$NERIT_SR_WORK"' EXIT
    "$harness" segment seg1 192.0.2.1/24 192.0.2.10/24 --default-route
    "$harness" addr seg1 192.0.2.11/24
    "$harness" addr seg1 192.0.2.12/24
    "$harness" exec seg1 "$simulator" serve \
        --module 192.0.2.10/255.255.255.0/00-1A-2B-3C-4D-10/258 \
        --module 192.0.2.11/255.255.255.0/00-1A-2B-3C-4D-11/4660 \
        --module 192.0.2.12/255.255.255.0/00-1A-2B-3C-4D-12/65535 \
        >"$NERIT_SR_WORK/sim.out" 2>&1 &
    sim_pid=$!
    status=0
    dbus-run-session -- "$0" "$program" "$simulator" "$harness" "$com1" "$NERIT_CONVERTER_SIM" \
        _session || status=$?
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    exit "$status"
fi

# Inside the session bus from here on. What the reader starts on its own (Speech
# Dispatcher) ends with the private network's PID namespace.
work=$NERIT_SR_WORK
pids=()
cleanup() {
    local pid tries
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    # The screen reader may take its time to end, or not end on TERM at all.
    for pid in "${pids[@]}"; do
        tries=30
        while kill -0 "$pid" 2>/dev/null && [ "$tries" -gt 0 ]; do
            sleep 0.1
            tries=$((tries - 1))
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

wait_for() {
    local what=$1
    shift
    local tries=$((wait_seconds * 10))
    until "$@"; do
        tries=$((tries - 1))
        if [ "$tries" -le 0 ]; then
            say "gave up waiting for $what"
            return 1
        fi
        sleep 0.1
    done
}

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
    XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME/speech-dispatcher" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# Speech goes to ALSA's null device: nothing sounds, everything is still spoken.
cat >"$XDG_CONFIG_HOME/speech-dispatcher/speechd.conf" <<'EOF'
AudioOutputMethod "alsa"
AudioALSADevice "null"
EOF
# No browser is installed: the desktop's opener finds none to start for a web page.
unset WAYLAND_DISPLAY SESSION_MANAGER BROWSER
export QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export GTK_MODULES=gail:atk-bridge NO_AT_BRIDGE=0

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for Xvfb grep -qs '^[0-9][0-9]*$' "$work/display"
export DISPLAY=":$(cat "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)

log=$work/orca.log
mkdir -p "$work/orca"
# The reader writes its debug file through a block buffer, so what it said last may sit
# unwritten for as long as it has nothing more to say: it is opened line-buffered here.
/usr/bin/python3 -c '
import builtins, runpy, sys
log, plain_open = sys.argv[1], builtins.open
def open_line_buffered(file, mode="r", *args, **kwargs):
    if file == log and not args and "buffering" not in kwargs:
        kwargs["buffering"] = 1
    return plain_open(file, mode, *args, **kwargs)
builtins.open = open_line_buffered
sys.argv = ["/usr/bin/orca"] + sys.argv[2:]
runpy.run_path("/usr/bin/orca", run_name="__main__")
' "$log" --replace --user-prefs "$work/orca" --debug-file "$log" >"$work/orca.out" 2>&1 &
pids+=($!)
# The reader takes many seconds to start on a loaded machine.
wait_seconds=60 wait_for "the screen reader" grep -qs "SPEECH OUTPUT" "$log"

"$com1" "$program" >"$work/program.out" 2>&1 &
program_pid=$!
pids+=("$program_pid")

# What was spoken, one utterance a line, from line $1 of the log on.
spoken() {
    tail -n +"$1" "$log" | sed -nE "s/.*SPEECH OUTPUT: '(.*)' ?\\{'established.*/\\1/p"
}
mark() { wc -l <"$log"; }
heard() { spoken "$1" | grep -qE -- "$2"; }
# Waits until something matching $2 is said after mark $1.
expect() {
    local from=$1 pattern=$2 what=$3
    if ! wait_for "$what" heard "$from" "$pattern"; then
        fail "$what: nothing matching /$pattern/ was said; heard:"
        spoken "$from" | sed 's/^/    /' >&2
        # What follows is driven from where this should have left the focus.
        [ -n "${NERIT_SR_GO_ON:-}" ] || exit 1
    fi
}
# Waits until something matching $3 is said after the first utterance matching $2, both after
# mark $1.
heard_after() { spoken "$1" | sed -nE "/$2/,\$p" | tail -n +2 | grep -qE -- "$3"; }
expect_after() {
    local from=$1 anchor=$2 pattern=$3 what=$4
    if ! wait_for "$what" heard_after "$from" "$anchor" "$pattern"; then
        fail "$what: nothing matching /$pattern/ was said after /$anchor/; heard:"
        spoken "$from" | sed 's/^/    /' >&2
        [ -n "${NERIT_SR_GO_ON:-}" ] || exit 1
    fi
}
refuse() {
    local from=$1 pattern=$2 what=$3
    if heard "$from" "$pattern"; then
        fail "$what: heard /$pattern/:"
        spoken "$from" | sed 's/^/    /' >&2
    fi
}
key() {
    xdotool key --clearmodifiers --delay 400 "$@"
}

# The list window: the focus starts on Refresh. A reader still busy with the new window may
# drop that first focus; then the focus goes to the next control and back once.
if ! wait_seconds=20 wait_for "the list window's first control" heard 1 '^Refresh push button'
then
    say "the first focus was not spoken; moving it away and back"
    at=$(mark)
    key Tab
    wait_for "the next control" heard "$at" 'push button' || true
    at=$(mark)
    key shift+Tab
    expect "$at" '^Refresh push button' "the list window's first control"
fi
# The count of the first scan is said where the focus is, without moving it.
expect 1 '3 Devices Detected' "the count after the first scan"
refuse 1 'table' "the count after the first scan (the list not spoken)"
sleep 2
at=$(mark)
key space
sleep 3
refuse "$at" 'Devices|table|192\.0\.2\.' "Refresh pressed with Space (the focus stays on Refresh)"

# Back to the list: its name, role and the count.
at=$(mark)
key shift+Tab
expect "$at" 'Devices' "the list's name"
expect "$at" 'table' "the list's role"
expect "$at" '3 Devices Detected' "the count"
# Then the current cell, its row read out.
expect "$at" '^192\.0\.2\.1[0-2]\.?$' "the current cell"
at=$(mark)
key KP_Enter
expect "$at" '^IP Address\.?$' "where am I in the list: the column's header"
expect "$at" '^192\.0\.2\.1[0-2]\.?$' "where am I in the list: the cell"

# A move in the list opens the dialog for the module reached, named by the dialog.
at=$(mark)
key Down
expect "$at" 'Nerit Config' "the dialog's name"
expect "$at" 'IP Address 192\.0\.2\.1[0-2], MAC Address 00-1A-2B-3C-4D-1[0-2], Device ID [0-9]+' \
    "the module the dialog is for"
expect "$at" '^Cancel push button' "the dialog's first control"
expect "$at" 'Only the value of the column clicked in the list can be changed' \
    "the note on which edit may be changed"
refuse "$at" 'table' "the dialog's opening (no list spoken)"
ip=$(spoken "$at" | sed -nE 's/.*IP Address (192\.0\.2\.1[0-2]),.*/\1/p' | head -1)

# The IP Address edit (the only one enabled from the IP Address column) with all its value.
at=$(mark)
key shift+Tab shift+Tab
expect "$at" 'IP Address' "the IP Address edit's name"
last=${ip##*.}
expect "$at" "\\.${last} ?$|\\.${last} " "the IP Address edit's whole value (.$last)"

# Moving the caret speaks the character under it as the edit shows it.
# (Home speaks nothing when the caret is already at the start.)
at=$(mark)
key Home Right Right Right Right
chars() { spoken "$at" | tr '\n' '|'; }
caret_read() { chars | grep -qE '(^|\|)9\|2\|0\|( |space|blank)\|'; }
wait_for "the caret's characters" caret_read ||
    fail "the caret's characters: heard |$(chars)|, shown 9 2 0 then a blank"

# Back to the edit with its caret away from the start: its name is still said.
at=$(mark)
key Tab
expect "$at" '^Setup push button' "the Setup button"
at=$(mark)
key shift+Tab
expect "$at" 'IP Address' "the IP Address edit's name, its caret moved before"

# Out of the dialog with Cancel; the re-scan does not read the list out of the blue.
at=$(mark)
key Tab Tab
expect "$at" '^Cancel push button' "the dialog's Cancel button"
# Call IE with no browser to start: an error box says so.
at=$(mark)
key Tab
expect "$at" '^Call IE push button' "the Call IE button"
at=$(mark)
key space
expect "$at" 'could not be opened: no web browser could be started' "Call IE without a browser"
at=$(mark)
key Return
expect "$at" '^Call IE push button' "back from the error box"
at=$(mark)
key shift+Tab
expect "$at" '^Cancel push button' "the dialog's Cancel button again"
at=$(mark)
key space
expect "$at" 'Devices' "the list again after Cancel"
at=$(mark)
key Insert+KP_Enter
expect "$at" 'Vastrel Nerit' "the list window's title"

# The serial console: Tab to RS232 and open it.
at=$(mark)
key Tab Tab Tab
expect "$at" '^RS232 push button' "the RS232 button"
at=$(mark)
key space
expect "$at" 'Port No\.:' "the port edit's name"
expect "$at" '(^|Port No\.:.* )1\.? ?$' "the port edit's whole value"
expect "$at" '\(eg:1:COM1,2:COM2,\.\.\.\)' "the port edit's hint"
at=$(mark)
key Tab
expect "$at" 'Baudrate:' "the settings edit's name"
expect "$at" '9600,n,8,1' "the settings edit's whole value"
first=$(spoken "$at" | grep -v '^tab *$' | head -1)
case $first in
Baudrate:*) ;;
*) fail "the settings edit: its name first, heard first: $first" ;;
esac

# A port that does not open says why.
at=$(mark)
key shift+Tab
expect "$at" 'Port No\.:' "the port edit again"
at=$(mark)
key ctrl+a 9 9 Tab Tab
expect "$at" '^Open Port push button' "the Open Port button"
at=$(mark)
key space
expect "$at" 'COM99 not opened: ' "a port that does not open"

# COM1 opens, answers a command, and closes, each said.
at=$(mark)
key shift+Tab shift+Tab
expect "$at" 'Port No\.:' "the port edit once more"
at=$(mark)
key ctrl+a 1 Tab Tab
expect "$at" '^Open Port push button' "the Open Port button again"
at=$(mark)
key space
expect "$at" 'COM1 opened' "the port opened"
at=$(mark)
key Tab Tab
expect "$at" '^Command' "the command edit"
at=$(mark)
key A T shift+Tab
expect "$at" '^Send Command push button' "the Send Command button"
at=$(mark)
key space
expect "$at" 'Response:OK' "the converter's answer"
at=$(mark)
key shift+Tab shift+Tab
expect "$at" '^Close Port push button' "the Close Port button"
at=$(mark)
key space
expect "$at" 'COM1 closed' "the port closed"

refuse 1 'unselected' "the focus leaving an edit"

# Back to the list; the empty row below the modules is read too.
at=$(mark)
key alt+F4
expect "$at" '^RS232 push button' "the list window again"
at=$(mark)
key Tab
expect "$at" '3 Devices Detected' "the list once more"
at=$(mark)
key Down
expect "$at" '^Cancel push button' "the dialog for the third module"
at=$(mark)
key space
expect "$at" 'Devices' "the list after Cancel"
sleep 1
at=$(mark)
key Down
expect "$at" 'blank' "the empty row"

# A Setup that gives a module a new address: the re-scan after it lists the same number of
# modules, not the same modules.
at=$(mark)
key Up
expect "$at" '^Cancel push button' "the dialog for the third module again"
at=$(mark)
key shift+Tab shift+Tab
expect "$at" 'IP Address' "its IP Address edit"
at=$(mark)
key End BackSpace 9 Tab
expect "$at" '^Setup push button' "the Setup button"
at=$(mark)
key space
expect "$at" 'modules changed' "the re-scan after Setup"
refuse "$at" 'notification [0-9]+ Devices Detected' "the re-scan after Setup (the count as before)"
# The re-scan moved the current cell to the first row under the keyboard: once the list is
# told of, so is the cell it is on now.
expect_after "$at" 'modules changed' '^192\.0\.2\.1[0-9]\.?$' "the current cell the re-scan moved"

# The cable pulled: Refresh empties the list, and the count that drops is said.
"$harness" peer seg1 down
at=$(mark)
key Tab
expect "$at" '^Refresh push button' "Refresh once more"
at=$(mark)
key space
expect "$at" '0 Devices Detected' "the count after the cable was pulled"
refuse "$at" '192\.0\.2\.|table' "the list emptied under Refresh (no row read)"

say "heard in all:"
spoken 1 | sed 's/^/    /' >&2
[ "$failures" -eq 0 ] || exit 1
say "passed"
