#!/usr/bin/env bash
# Builds the Debian packages from debian/ twice (scripts/package) and checks them as a
# user's machine and the Debian tools would: the two builds, with build path, time zone,
# locale and umask varied, give the same bytes; the build-time tests ran; lintian
# (pedantic, hardening included), hardening-check on both programs, the desktop entry, the
# AppStream data, the dependencies (none of a display for the companion), the files each
# package installs, the upgrade from the single package of earlier releases and the purge,
# and the installed programs' --help and --version. Run inside the private network: it
# starts the programs.
#   tst_package.sh
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

. "$top/tests/support/shelltest.sh"
require_private_network "$top/scripts/netharness"
require_tools dpkg-buildpackage dh dpkg-deb lintian hardening-check appstreamcli \
    desktop-file-validate

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two builds, compared as Debian's reproducibility checks do, with what differs between
# builders varied: the build path, the time zone, the locale and the umask. The first is
# scripts/package as a user runs it, into build/, with the build-time tests; it may take
# objects from ccache, which hold what a compile in that same path gave (so a second run
# of this test costs one build). The second compiles every object afresh, without ccache,
# in another path, under a time zone of UTC+14, an Estonian locale (its collation sorts
# 'z' after 's') and umask 002, and skips the tests (nocheck), which must not change the
# packages either.
mkdir -p "$work/locale"
localedef -i et_EE -f UTF-8 "$work/locale/et_EE.UTF-8" 2>/dev/null ||
    { echo "FAIL: localedef et_EE.UTF-8 (the package locales has its sources)" >&2; exit 1; }
build_round() { # ROUND DIR
    if ! BUILD_DIR=$2 "$top/scripts/package" >"$work/package-$1.log" 2>&1; then
        cat "$work/package-$1.log" >&2
        echo "FAIL: scripts/package (build $1)" >&2
        exit 1
    fi
    mkdir -p "$work/$1"
    cp "$2"/vastrel-nerit*.deb "$work/$1/"
}
# The first build keeps the caller's locale (ccache counts it in), in UTC with umask 022.
(umask 022 && TZ=UTC build_round 1 "$top/build") || exit 1
TIMEFORMAT="package: the build without ccache took %0R s, %0U s user and %0S s system CPU"
time (umask 002 && export LOCPATH=$work/locale && export TZ=XYZ-14 LC_ALL=et_EE.UTF-8 LANG=et_EE.UTF-8 \
    CCACHE_DISABLE=1 DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" &&
    build_round 2 "$work/elsewhere/a/longer/path") || exit 1
grep -q -- '-D_FORTIFY_SOURCE' "$work/elsewhere/a/longer/path/debian-build/build.log" &&
    ! grep -q 'ccache' "$work/elsewhere/a/longer/path/debian-build/build.log" ||
    fail "the second build went through ccache, or shows no compile line"
