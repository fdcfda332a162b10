#!/usr/bin/env bash
# Builds the Debian package from debian/ twice (scripts/package) and checks it as a user's
# machine and the Debian tools would: the two builds give the same bytes, lintian (pedantic,
# hardening included), hardening-check on both programs, the desktop entry, the AppStream
# data, the dependencies, the files it installs, and the installed programs' --help and
# --version. Run inside the private network: it starts the programs.
#   tst_package.sh
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

"$top/scripts/netharness" check || { echo "REFUSING TO RUN: not in a private network" >&2; exit 1; }

for tool in dpkg-buildpackage dh dpkg-deb lintian hardening-check appstreamcli \
    desktop-file-validate; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (scripts/setup-deps installs it)" >&2
        [ -n "${CI:-}" ] && exit 1
        exit 77
    fi
done

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Two builds of the same files, each from a fresh copy (new file times), in the same place.
for round in 1 2; do
    if ! BUILD_DIR=$work/build "$top/scripts/package" >"$work/package.log" 2>&1; then
        cat "$work/package.log" >&2
        echo "FAIL: scripts/package (build $round)" >&2
        exit 1
    fi
    mkdir -p "$work/$round"
    mv "$work"/build/*.deb "$work/$round/"
done
debs=("$work"/1/vastrel-nerit_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single .deb: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"
for first in "$work"/1/*.deb; do
    cmp -s "$first" "$work/2/$(basename "$first")" ||
        fail "two builds of one commit differ: $(basename "$first")"
done

# lintian, pedantic and with the informational tags: no error, no warning, and no tag
# about hardening. It refuses to run as root without --allow-root.
if ! lintian --allow-root --pedantic -I --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log" >&2
    fail "lintian"
fi
if grep -i 'hardening' "$work/lintian.log" >&2; then
    fail "lintian names hardening"
fi

# Both programs built with PIE, stack protector, fortify, read-only relocations and bindnow.
# Control-flow protection is not among Debian's flags in this release (nothing of the
# system's own passes that line), so it is not asked for. The companion has no call that
# fortify can check (see debian/vastrel-nerit.lintian-overrides), so for it the flag is
# checked where it acts: on the line that compiles each object.
root=$work/root
dpkg-deb -x "$deb" "$root"
for program in vastrel-nerit vastrel-nerit-cli; do
    options=(--nocfprotection)
    [ "$program" = vastrel-nerit-cli ] && options+=(--nofortify)
    hardening-check "${options[@]}" "$root/usr/bin/$program" >"$work/hardening.log" 2>&1 ||
        { cat "$work/hardening.log" >&2; fail "hardening-check $program"; }
done
compiles=$(grep -E '/usr/bin/c\+\+ .* -c ' "$work/build/debian-build/build.log")
[ -n "$compiles" ] || fail "the package's build log shows no compile line"
unfortified=$(grep -v -- '-D_FORTIFY_SOURCE=[23]' <<<"$compiles" | grep -o -- '-o [^ ]*')
[ -z "$unfortified" ] || fail "compiled without _FORTIFY_SOURCE: $unfortified"

# The dependencies: a package for every Qt library the programs link (whatever Qt modules
# they come to use), and what they start or load by name.
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
has_package() { [[ ", $1," == *", $2"[\ ,]* ]]; }
for program in vastrel-nerit vastrel-nerit-cli; do
    for library in $(readelf -d "$root/usr/bin/$program" | sed -n 's/.*Shared library: \[libQt6\([A-Za-z]*\)\.so\.6\]/\1/p'); do
        package=libqt6${library,,}6
        has_package "$depends" "$package" || fail "Depends lacks $package ($program links libQt6$library): $depends"
    done
done
for package in libqt6widgets6 qt6-qpa-plugins xdg-utils; do
    has_package "$depends" "$package" || fail "Depends lacks $package: $depends"
done
for package in fonts-arphic-uming fonts-dejavu-core; do
    has_package "$recommends" "$package" || fail "Recommends lacks $package: $recommends"
done

# The files a desktop, man and bash look for.
for file in \
    usr/bin/vastrel-nerit usr/bin/vastrel-nerit-cli \
    usr/share/applications/vastrel-nerit.desktop \
    usr/share/metainfo/com.vastrel.nerit.metainfo.xml \
    usr/share/icons/hicolor/48x48/apps/vastrel-nerit.png \
    usr/share/icons/hicolor/64x64/apps/vastrel-nerit.png \
    usr/share/icons/hicolor/128x128/apps/vastrel-nerit.png \
    usr/share/icons/hicolor/256x256/apps/vastrel-nerit.png \
    usr/share/icons/hicolor/scalable/apps/vastrel-nerit.svg \
    usr/share/man/man1/vastrel-nerit.1.gz usr/share/man/man1/vastrel-nerit-cli.1.gz \
    usr/share/bash-completion/completions/vastrel-nerit-cli \
    usr/share/doc/vastrel-nerit/copyright usr/share/doc/vastrel-nerit/changelog.gz \
    usr/share/doc/vastrel-nerit/cli.md.gz usr/share/doc/vastrel-nerit/apply.md.gz \
    usr/share/doc/vastrel-nerit/diagnose.md.gz usr/share/doc/vastrel-nerit/serial.md.gz; do
    [ -s "$root/$file" ] || fail "the package lacks /$file"
done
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

[ $failures -eq 0 ] && echo "package: all checks pass"
exit $((failures > 0))
