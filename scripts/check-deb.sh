#!/usr/bin/env bash
# Tries a package on a clean Debian 12: installs it with apt into a fresh minimal root (debootstrap --variant=minbase
# bookworm, from the mirror this machine's apt uses) and, in that root,
#  - finds every library the programs link;
#  - validates the desktop entries with the root's own desktop-file-validate;
#  - starts each program offscreen, as a new user, for a few seconds: it must still run then or have ended cleanly,
#    and tallowmere must have put WorkDB.asa into the user's data folder;
#  - removes the package with apt and checks that none of its files is left, nor anything the programs wrote
#    outside the user's home.
# The minimal root is made once and kept as a tarball in .cache/clean-root/ (made again when a week old), with the
# packages apt downloads into it, so that a second run takes about a minute.
# usage: scripts/check-deb.sh DEB     (as root; VARDUNE_CHECK_SECONDS sets how long each program runs, default 5)
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 DEB" >&2; exit 2; }
deb=$(realpath "$1")
[ -f "$deb" ] || { echo "check-deb: no package $1" >&2; exit 2; }
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "check-deb: run this as root (debootstrap, chroot and mounts need it)" >&2; exit 2; }
scripts/setup.sh --packages cleanroot

suite=bookworm
cache="$PWD/.cache/clean-root"
tarball="$cache/$suite-minbase.tar"
archives="$cache/archives"
seconds=${VARDUNE_CHECK_SECONDS:-5}
user=tester

# The first source of $suite's own packages in apt's lists, one-line or deb822, else Debian's own mirror.
find_mirror() {
    local files=() file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && files+=("$file")
    done
    [ ${#files[@]} -gt 0 ] || return 0
    awk -v suite="$suite" '
        function flush(  uri) {
            if (types ~ /(^|[ \t])deb([ \t]|$)/ && (" " suites " ") ~ ("[ \t]" suite "[ \t]") && enabled != "no" &&
                split(uris, uri, /[ \t]+/) > 0 && uri[1] != "") {
                print uri[1]
                found = 1
                exit
            }
            types = uris = suites = enabled = ""
        }
        FNR == 1 && NR > 1 { flush() }
        FILENAME ~ /\.sources$/ {
            if ($0 ~ /^[ \t]*$/) { flush(); next }
            if ($0 ~ /^#/) next
            key = tolower($1); sub(/:$/, "", key)
            value = $0; sub(/^[^:]*:[ \t]*/, "", value)
            if (key == "types") types = value
            else if (key == "uris") uris = value
            else if (key == "suites") suites = value
            else if (key == "enabled") enabled = tolower(value)
            next
        }
        $1 == "deb" {
            line = $0; gsub(/\[[^]]*\]/, "", line)
            split(line, field, /[ \t]+/)
            if (field[3] == suite) { print field[2]; found = 1; exit }
        }
        END { if (!found) flush() }
    ' "${files[@]}"
}
mirror=$(find_mirror)
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d "${TMPDIR:-/tmp}/vardune-check-deb.XXXXXX")
root="$work/root"
mounts=()
pids=()
cleanup() {
    local pid i
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[$i]}" 2>/dev/null || umount -l "${mounts[$i]}" || true
    done
    # Never delete through a mount that is still there: it would reach the machine's own /dev.
    for i in "${mounts[@]}"; do
        if mountpoint -q "$i"; then
            echo "check-deb: $i is still mounted; $work is left in place" >&2
            return
        fi
    done
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mount_into() {
    local target=$1
    mkdir -p "$target"
    mounts+=("$target")
    if [ "$2" = proc ]; then mount -t proc proc "$target"; else mount --bind "$2" "$target"; fi
}
unmount_all() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[$i]}"
    done
    mounts=()
}
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
# Runs a command in the root with its output in a log, shown only when it fails.
logged() {
    local what=$1
    shift
    if ! "$@" >"$work/step.log" 2>&1; then
        tail -n 30 "$work/step.log"
        echo "FAIL: $what"
        exit 1
    fi
}
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

if [ ! -f "$tarball" ] || [ -n "$(find "$tarball" -mtime +7)" ]; then
    echo "Making a minimal $suite root from $mirror (a few minutes, once a week)…"
    mkdir -p "$cache"
    logged "debootstrap --variant=minbase $suite" debootstrap --variant=minbase "$suite" "$root" "$mirror"
    tar -C "$root" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
else
    mkdir "$root"
    tar -C "$root" -xf "$tarball"
fi
mount_into "$root/proc" proc
mount_into "$root/dev" /dev
mount_into "$root/dev/pts" /dev/pts
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$archives"
find "$archives" -name '*.deb' -exec cp -t "$root/var/cache/apt/archives/" {} +

echo "== preparing the root"
logged "apt-get update in the root" in_root apt-get update
logged "installing desktop-file-utils in the root" in_root apt-get install -y --no-install-recommends desktop-file-utils
in_root useradd --create-home --shell /bin/sh "$user"
uid=$(awk -F: -v name="$user" '$1 == name { print $3 }' "$root/etc/passwd")
gid=$(awk -F: -v name="$user" '$1 == name { print $4 }' "$root/etc/passwd")
home="/home/$user"