for first in "$work"/1/*.deb; do
    cmp -s "$first" "$work/2/$(basename "$first")" ||
        fail "two builds of one commit differ: $(basename "$first")"
done
[ "$(ls "$work/1")" = "$(ls "$work/2")" ] ||
    fail "the two builds made different packages: $(ls "$work/1") / $(ls "$work/2")"

cli_deb=$(echo "$work"/1/vastrel-nerit-cli_*_*.deb)
gui_deb=$(echo "$work"/1/vastrel-nerit_*_*.deb)
[ -f "$cli_deb" ] && [ -f "$gui_deb" ] || { ls "$work/1" >&2; echo "FAIL: not the two packages" >&2; exit 1; }
echo "packages: $(basename "$cli_deb") $(stat -c %s "$cli_deb") bytes," \
    "$(basename "$gui_deb") $(stat -c %s "$gui_deb") bytes"
build_log=$top/build/debian-build/build.log

# The build-time tests ran in the first build, every one of them, and passed.
for test in tst_protocol tst_values tst_plan tst_output tst_verification tst_modulelist \
    tst_diagnosereport; do
    grep -qE "Test +#[0-9]+: $test \.+ +Passed" "$build_log" ||
        fail "the package build did not run $test, or it did not pass"
done
grep -q '100% tests passed' "$build_log" || fail "the package build's tests did not all pass"
! grep -q 'tests passed' "$work/elsewhere/a/longer/path/debian-build/build.log" ||
    fail "the build with DEB_BUILD_OPTIONS=nocheck ran the tests"

# lintian, pedantic and with the informational tags: no error, no warning, and no tag
# about hardening. It refuses to run as root without --allow-root.
if ! lintian --allow-root --pedantic -I --fail-on error,warning "$cli_deb" "$gui_deb" \
    >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log" >&2
    fail "lintian"
fi
if grep -i 'hardening' "$work/lintian.log" >&2; then
    fail "lintian names hardening"
fi

# Both programs built with PIE, stack protector, fortify, read-only relocations and bindnow.
# Control-flow protection is not among Debian's flags in this release (nothing of the
# system's own passes that line), so it is not asked for. The companion has no call that
# fortify can check (see debian/vastrel-nerit-cli.lintian-overrides), so for it the flag
# is checked where it acts: on the line that compiles each object.
root=$work/root
cli_root=$work/cli-root
dpkg-deb -x "$cli_deb" "$cli_root"
dpkg-deb -x "$cli_deb" "$root"
dpkg-deb -x "$gui_deb" "$root"
for program in vastrel-nerit vastrel-nerit-cli; do
    options=(--nocfprotection)
    [ "$program" = vastrel-nerit-cli ] && options+=(--nofortify)
    hardening-check "${options[@]}" "$root/usr/bin/$program" >"$work/hardening.log" 2>&1 ||
        { cat "$work/hardening.log" >&2; fail "hardening-check $program"; }
done
compiles=$(grep -E '/usr/bin/c\+\+ .* -c ' "$build_log")
[ -n "$compiles" ] || fail "the package's build log shows no compile line"
unfortified=$(grep -v -- '-D_FORTIFY_SOURCE=[23]' <<<"$compiles" | grep -o -- '-o [^ ]*')
[ -z "$unfortified" ] || fail "compiled without _FORTIFY_SOURCE: $unfortified"

# The dependencies: a package for every Qt library each program links (whatever Qt modules
# they come to use), and what the window starts or loads by name. The window's package
# brings the companion's, of the same build.
has_package() { [[ ", $1," == *", $2"[\ ,]* ]]; }
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
gui_depends=$(dpkg-deb -f "$gui_deb" Depends)
recommends=$(dpkg-deb -f "$gui_deb" Recommends)
version=$(dpkg-deb -f "$gui_deb" Version)
for program in vastrel-nerit vastrel-nerit-cli; do
    depends=$gui_depends
    [ "$program" = vastrel-nerit-cli ] && depends=$cli_depends
    for library in $(readelf -d "$root/usr/bin/$program" | sed -n 's/.*Shared library: \[libQt6\([A-Za-z]*\)\.so\.6\]/\1/p'); do
        package=libqt6${library,,}6
        has_package "$depends" "$package" || fail "Depends of $program lacks $package (it links libQt6$library): $depends"
    done
done
for package in libqt6widgets6 qt6-qpa-plugins xdg-utils "vastrel-nerit-cli (= $version)"; do
    has_package "$gui_depends" "$package" || fail "Depends of vastrel-nerit lacks $package: $gui_depends"
done
for package in fonts-arphic-uming fonts-dejavu-core; do
    has_package "$recommends" "$package" || fail "Recommends lacks $package: $recommends"
done

# The companion installs on a box without a display: neither its Depends nor anything they
# need in turn (Debian's own dependencies, followed all the way) is a display library, a
# display plugin, a font or the desktop's opener; and the libraries it loads (ldd follows
# them all) are none of those.
display='libqt6gui6|libqt6widgets6|libqt6opengl6|qt6-qpa-plugins|libx11-6|libxcb1|libgl1|libegl1|libwayland-client0|libfontconfig1|libfreetype6|fontconfig|fonts-.*|xdg-utils|libxkbcommon0'
[ -n "$(dpkg-deb -f "$cli_deb" Recommends)" ] && fail "vastrel-nerit-cli recommends: $(dpkg-deb -f "$cli_deb" Recommends)"
needed=$(sed 's/([^)]*)//g; s/|/,/g; s/,/ /g' <<<"$cli_depends")
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $needed 2>/dev/null | grep -v '^ ' | sort -u)
[ -n "$closure" ] || fail "apt-cache could not follow the companion's Depends: $cli_depends"
drawn=$(grep -xE "$display" <<<"$closure")
[ -z "$drawn" ] || fail "vastrel-nerit-cli brings display packages with it: $drawn"
loaded=$(ldd "$cli_root/usr/bin/vastrel-nerit-cli" | grep -E 'libQt6(Gui|Widgets|OpenGL|Xcb)|libX|libxcb|libGL|libEGL|libwayland|libfontconfig|libfreetype')
[ -z "$loaded" ] || fail "vastrel-nerit-cli loads display libraries: $loaded"
for package in libqt6core6 libqt6network6 libqt6serialport6; do
    has_package "$cli_depends" "$package" || fail "Depends of vastrel-nerit-cli lacks $package: $cli_depends"
done

# The files each package holds: the window's what a desktop looks for, the companion's
# what man, bash and Ansible look for, and nothing of one in the other.
check_files() { # TREE FILE...
    local tree=$1
    shift
    for file in "$@"; do
        [ -s "$tree/$file" ] || fail "$(basename "$tree") lacks /$file"
    done
}
collection=usr/share/ansible/collections/ansible_collections/vastrel/nerit
check_files "$cli_root" usr/bin/vastrel-nerit-cli usr/share/man/man1/vastrel-nerit-cli.1.gz \
    usr/share/bash-completion/completions/vastrel-nerit-cli \
    usr/share/doc/vastrel-nerit-cli/copyright usr/share/doc/vastrel-nerit-cli/changelog.gz \
    usr/share/doc/vastrel-nerit-cli/cli.md.gz usr/share/doc/vastrel-nerit-cli/apply.md.gz \
    usr/share/doc/vastrel-nerit-cli/diagnose.md.gz usr/share/doc/vastrel-nerit-cli/serial.md.gz \
    usr/share/doc/vastrel-nerit-cli/ansible.md.gz \
    $collection/galaxy.yml $collection/meta/runtime.yml \
    $collection/plugins/modules/discover.py $collection/plugins/modules/apply.py \
    $collection/plugins/module_utils/companion.py
check_files "$root" usr/bin/vastrel-nerit \
    usr/share/applications/vastrel-nerit.desktop \
    usr/share/metainfo/com.vastrel.nerit.metainfo.xml \
    usr/share/icons/hicolor/48x48/apps/vastrel-nerit.png \
    usr/share/icons/hicolor/64x64/apps/vastrel-nerit.png \
    usr/share/icons/hicolor/128x128/apps/vastrel-nerit.png \
    usr/share/icons/hicolor/256x256/apps/vastrel-nerit.png \
    usr/share/icons/hicolor/scalable/apps/vastrel-nerit.svg \
    usr/share/man/man1/vastrel-nerit.1.gz \
    usr/share/doc/vastrel-nerit/copyright usr/share/doc/vastrel-nerit/changelog.gz
gui_only=$(find "$cli_root" -path '*/applications/*' -o -path '*/icons/*' -o -path '*/metainfo/*' \
    -o -name vastrel-nerit -type f -o -name 'vastrel-nerit.1.gz')
[ -z "$gui_only" ] || fail "vastrel-nerit-cli holds the window's files: $gui_only"
[ -z "$(find "$cli_root" -name '*.pyc' -o -name __pycache__)" ] ||
    fail "vastrel-nerit-cli holds compiled Python"

# Upgrading from the single package of earlier releases, which held both programs: the two
# packages take its place, the files that moved included, and purging them leaves nothing.
# dpkg does it in a root of its own, where the Qt libraries are not (hence --force-depends).
old=$work/old
mkdir -p "$old/DEBIAN"
cp -a "$root/." "$old/"
cp -a "$old/usr/share/doc/vastrel-nerit-cli/." "$old/usr/share/doc/vastrel-nerit/"
rm -r "$old/usr/share/doc/vastrel-nerit-cli" "$old/usr/share/ansible"
cat >"$old/DEBIAN/control" <<EOF
Package: vastrel-nerit
Version: 1.0.0.0
Architecture: $(dpkg-deb -f "$gui_deb" Architecture)
Maintainer: $(dpkg-deb -f "$gui_deb" Maintainer)
Description: both programs in one package, as earlier releases were
EOF
dpkg-deb --root-owner-group -b "$old" "$work/old.deb" >/dev/null
target=$work/target
mkdir -p "$target/var/lib/dpkg/updates" "$target/var/lib/dpkg/info"
touch "$target/var/lib/dpkg/status"
dpkg_in() { dpkg --root="$target" --log=/dev/null --force-depends "$@" >>"$work/dpkg.log" 2>&1; }
dpkg_in -i "$work/old.deb" || fail "dpkg could not install the single package: $(cat "$work/dpkg.log")"
# The companion's package first, which is the order that needs Breaks and Replaces: it
# takes over files of the installed single package, which is deconfigured meanwhile, as
# apt lets dpkg do.
if dpkg_in --auto-deconfigure -i "$cli_deb" "$gui_deb"; then
    [ -x "$target/usr/bin/vastrel-nerit-cli" ] && [ -x "$target/usr/bin/vastrel-nerit" ] ||
        fail "after the upgrade, a program is missing"
    [ ! -e "$target/usr/share/doc/vastrel-nerit/cli.md.gz" ] ||
        fail "after the upgrade, the single package's guides are still there"
    dpkg_in --purge vastrel-nerit vastrel-nerit-cli || fail "purging the two packages"
    left=$(find "$target" -path "$target/var/lib/dpkg" -prune -o ! -type d -print)
    [ -z "$left" ] || fail "purging the two packages leaves: $left"
else
    fail "the upgrade from the single package: $(tail -n 5 "$work/dpkg.log")"
fi

for size in 48 64 128 256; do
    got=$(file -b "$root/usr/share/icons/hicolor/${size}x$size/apps/vastrel-nerit.png")
    [[ $got == "PNG image data, $size x $size,"* ]] || fail "icon ${size}x$size is $got"
done

# The installed desktop entry and AppStream data pass their validators without a remark.
out=$(desktop-file-validate "$root/usr/share/applications/vastrel-nerit.desktop" 2>&1)
[ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net --strict "$root/usr/share/metainfo/com.vastrel.nerit.metainfo.xml" \
    >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }

# Every command the companion lists has its place in its manual page.
commands=$("$root/usr/bin/vastrel-nerit-cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "vastrel-nerit-cli --help lists no commands"
page=$(zcat "$root/usr/share/man/man1/vastrel-nerit-cli.1.gz")
for command in $commands; do
    # An entry starts with its name in bold, alone (.B) or before its arguments (.BR, .BI).
    grep -qE "^\.B[IR]? \"?$command( |\"|\$)" <<<"$page" || fail "the manual page of vastrel-nerit-cli lacks '$command'"
done

# The installed programs answer --help and --version without a display.
for program in vastrel-nerit vastrel-nerit-cli; do
    for option in --help --version; do
        out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
            "$root/usr/bin/$program" "$option" 2>&1)
        status=$?
        [ $status -eq 0 ] || fail "$program $option: exit status $status: $out"
        case $option in
        --version) [ "$out" = "$program 1.0.0.0" ] || fail "$program --version: '$out'" ;;
        --help) [[ $out == Usage:\ $program* ]] || fail "$program --help: '$out'" ;;
        esac
    done
done

finish package
