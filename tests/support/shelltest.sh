# The common start and end of the shell tests, sourced by each:
#   require_private_network NETHARNESS
#   require_tools TOOL...
#   fail MESSAGE...   (counts, and goes on with the next check)
#   finish NAME       (the closing line, and the exit status)

require_private_network() { # NETHARNESS
    "$1" check || { echo "REFUSING TO RUN: not in a private network" >&2; exit 1; }
}

# A missing tool skips the test (77) on a developer's machine; in CI it fails, so that a
# package missing from scripts/setup-deps cannot pass unnoticed.
require_tools() { # TOOL...
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "$tool is not installed (scripts/setup-deps installs it)" >&2
            [ -n "${CI:-}" ] && exit 1
            exit 77
        fi
    done
}

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

finish() { # NAME
    [ $failures -eq 0 ] && echo "$1: all checks pass"
    exit $((failures > 0))
}
