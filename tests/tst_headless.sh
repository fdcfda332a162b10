#!/usr/bin/env bash
# The companion built alone (cmake -DNERIT_GUI=OFF), as on a machine without a display:
# it configures with Qt Gui, Widgets and Test out of CMake's reach, and nothing that
# vastrel-nerit-cli links, all the way down CMake's target graph, is a Qt module beyond
# Core, Network and Serial Port. Configures only; the package's companion is checked
# where it is built (tst_package reads what it links).
#   tst_headless.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cmake -S "$source_dir" -B "$work/build" -DNERIT_GUI=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Gui=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Widgets=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON --graphviz="$work/graph/targets.dot" \
    >"$work/configure.log" 2>&1; then
    cat "$work/configure.log" >&2
    echo "FAIL: the companion alone does not configure without Qt Gui, Widgets and Test" >&2
    exit 1
fi
graph=$work/graph/targets.dot.vastrel-nerit-cli
[ -s "$graph" ] || { echo "FAIL: CMake drew no graph of vastrel-nerit-cli" >&2; exit 1; }
linked=$(grep -o 'label = "Qt6::[A-Za-z]*"' "$graph" | sort -u | sed 's/label = "\(.*\)"/\1/')
extra=$(grep -vxE 'Qt6::(Core|Network|SerialPort|Platform)' <<<"$linked")
if [ -n "$extra" ]; then
    echo "FAIL: vastrel-nerit-cli links $(echo $extra)" >&2
    exit 1
fi
for wanted in Qt6::Core Qt6::Network Qt6::SerialPort; do
    grep -qx "$wanted" <<<"$linked" || { echo "FAIL: the graph lacks $wanted: $linked" >&2; exit 1; }
done
echo "headless: vastrel-nerit-cli links $(echo $linked)"
