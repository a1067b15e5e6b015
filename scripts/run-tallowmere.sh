#!/usr/bin/env bash
# Installs what the programs need to build (only the packages missing), builds the two programs and their data in
# Release into build-release/ (no tests, no benchmarks), installs them for the user under ~/.local (their data in
# ~/.local/share/vardune-programs, apart from the user's data folder ~/.local/share/vardune), and starts the
# installed tallowmere.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --packages programs

build="build-release"
prefix="$HOME/.local"
log=$(mktemp "${TMPDIR:-/tmp}/vardune-build.XXXXXX.log")
started=$SECONDS
printf 'Building tallowmere and pennalux into %s (a few minutes the first time)… ' "$build"
if ! {
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARDUNE_BUILD_TESTS=OFF -DVARDUNE_BUILD_BENCH=OFF \
        ${VARDUNE_CMAKE_ARGS:-} &&
        cmake --build "$build" -j "$(nproc)" &&
        cmake --install "$build" --prefix "$prefix"
} >"$log" 2>&1; then
    echo "failed"
    tail -n 40 "$log" >&2
    echo "run-tallowmere: the build failed; its whole output is in $log" >&2
    exit 1
fi
echo "done"
rm -f "$log"

# Earlier versions installed their data into share/vardune, which under ~/.local is the user's data folder itself.
# Their left-overs go now that the installation keeps its data in share/vardune-programs: the empty database
# template, never the user's, and a busy.ani byte for byte the installed default. A busy.ani that differs is the
# user's own and stays, as does everything else in the folder.
data="$prefix/share/vardune"
removed=()
if [ -f "$data/WorkDB-empty.asa" ] && [ ! -L "$data/WorkDB-empty.asa" ]; then
    rm -f -- "$data/WorkDB-empty.asa" && removed+=(WorkDB-empty.asa)
fi
if [ -f "$data/busy.ani" ] && [ ! -L "$data/busy.ani" ] &&
    cmp -s -- "$data/busy.ani" "$prefix/share/vardune-programs/busy.ani"; then
    rm -f -- "$data/busy.ani" && removed+=(busy.ani)
fi
if [ ${#removed[@]} -gt 0 ]; then
    echo "Removed the earlier installation's ${removed[*]} from the data folder $data."
fi

# The desktop's menus and icons pick the new entries up at once where their caches are kept.
refreshed=""
if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$prefix/share/applications" >/dev/null 2>&1 && refreshed=" and refreshed the menus"
fi
if command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -f -t "$prefix/share/icons/hicolor" >/dev/null 2>&1 || true
fi
echo "Installed tallowmere and pennalux into $prefix in $((SECONDS - started)) s$refreshed; starting $prefix/bin/tallowmere."
exec "$prefix/bin/tallowmere"