# Everything in the root but the volatile places and the user's home, to see what is left after the removal.
snapshot() {
    (cd "$root" && find . -xdev \( -path ./tmp -o -path ./var/tmp -o -path ./run -o -path ./var/cache -o \
        -path ./var/log -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./home \) -prune -o -print) |
        sed 's|^\.||' | sort
}
snapshot >"$work/clean"

echo "== apt install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
logged "apt install of the package" in_root apt-get install -y --no-install-recommends "/tmp/$(basename "$deb")"
ok "installed with $(grep -c '^Setting up ' "$work/step.log") packages set up ($(grep '^Need to get' "$work/step.log" || echo 'nothing to download'))"
find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -n -t "$archives/" {} +
in_root dpkg -L vardune | sort >"$work/owned"
for program in tallowmere pennalux; do
    missing=$(in_root ldd "/usr/bin/$program" | grep 'not found' || true)
    if [ -z "$missing" ]; then ok "$program finds every library it links"; else fail "$program misses $missing"; fi
done
for entry in "$root"/usr/share/applications/com.vardune.*.desktop; do
    if in_root desktop-file-validate "${entry#"$root"}" >"$work/validate.log" 2>&1; then
        ok "desktop-file-validate $(basename "$entry") in the root"
    else
        fail "desktop-file-validate $(basename "$entry") in the root"
        cat "$work/validate.log"
    fi
done

snapshot >"$work/installed"

echo "== starting the programs offscreen as $user for $seconds s each"
in_root install -d -m 700 -o "$uid" -g "$gid" "$home/.run"
touch "$work/started"
# Runs a command in the root as the user, in a session with no display.
as_user() {
    chroot --userspec="$uid:$gid" --groups="$gid" "$root" env -i PATH=/usr/bin:/bin HOME="$home" USER="$user" \
        LOGNAME="$user" LANG=C.UTF-8 XDG_RUNTIME_DIR="$home/.run" "$@"
}
for program in tallowmere pennalux; do
    as_user QT_QPA_PLATFORM=offscreen "/usr/bin/$program" >"$work/$program.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    sleep "$seconds"
    if kill -0 "$pid" 2>/dev/null; then
        ok "$program still runs after $seconds s"
        kill -TERM "$pid"
        for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    elif wait "$pid"; then
        ok "$program ended cleanly within $seconds s"
    else
        fail "$program ended with status $? within $seconds s"
        cat "$work/$program.log"
    fi
    if [ "$program" = tallowmere ]; then
        database="$root$home/.local/share/vardune/WorkDB.asa"
        if [ "$(head -c 15 "$database" 2>/dev/null)" = "SQLite format 3" ]; then
            ok "tallowmere put WorkDB.asa into $home/.local/share/vardune"
        else
            fail "tallowmere put no work database into $home/.local/share/vardune"
            cat "$work/$program.log"
        fi
    fi
done
# The command line needs no display at all.
version=$(dpkg-deb -f "$deb" Version)
reported=$(as_user /usr/bin/tallowmere --version 2>&1 || true)
if [ "$reported" = "tallowmere $version" ]; then
    ok "tallowmere --version says $version, without a display"
else
    fail "tallowmere --version says '$reported', not 'tallowmere $version'"
fi
if as_user /usr/bin/tallowmere --report "$(date +%Y-%m-01)" "$(date +%Y-%m-%d)" >"$work/report.log" 2>&1; then
    ok "tallowmere --report printed this month in $(wc -l <"$work/report.log") lines, without a display"
else
    fail "tallowmere --report this month, without a display"
    cat "$work/report.log"
fi
echo "what the programs wrote into $home:"
(cd "$root$home" && find . -newer "$work/started" ! -type d | sed 's|^\./|  |' | sort)

echo "== apt remove vardune"
logged "apt remove of the package" in_root apt-get remove -y vardune
if in_root dpkg-query -W -f='${Status}' vardune 2>/dev/null | grep -qx 'install ok installed'; then
    fail "dpkg still has vardune installed"
fi
snapshot >"$work/after"
left=$(while read -r path; do
    if [ -e "$root$path" ] && [ ! -d "$root$path" ]; then echo "$path"; fi
done <"$work/owned")
for path in /usr/share/vardune-programs /usr/share/doc/vardune; do
    if [ -e "$root$path" ]; then left+=$'\n'"$path"; fi
done
added=$(comm -13 "$work/installed" "$work/after")
if [ -z "${left//$'\n'/}" ] && [ -z "$added" ]; then
    ok "apt remove left none of the package's files and nothing new outside $home"
else
    fail "left behind after apt remove:"
    printf '%s\n' "$left" "$added" | sed '/^$/d; s/^/  /'
fi
# The package's folders that were new with it and stay, because something else keeps files in them.
while read -r path; do
    if [ ! -d "$root$path" ] || grep -qxF "$path" "$work/clean"; then continue; fi
    echo "  kept: $path, holding $(cd "$root$path" && find . -mindepth 1 -maxdepth 1 -printf "%P ")"
done <"$work/owned"
unmount_all
if [ "$failures" -gt 0 ]; then
    echo "check-deb: $failures failed"
    exit 1
fi
echo "check-deb: all passed"
