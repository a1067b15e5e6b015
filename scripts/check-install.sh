#!/usr/bin/env bash
# Checks what `cmake --install` and the Debian package put on a machine, from a build directory that is built:
#  - installed under DESTDIR with the prefix /usr, exactly the files listed below are there, each of its kind;
#  - both desktop entries pass desktop-file-validate and both metainfo files `appstreamcli validate`;
#  - installed under a prefix full of blanks, quotes and other reserved characters, the entries still validate and
#    GLib's launcher starts the program at the installed path (a stand-in put in the program's place);
#  - the package (DEB if given, else one built with cpack into a temporary folder) is named and described as it
#    should be, holds the same files with Exec= naming /usr/bin, and lintian finds no errors (warnings printed).
# usage: scripts/check-install.sh BUILD_DIR [DEB]
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 BUILD_DIR [DEB]" >&2
    exit 2
fi
build=$(realpath "$1")
src=$(cd "$(dirname "$0")/.." && pwd)
deb=""
[ $# -eq 2 ] && deb=$(realpath "$2")
[ -f "$build/CMakeCache.txt" ] || { echo "check-install: $build is not a build directory" >&2; exit 2; }
for tool in desktop-file-validate appstreamcli gio file dpkg-deb dpkg-shlibdeps lintian; do
    command -v "$tool" >/dev/null || { echo "check-install: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vardune-check-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
ids=(com.vardune.Tallowmere com.vardune.Pennalux)
programs=(tallowmere pennalux)
sizes=(48 64 128 256)

# Every file the install puts under its prefix, and nothing else.
expected_files() {
    local id program side
    for program in "${programs[@]}"; do
        echo "bin/$program"
        echo "share/man/man1/$program.1.gz"
    done
    for id in "${ids[@]}"; do
        echo "share/applications/$id.desktop"
        echo "share/metainfo/$id.metainfo.xml"
        echo "share/icons/hicolor/scalable/apps/$id.svg"
        for side in "${sizes[@]}"; do
            echo "share/icons/hicolor/${side}x$side/apps/$id.png"
        done
    done
    echo "lib/vardune-programs/libvardune-pennalux-window.so"
    echo "lib/vardune-programs/libvardune-tallowmere-window.so"
    echo "lib/vardune-programs/libvardune-chart.so"
    echo "share/vardune-programs/WorkDB-empty.asa"
    echo "share/vardune-programs/busy.ani"
    echo "share/doc/vardune/copyright"
    echo "share/doc/vardune/changelog.gz"
}

# Compares the files found under $1 (a prefix) with the list above.
check_file_list() {
    local prefix=$1 what=$2
    if diff <(expected_files | sort) <(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) \
        >"$work/list.diff"; then
        ok "$what holds exactly the expected files"
    else
        fail "$what differs from the expected files (< missing, > not expected):"
        sed -n '/^[<>]/p' "$work/list.diff"
    fi
}

# What `file` must say of each kind of installed file.
check_file_kinds() {
    local prefix=$1 path kind want side id
    while read -r path; do
        case "$path" in
        bin/*) want="ELF 64-bit LSB pie executable|ELF .* executable" ;;
        *.png)
            side=${path#share/icons/hicolor/}
            side=${side%%x*}
            want="PNG image data, $side x $side, 8-bit/color RGBA"
            ;;
        *.svg) want="SVG Scalable Vector Graphics image" ;;
        *.gz) want="gzip compressed data, max compression" ;;
        *.asa) want="SQLite 3.x database" ;;
        *.ani) want="RIFF \(little-endian\) data, animated cursor" ;;
        *.xml) want="XML 1.0 document" ;;
        *.desktop | */copyright) want="text" ;;
        *) want="." ;;
        esac
        [ -e "$prefix/$path" ] || continue
        kind=$(file -b "$prefix/$path")
        [[ $kind =~ $want ]] || fail "$path is \"$kind\", expected /$want/"
    done < <(expected_files)
    for id in "${ids[@]}"; do
        grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" || fail "$id.desktop does not name the icon $id"
        grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$prefix/share/metainfo/$id.metainfo.xml" ||
            fail "$id.metainfo.xml does not launch $id.desktop"
        grep -q "<release version=\"$version\"" "$prefix/share/metainfo/$id.metainfo.xml" ||
            fail "$id.metainfo.xml does not name the release $version"
    done
    zcat "$prefix/share/doc/vardune/changelog.gz" | head -n 1 | grep -q "^vardune ($version) " ||
        fail "the changelog's newest entry is not for version $version"
}

