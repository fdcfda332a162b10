#!/usr/bin/env bash
# The Ansible collection vastrel.nerit, run by Debian's ansible-playbook with the local
# connection against simulated modules on two segments (the two sites of the example
# playbook): check mode sends nothing and reports changed, the real run changes the
# modules, the same plan again reports changed: false, plans with a bad row fail and name
# its line, discover returns the modules; and ansible-lint passes on the examples.
#   tst_ansible.sh CLI_DIR MODULE_SIM NETHARNESS
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cli_dir=$1 sim=$2 netharness=$3

. "$top/tests/support/shelltest.sh"
require_private_network "$netharness"
require_tools ansible-playbook ansible-lint /usr/bin/python3

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work/home ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_REMOTE_TEMP=$work/tmp
export ANSIBLE_COLLECTIONS_PATH=$top/ansible ANSIBLE_STDOUT_CALLBACK=results
export ANSIBLE_CALLBACK_PLUGINS=$top/tests/support/ansible
export ANSIBLE_NOCOLOR=1 PATH=$cli_dir:$PATH
mkdir -p "$HOME"

"$netharness" segment seg1 192.0.2.1/24 192.0.2.10/24 >/dev/null
"$netharness" segment seg2 198.51.100.1/24 198.51.100.20/24 >/dev/null
"$netharness" exec seg1 "$sim" serve \
    --module 192.0.2.10/255.255.255.0/00-11-22-33-44-55/258 \
    --module 192.0.2.11/255.255.255.0/0A-1B-2C-3D-4E-5F/4660 >"$work/sim1.out" &
# A module that keeps its values whatever it is sent.
"$netharness" exec seg1 "$sim" serve --ignore-commands \
    --module 192.0.2.13/255.255.255.0/02-00-00-00-00-04/4 >"$work/sim2.out" &
"$netharness" exec seg2 "$sim" serve \
    --module 198.51.100.20/255.255.255.0/02-00-00-00-00-01/1 >"$work/sim3.out" &
# Each simulator says "ready" once its sockets are bound.
for _ in $(seq 200); do
    [ "$(cat "$work"/sim*.out 2>/dev/null | grep -c '^ready')" -eq 3 ] && break
    sleep 0.1
done
vastrel-nerit-cli discover --expect 4 --timeout 10 >/dev/null ||
    { echo "FAIL: the simulated modules did not all answer" >&2; exit 1; }

plan() { # DIR SITE LINE...
    mkdir -p "$work/$1"
    printf '%s\n' "${@:3}" >"$work/$1/$2.csv"
}
plan good north mac,new_ip,new_mask,new_mac,device_id \
    00-11-22-33-44-55,192.0.2.20,,,258 0A-1B-2C-3D-4E-5F,,255.255.0.0,0A-1B-2C-3D-4E-60,4660
plan good south mac,new_ip 02-00-00-00-00-01,198.51.100.30
plan not-taken north mac,new_ip 00-11-22-33-44-55,192.0.2.20 02-00-00-00-00-04,192.0.2.23
plan refused north mac,new_ip 00-11-22-33-44-55,192.0.2.20 02-00-00-00-00-04,192.0.2.255

# Runs the example playbook with the plans of DIR; the JSON callback's output goes to
# $work/NAME.json, and the exit status is ansible-playbook's.
play() { # NAME DIR [ARGS...]
    local name=$1 dir=$2
    shift 2
    # Both sites are this machine here: one at a time, as two companions on one machine
    # would both want UDP port 4000.
    ansible-playbook -i "$top/ansible/examples/inventory.yml" -f 1 \
        -e "plan_dir=$work/$dir" "$@" "$top/ansible/examples/commission.yml" \
        >"$work/$name.json" 2>"$work/$name.err"
}

# What a task gave a host: `result NAME HOST TASK EXPR`, EXPR in Python over `r`.
result() {
    /usr/bin/python3 - "$work/$1.json" "$2" "$3" "$4" <<'EOF'
import json, sys
path, host, task, expr = sys.argv[1:]
for play in json.load(open(path))["plays"]:
    for t in play["tasks"]:
        if t["task"]["name"].startswith(task) and host in t["hosts"]:
            r = t["hosts"][host]
            print(eval(expr))
            sys.exit(0)
sys.exit("no task %r for %s" % (task, host))
EOF
}

expect() { # NAME HOST TASK EXPR WANTED
    local got
    got=$(result "$1" "$2" "$3" "$4" 2>&1)
    [ "$got" = "$5" ] || fail "$1: $2: $3: $4 is '$got', not '$5'"
}

