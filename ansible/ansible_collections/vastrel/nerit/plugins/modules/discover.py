# Copyright: 2026 The Vastrel Nerit developers

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: discover
short_description: List the Vastrel Nerit network modules that answer on the segment
description:
  - Runs C(vastrel-nerit-cli discover --format json) on the managed host and returns the
    modules it lists. It sends one discovery request and changes nothing.
  - The companion needs UDP port 4000 on the managed host; close the window there first.
version_added: 1.0.0
author: The Vastrel Nerit developers
options:
  interfaces:
    description:
      - Ask only through these network interfaces of the managed host (each one
        C(--interface NAME)). By default every interface that is up and can broadcast.
    type: list
    elements: str
  timeout:
    description: Seconds to wait for replies (C(--timeout)); the companion's default is 2.
    type: float
requirements:
  - vastrel-nerit-cli on the managed host's PATH (package vastrel-nerit-cli)
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
"""

EXAMPLES = r"""
- name: List the modules on the cabinet's segment
  vastrel.nerit.discover:
    interfaces: [eth1]
    timeout: 3
  register: found

- name: Show their addresses
  ansible.builtin.debug:
    msg: "{{ found.modules | map(attribute='ip') | list }}"
"""

RETURN = r"""
modules:
  description:
    - One entry per module as C(discover --format json) prints it, with C(ip), C(mask),
      C(mac), C(device_id), C(interfaces), C(conflict) and C(conflict_kind).
  returned: success
  type: list
  elements: dict
warnings_from_companion:
  description: What the companion said on standard error (conflicts, odd datagrams).
  returned: always
  type: list
  elements: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vastrel.nerit.plugins.module_utils.companion import (
    EXIT_OK,
    messages,
    network_arguments,
    read_document,
    run_companion,
)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            interfaces=dict(type="list", elements="str"),
            timeout=dict(type="float"),
        ),
        supports_check_mode=True,
    )
    arguments = ["discover", "--format", "json"] + network_arguments(module.params)
    rc, out, err, command = run_companion(module, arguments)
    said = messages(err)
    modules = read_document(out) if rc == EXIT_OK else None
    if rc != EXIT_OK or not isinstance(modules, list):
        reason = "; ".join(said) or "no JSON list on its standard output"
        module.fail_json(msg="vastrel-nerit-cli discover failed (exit status %d): %s" % (rc, reason),
                         rc=rc, cmd=command, warnings_from_companion=said)
    module.exit_json(changed=False, modules=modules, warnings_from_companion=said)


if __name__ == "__main__":
    main()