validate_entries() {
    local prefix=$1 what=$2 id
    for id in "${ids[@]}"; do
        if desktop-file-validate "$prefix/share/applications/$id.desktop" >"$work/validate.log" 2>&1; then
            ok "$what: desktop-file-validate $id.desktop"
        else
            fail "$what: desktop-file-validate $id.desktop"
            cat "$work/validate.log"
        fi
    done
}

echo "== cmake --install with DESTDIR and the prefix /usr"
root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
    {
        cat "$work/install.log"
        echo "FAIL: cmake --install"
        exit 1
    }
check_file_list "$root/usr" "the installed tree"
[ "$(ls -A "$root")" = "usr" ] || fail "the install wrote outside the prefix: $(ls -A "$root")"
check_file_kinds "$root/usr"
for i in "${!ids[@]}"; do
    exec_line=$(grep '^Exec=' "$root/usr/share/applications/${ids[$i]}.desktop")
    [ "$exec_line" = "Exec=/usr/bin/${programs[$i]}" ] || fail "${ids[$i]}.desktop: $exec_line"
done
validate_entries "$root/usr" "/usr"
reported=$("$root/usr/bin/tallowmere" --version 2>&1 || true)
if [ "$reported" = "tallowmere $version" ]; then
    ok "the installed tallowmere says it is version $version"
else
    fail "the installed tallowmere --version says '$reported', not 'tallowmere $version'"
fi
for id in "${ids[@]}"; do
    metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
    if appstreamcli validate --no-net --pedantic --explain "$metainfo" >"$work/appstream.log" 2>&1; then
        ok "appstreamcli validate --pedantic $id.metainfo.xml"
    else
        fail "appstreamcli validate --pedantic $id.metainfo.xml"
        cat "$work/appstream.log"
    fi
done

echo "== cmake --install into prefixes with reserved characters"
# Opens the entry $1 as the desktops do, through GLib, and checks that it starts the program at $2. A stand-in put
# in the program's place writes down the path it was started by.
check_launch() {
    local entry=$1 program=$2 what=$3 marker="$work/started"
    # shellcheck disable=SC2016 # the stand-in expands them
    printf '#!/bin/sh\nprintf "%%s" "$0" > "$VARDUNE_STARTED"\n' >"$program"
    chmod 755 "$program"
    rm -f "$marker"
    VARDUNE_STARTED="$marker" gio launch "$entry" >"$work/gio.log" 2>&1 || cat "$work/gio.log"
    for _ in $(seq 50); do
        [ -s "$marker" ] && break
        sleep 0.1
    done
    if [ -s "$marker" ] && [ "$(cat "$marker")" = "$program" ]; then
        ok "gio launch: $what"
    else
        fail "gio launch: $what started '$(cat "$marker" 2>/dev/null)', not the installed program"
        grep '^Exec=' "$entry"
    fi
}
install_under() {
    cmake --install "$build" --prefix "$1" >"$work/install-prefix.log" 2>&1 ||
        {
            cat "$work/install-prefix.log"
            fail "cmake --install --prefix '$1'"
        }
}

# Every reserved character but the backslash, which CMake takes for a folder separator in a prefix, and the percent
# sign (below).
awkward="$work/a b\"c'd\$e\`f~g#h;i&j|k<l>m*n?o(p)q=r	s 统计"
install_under "$awkward"
validate_entries "$awkward" "reserved characters"
for i in "${!ids[@]}"; do
    check_launch "$awkward/share/applications/${ids[$i]}.desktop" "$awkward/bin/${programs[$i]}" \
        "${ids[$i]}.desktop under a prefix with reserved characters"
