# Copyright: 2026 The Vastrel Nerit developers

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: apply
short_description: Give Vastrel Nerit network modules their settings from a plan
description:
  - Runs C(vastrel-nerit-cli apply PLAN --format json) on the managed host. The companion
    reads the plan, checks every row against the modules that answer before anything is
    sent, sends only what differs and verifies every change; see its guide apply.md.
  - The task is C(changed) only when a module was changed, and fails when the plan is
    refused or a row ends other than changed or already right (not taken, not found,
    found only by its new values). The message names the plan's line numbers.
  - Running the same plan again reports C(changed=false), as the modules already have
    its values.
  - The companion needs UDP port 4000 on the managed host; close the window there first.
version_added: 1.0.0
author: The Vastrel Nerit developers
options:
  plan:
    description: The plan, a CSV file on the managed host (columns as apply.md describes).
    type: path
    required: true
  interfaces:
    description:
      - Use only these network interfaces of the managed host (each one
        C(--interface NAME)). By default every interface that is up and can broadcast.
    type: list
    elements: str
  timeout:
    description: Seconds the discovery waits for replies (C(--timeout)); default 2.
    type: float
  force:
    description: Carry out the plan even when its checks find problems (C(--force)).
    type: bool
    default: false
  journal:
    description:
      - Where every datagram sent and every verification is recorded (C(--journal)). By
        default the plan's name with C(.journal) added, beside it.
    type: path
requirements:
  - vastrel-nerit-cli on the managed host's PATH (package vastrel-nerit-cli)
attributes:
  check_mode:
    support: full
    details: Runs the companion's C(--dry-run), which sends the discovery request only.
  diff_mode:
    support: full
    details: Each row's module with its old and new IP address, mask and MAC address.
"""

EXAMPLES = r"""
- name: Give the cabinet's modules their addresses
  vastrel.nerit.apply:
    plan: /srv/commissioning/cabinet-3.csv
    interfaces: [eth1]
  register: applied

- name: Show how each row ended
  ansible.builtin.debug:
    msg: "{{ applied.rows | map(attribute='outcome') | list }}"
"""

RETURN = r"""
rows:
  description:
    - The report, one entry per row of the plan as C(apply --format json) prints it, with
      C(line), C(mac), C(old_ip), C(new_ip), C(old_mask), C(new_mask), C(new_mac),
      C(outcome) and C(detail). In check mode an outcome of C(to change) is a module that
      would be changed.
  returned: when the plan was read and checked
  type: list
  elements: dict
summary:
  description: The companion's count of outcomes, such as C(2 changed, 1 already right, ...).
  returned: when the plan was carried out
  type: str
problems:
  description: Why the plan was refused, one entry per problem with its line.
  returned: when the plan was refused
  type: list
  elements: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vastrel.nerit.plugins.module_utils.companion import (
    EXIT_OK,
    EXIT_USAGE,
    messages,
    network_arguments,
    read_document,
    run_companion,
)

# Exit status of apply when it was stopped after it had sent (docs/apply.md).
EXIT_STOPPED = 5

CHANGED = "changed"
ALREADY_RIGHT = "already right"
TO_CHANGE = "to change"


def report_rows(document):
    """The report's rows: the document itself, or its list of rows inside an object."""
    if isinstance(document, list):
        return document
    if isinstance(document, dict):
        for value in document.values():
            if isinstance(value, list) and value and all(
                    isinstance(row, dict) and "outcome" in row for row in value):
                return value
    return None


def outcome(row):
    return str(row.get("outcome") or "")


def is_changed(row, check_mode):
    done = outcome(row)
    return done.startswith(CHANGED) or (check_mode and done.startswith(TO_CHANGE))


def is_fine(row, check_mode):
    return is_changed(row, check_mode) or outcome(row).startswith(ALREADY_RIGHT)


def row_values(row, prefix):
    mac = row.get("new_mac") if prefix == "new_" else row.get("mac")
    return "ip: %s\nmask: %s\nmac: %s\n" % (row.get(prefix + "ip"), row.get(prefix + "mask"), mac)


def row_diff(row):
    header = "line %s, module %s" % (row.get("line"), row.get("mac"))
    return dict(before_header=header, after_header=header,
                before=row_values(row, "old_"), after=row_values(row, "new_"))


def describe(row):
    detail = row.get("detail")
    text = "line %s (%s): %s" % (row.get("line"), row.get("mac"), outcome(row))
    return text + (": %s" % detail if detail else "")


def arguments_for(params, check_mode):
    arguments = ["apply", params["plan"], "--format", "json"] + network_arguments(params)
    if params["force"]:
        arguments.append("--force")
    if params["journal"]:
        arguments += ["--journal", params["journal"]]
    if check_mode:
        arguments.append("--dry-run")
    return arguments


def main():
    module = AnsibleModule(
        argument_spec=dict(
            plan=dict(type="path", required=True),
            interfaces=dict(type="list", elements="str"),
            timeout=dict(type="float"),
            force=dict(type="bool", default=False),
            journal=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    rc, out, err, command = run_companion(module, arguments_for(module.params, module.check_mode))
    said = messages(err)
    rows = report_rows(read_document(out))
    result = dict(rc=rc, cmd=command, changed=False)

    if rows is None:
        # Refused before anything was sent, or a command line it did not read.
        problems = [line for line in said if line.startswith("line ")] or said
        if rc == EXIT_USAGE:
            reason = "vastrel-nerit-cli did not read its command line"
        elif rc == EXIT_OK:
            reason = "vastrel-nerit-cli printed no report"
        else:
            reason = "the plan %s was refused; nothing was sent" % module.params["plan"]
        module.fail_json(msg="%s: %s" % (reason, "; ".join(problems)), problems=problems, **result)

    check_mode = module.check_mode
    result.update(rows=rows, changed=any(is_changed(row, check_mode) for row in rows))
    summaries = [line for line in said if " changed, " in line]
    result["summary"] = summaries[-1] if summaries else None
    if module._diff:
        result["diff"] = [row_diff(row) for row in rows]

    unfinished = [row for row in rows if not is_fine(row, check_mode)]
    if rc == EXIT_OK and not unfinished:
        module.exit_json(**result)
    if rc == EXIT_STOPPED:
        reason = "stopped after it had sent: %s" % "; ".join(said[-1:])
    else:
        reason = "not every row was carried out (exit status %d)" % rc
    listed = "; ".join(describe(row) for row in unfinished)
    module.fail_json(msg="%s: %s" % (reason, listed or "; ".join(said)), **result)


if __name__ == "__main__":
    main()
