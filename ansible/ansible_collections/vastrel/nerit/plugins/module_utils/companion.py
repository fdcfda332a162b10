# Running vastrel-nerit-cli for the collection's modules. The companion does all the work
# (the protocol, the plan and its checks); this only finds it, starts it and reads its JSON.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

COMPANION = "vastrel-nerit-cli"
PROGRAM_PREFIX = COMPANION + ": "

# Exit statuses every command shares (docs/cli.md).
EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2


def network_arguments(params):
    """The options discover and apply share, as the companion spells them."""
    arguments = []
    for name in params.get("interfaces") or []:
        arguments += ["--interface", name]
    if params.get("timeout") is not None:
        arguments += ["--timeout", "%g" % params["timeout"]]
    return arguments


def run_companion(module, arguments):
    """Runs the companion found on the managed host's PATH; returns (rc, stdout, stderr)."""
    program = module.get_bin_path(COMPANION, required=True)
    rc, out, err = module.run_command([program] + arguments, environ_update={"LC_ALL": "C.UTF-8"})
    return rc, out, err, [program] + arguments


# The one line apply writes about a plan's own columns: a remark, never a problem.
OWN_COLUMNS_REMARK = "carried into the report"


def messages(stderr):
    """The companion's lines on standard error, without its name in front and without
    the remark on the plan's own columns."""
    lines = []
    for line in stderr.splitlines():
        line = line.strip()
        if line.startswith(PROGRAM_PREFIX):
            line = line[len(PROGRAM_PREFIX):]
        if line and OWN_COLUMNS_REMARK not in line:
            lines.append(line)
    return lines


def read_document(stdout):
    """The JSON document on standard output. Human lines printed before it (a dry run's
    datagrams, in some versions) are passed over: the document starts on the first line
    that opens an array or an object. Returns None when there is no document."""
    decoder = json.JSONDecoder()
    offset = 0
    for line in stdout.splitlines(True):
        if line.lstrip().startswith(("[", "{")):
            try:
                document, _ = decoder.raw_decode(stdout[offset:].lstrip())
                return document
            except ValueError:
                pass
        offset += len(line)
    return None