modules_now() {
    vastrel-nerit-cli discover --timeout 2 --format csv | cut -d, -f1-3 | sort | tr '\n' ' '
}
before="192.0.2.10,255.255.255.0,00-11-22-33-44-55 192.0.2.11,255.255.255.0,0A-1B-2C-3D-4E-5F \
192.0.2.13,255.255.255.0,02-00-00-00-00-04 198.51.100.20,255.255.255.0,02-00-00-00-00-01 \
ip,mask,mac "
after="192.0.2.11,255.255.0.0,0A-1B-2C-3D-4E-60 192.0.2.13,255.255.255.0,02-00-00-00-00-04 \
192.0.2.20,255.255.255.0,00-11-22-33-44-55 198.51.100.30,255.255.255.0,02-00-00-00-00-01 \
ip,mask,mac "
[ "$(modules_now)" = "$before" ] || fail "the modules before the first run: $(modules_now)"

# Check mode: the dry run, changed reported, each row's old and new values in the diff,
# and the modules as they were.
play check good --check --diff || fail "check mode: exit status $? $(cat "$work/check.err")"
for host in north south; do
    expect check $host "Give the modules" "r['changed']" True
    expect check $host "Give the modules" "'--dry-run' in r['cmd']" True
done
expect check north "Give the modules" "[row['outcome'] for row in r['rows']]" \
    "['to change', 'to change']"
expect check north "Give the modules" \
    "[(d['before'].split()[1], d['after'].split()[1]) for d in r['diff']]" \
    "[('192.0.2.10', '192.0.2.20'), ('192.0.2.11', '192.0.2.11')]"
expect check north "Give the modules" "r['diff'][1]['after'].split()[-1]" "0A-1B-2C-3D-4E-60"
expect check north "List the modules" "sorted(m['ip'] for m in r['modules'])" \
    "['192.0.2.10', '192.0.2.11', '192.0.2.13']"
[ "$(modules_now)" = "$before" ] || fail "check mode changed the modules: $(modules_now)"
if grep -l 'sent' "$work"/good/*.journal 2>/dev/null; then
    fail "check mode wrote datagrams sent into a journal"
fi

# The real run changes the modules, and discover returns them as they now answer.
play run good || fail "the real run: exit status $? $(cat "$work/run.err")"
for host in north south; do
    expect run $host "Give the modules" "r['changed']" True
    expect run $host "Give the modules" "r.get('failed', False)" False
done
expect run north "Give the modules" "[row['outcome'] for row in r['rows']]" \
    "['changed', 'changed']"
expect run north "List the modules" "sorted(m['ip'] + ' ' + m['mac'] for m in r['modules'])" \
    "['192.0.2.11 0A-1B-2C-3D-4E-60', '192.0.2.13 02-00-00-00-00-04', '192.0.2.20 00-11-22-33-44-55']"
expect run south "List the modules" "[(m['ip'], m['device_id'], m['interfaces']) for m in r['modules']]" \
    "[('198.51.100.30', 1, ['seg2-h'])]"
[ "$(modules_now)" = "$after" ] || fail "the modules after the real run: $(modules_now)"

# The same plans again: nothing to do.
play again good || fail "the second run: exit status $? $(cat "$work/again.err")"
for host in north south; do
    expect again $host "Give the modules" "r['changed']" False
    expect again $host "Give the modules" "r.get('failed', False)" False
done

# Plans with a bad row fail and name its line: one the module does not take, one refused
# before anything is sent.
while read -r name wanted; do
    play "$name" "$name" --limit north && fail "$name: the play did not fail"
    expect "$name" north "Give the modules" "r.get('failed', False)" True
    expect "$name" north "Give the modules" "'$wanted' in r['msg'] or r['msg']" True
done <<'EOF'
not-taken line 3 (02-00-00-00-00-04): not taken
refused line 3: ip 192.0.2.255
EOF
expect refused north "Give the modules" "r['changed']" False
[ "$(modules_now)" = "$after" ] || fail "the modules after the bad plans: $(modules_now)"

# ansible-lint on the collection's examples, against the collection in the tree, warnings
# counted as failures. ansible-lint 6.13 looks up modules itself in the folder above the
# path's last part, hence the trailing slash: without it, it names no module it cannot
# find and checks none of their options.
if ! (cd "$top/ansible/examples" && ANSIBLE_COLLECTIONS_PATH=$top/ansible/ \
    ANSIBLE_STDOUT_CALLBACK=default ansible-lint --offline --strict --nocolor \
    commission.yml inventory.yml) >"$work/lint.log" 2>&1 ||
    grep -q 'Unable to' "$work/lint.log"; then
    cat "$work/lint.log" >&2
    fail "ansible-lint"
fi

finish ansible