done
# The backslash, through the entry's own script with a folder of programs that CMake would not take as a prefix.
backslash="$work/back\\slash \\\"q\\\$"
mkdir -p "$backslash/bin" "$work/entries"
cmake -D "ENTRY_TEMPLATE=$src/packaging/${ids[0]}.desktop.in" -D "ENTRY_WORK=$work/entry.desktop" \
    -D "ENTRY_PROGRAM=${programs[0]}" -D "ENTRY_BINDIR=$backslash/bin" -D "ENTRY_DESTINATION=$work/entries" \
    -P "$src/packaging/installdesktopentry.cmake" >/dev/null
if desktop-file-validate "$work/entries/entry.desktop"; then
    ok "desktop-file-validate: an Exec= with backslashes"
else
    fail "desktop-file-validate: an Exec= with backslashes"
fi
check_launch "$work/entries/entry.desktop" "$backslash/bin/${programs[0]}" "an Exec= with backslashes"
# A percent sign is written as %% as the format wants, which the launchers read back as one. GLib alone does not:
# it looks for the program under the doubled sign and refuses the entry, so this is only validated.
percent="$work/100% sure"
install_under "$percent"
validate_entries "$percent" "a percent sign"
grep -qxF "Exec=\"$work/100%% sure/bin/tallowmere\"" "$percent/share/applications/${ids[0]}.desktop" ||
    fail "a percent sign: $(grep '^Exec=' "$percent/share/applications/${ids[0]}.desktop")"

echo "== Debian package"
if [ -z "$deb" ]; then
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
        {
            cat "$work/cpack.log"
            echo "FAIL: cpack -G DEB"
            exit 1
        }
    deb=$(find "$work/deb" -maxdepth 1 -name '*.deb' -print -quit)
fi
name="vardune_${version}_$(dpkg --print-architecture).deb"
if [ "$(basename "$deb")" = "$name" ]; then
    ok "package named $name"
else
    fail "package named $(basename "$deb"), not $name"
fi
dpkg-deb -f "$deb" >"$work/control"
for field in Package Version Architecture Maintainer Installed-Size Depends Section Priority Homepage Description; do
    grep -q "^$field: ." "$work/control" || fail "the package has no $field"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6gui6 libqt6core6 libsqlite3-0 libgdk-pixbuf-2.0-0 libc6; do
    [[ $depends =~ (^|, )$library( |,|$) ]] || fail "the package does not depend on $library: $depends"
done
echo "Depends: $depends"
# The package's files, as the install laid them out under /usr.
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
check_file_list "$work/unpacked/usr" "the package"
check_file_kinds "$work/unpacked/usr"
for i in "${!ids[@]}"; do
    exec_line=$(grep '^Exec=' "$work/unpacked/usr/share/applications/${ids[$i]}.desktop")
    [ "$exec_line" = "Exec=/usr/bin/${programs[$i]}" ] || fail "the package's ${ids[$i]}.desktop: $exec_line"
    file -b "$work/unpacked/usr/bin/${programs[$i]}" | grep -q ', stripped' || fail "${programs[$i]} is not stripped"
done
if [ -n "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')" ]; then
    fail "the package holds files not owned by root"
fi
outside=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '^\./usr/' | grep -vx '\./' || true)
[ -z "$outside" ] || fail "the package holds files outside /usr: $outside"
# lintian fails on errors only; its warnings and the rest are printed for reading.
if lintian --fail-on error --display-info "$deb" >"$work/lintian.log" 2>&1; then
    ok "lintian found no errors ($(grep -c '^W: ' "$work/lintian.log" || true) warnings)"
else
    fail "lintian found errors"
fi
cat "$work/lintian.log"

if [ "$failures" -gt 0 ]; then
    echo "check-install: $failures failed"
    exit 1
fi
echo "check-install: all passed"
