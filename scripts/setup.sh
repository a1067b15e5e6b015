#!/usr/bin/env bash
# Installs the Debian packages that are missing (as root, or through sudo), then configures and builds build/ with
# the tests and benchmarks. The program directory is build/app/.
# usage: scripts/setup.sh                      every set of packages below, then configure and build build/
#        scripts/setup.sh --packages SET...    only the missing packages of the sets named, nothing else
# apt's own output goes to a log file, shown only when apt fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the two programs and their data (icons drawn from SVG) need to build, a font for their Chinese texts, and
# Qt's own translations for its standard dialogs.
# Qt's charts need its OpenGL development files, which their package does not pull in.
programs=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-svg-dev qt6-charts-dev libqt6opengl6-dev libsqlite3-dev
          libpq-dev libgdk-pixbuf-2.0-dev fonts-noto-cjk qt6-translations-l10n)
# The tests and benchmarks; the tests of the work database on a server start a PostgreSQL server of their own, the
# start-up benchmark a private X display (libxcb to watch it, sqlite3 as a floor).
tests=(libgtest-dev libgmock-dev postgresql libxcb1-dev xvfb sqlite3)
# The checks of the desktop entries, metainfo and package (scripts/check-install.sh, and tests that launch entries).
checks=(desktop-file-utils appstream lintian dpkg-dev file libglib2.0-bin)
# A clean Debian root to install the package into (scripts/check-deb.sh).
cleanroot=(debootstrap)

install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || {
            echo "setup: missing ${missing[*]}; run this as root or install sudo" >&2
            exit 1
        }
        sudo=(sudo)
    fi
    # Waits for another apt or dpkg to finish rather than failing on its lock.
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0)
    local log started=""
    log=$(mktemp "${TMPDIR:-/tmp}/vardune-apt.XXXXXX.log")
    apt_failed() {
        [ -z "$started" ] || echo "failed"
        tail -n 30 "$log" >&2
        echo "setup: apt-get failed; its whole output is in $log" >&2
        exit 1
    }

    # The tests start a throwaway PostgreSQL server of their own; installed for them, Debian's postgresql would
    # otherwise create a database cluster and start it as a service at every boot. Told before the install, it
    # creates none, so no service runs (a cluster made by hand later is left to its owner).
    if [[ " ${missing[*]} " == *" postgresql "* ]] && [ ! -e /etc/postgresql-common/createcluster.d/vardune-tests.conf ]; then
        "${sudo[@]}" mkdir -p /etc/postgresql-common/createcluster.d
        echo "create_main_cluster = false" |
            "${sudo[@]}" tee /etc/postgresql-common/createcluster.d/vardune-tests.conf >/dev/null
    fi
    "${apt[@]}" update >>"$log" 2>&1 || apt_failed
    # The packages apt installs with the missing ones, and the bytes it has to download for them.
    local count megabytes
    count=$("${apt[@]}" install -s --no-install-recommends "${missing[@]}" 2>>"$log" | grep -c '^Inst ') || apt_failed
    megabytes=$("${apt[@]}" install -qq --print-uris --no-install-recommends "${missing[@]}" 2>>"$log" |
        awk '{ bytes += $3 } END { printf "%.0f", bytes / 1000000 }') || apt_failed
    printf 'Installing %d packages for %s (about %s MB to download)… ' "$count" "${missing[*]}" "$megabytes"
    started=1
    "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}" >>"$log" 2>&1 || apt_failed
    echo "done"
    rm -f "$log"
}

if [ "${1:-}" = "--packages" ]; then
    shift
    [ $# -gt 0 ] || { echo "usage: $0 --packages programs|tests|checks|cleanroot..." >&2; exit 2; }
    wanted=()
    for set in "$@"; do
        case "$set" in
        programs) wanted+=("${programs[@]}") ;;
        tests) wanted+=("${tests[@]}") ;;
        checks) wanted+=("${checks[@]}") ;;
        cleanroot) wanted+=("${cleanroot[@]}") ;;
        *) echo "setup: no set of packages named $set" >&2; exit 2 ;;
        esac
    done
    install_missing "${wanted[@]}"
    exit 0
fi

install_missing "${programs[@]}" "${tests[@]}" "${checks[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VARDUNE_CMAKE_ARGS:-}
cmake --build build -j "$(nproc)"
