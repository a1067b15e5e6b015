#!/usr/bin/env bash
# Both programs against a real Chromium while the work database cannot be written: its disk full, then its file
# system read-only. pennalux goes on, says so once in a box that does not stop it, keeps its pages in the cache and
# stores them once as soon as it can; a start that cannot make its lock file (read-only, full) names the cause
# instead of taking itself for a second copy; tallowmere names the cause when it cannot store a tally.
# Needs root (the data folder is a small file system of its own), the programs built in build-e2e (or $E2E_BUILD),
# chromium, Xvfb, xdotool, imagemagick, sqlite3, curl.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "unwritable_database: run as root (it mounts a small file system)" >&2; exit 2; }
e2e_init unwritable-database

# The program directory, which is the data folder, moves onto a file system of its own that the checks can fill
# and make read-only.
TINY="$RUN/tiny"
mkdir -p "$TINY"
mount -t tmpfs -o size=128m,mode=0700 tmpfs "$TINY" || { check_fail "could not mount a file system"; exit 1; }
cp -a "$APP/." "$TINY/"
APP="$TINY"
export VARDUNE_HOME="$APP"
unmount_tiny() { umount -l "$TINY" 2>/dev/null; }
trap 'e2e_cleanup; unmount_tiny' EXIT

fill() { dd if=/dev/zero of="$APP/filler" bs=1M count=200 status=none 2>/dev/null; sync; }
unfill() { rm -f "$APP/filler"; }
editor_count() { chromium_cache_urls | grep -cE '^http://ask\.vardune\.com/z/Editor(PendingR|Recommend)'; }
cache_has() { chromium_cache_urls | grep -xF "$1" >/dev/null; }
row_is() { [ "$(db_row)" = "$1" ]; }
pennalux_window() { xdotool search --name '^Pennalux$' 2>/dev/null | head -1; }
# The boxes pennalux shows beside its window.
pennalux_boxes() {
    local w n=0 main
    main=$(pennalux_window)
    for w in $(xdotool search --onlyvisible --class pennalux 2>/dev/null); do
        [ "$w" != "$main" ] && [ "$(xdotool getwindowname "$w")" = Pennalux ] && n=$((n + 1))
    done
    echo "$n"
}
close_pennalux_boxes() {
    local w main
    main=$(pennalux_window)
    for w in $(xdotool search --onlyvisible --class pennalux 2>/dev/null); do
        [ "$w" != "$main" ] && [ "$(xdotool getwindowname "$w")" = Pennalux ] &&
            xdotool windowraise "$w" windowfocus --sync "$w" key Return
    done
    sleep 1
}
running() { kill -0 "$1" 2>/dev/null && echo yes || echo no; }
# refused_start PROGRAM SHOT: a start that can only say why it cannot run: its box is shot and answered, and the
# program must end.
refused_start() {
    local pid w
    (cd "$APP" && exec "./$1") >"$RUN/logs/$1-refused.log" 2>&1 &
    pid=$!
    PIDS+=("$pid")
    wait_for 20 sh -c "xdotool search --onlyvisible --class $1 >/dev/null" && sleep 1
    shot "$2"
    for w in $(xdotool search --onlyvisible --class "$1" 2>/dev/null); do
        xdotool windowraise "$w" windowfocus --sync "$w" key Return
    done
    wait_for 10 sh -c "! kill -0 $pid 2>/dev/null"
    check "$1 ends after saying why it cannot start" no "$(running "$pid")"
}

# --- 1. A full disk: pennalux says so once, goes on, keeps the pages, and stores them once there is room -------
queue /z/EditorRecommend1 /z/answer1 /z/last1
chromium_start "$SITE/z/EditorPendingR1"
chain_wait
wait_for 40 cache_has "$SITE/z/last1" || check_fail "Chromium did not write the pages to its cache"
pennalux_start || exit 1
wait_for 40 row_is "$TODAY|0|0|0|0|1|1"
check "pages counted while there is room" "$TODAY|0|0|0|0|1|1" "$(db_row)"

fill
chromium_open "$SITE/z/EditorPendingR2"
wait_for 30 cache_has "$SITE/z/EditorPendingR2" || check_fail "EditorPendingR2 not in the cache"
wait_for 30 sh -c "[ \"\$(xdotool search --onlyvisible --class pennalux 2>/dev/null | wc -l)\" -ge 2 ]"
sleep 1
shot 1-disk-full-notice
check "one box says the disk is full" 1 "$(pennalux_boxes)"
# Two more passes with the box still up: no second box, the program goes on, the page stays.
sleep 42
check "still one box after two more passes" 1 "$(pennalux_boxes)"
check "pennalux goes on while the disk is full" yes "$(running "$PENNALUX_PID")"
check "the page stays in the cache while the disk is full" 1 "$(editor_count)"
close_pennalux_boxes
unfill
wait_for 30 row_is "$TODAY|0|0|0|0|2|1"
check "stored once there is room" "$TODAY|0|0|0|0|2|1" "$(db_row)"
check "the page left the cache once stored" 0 "$(editor_count)"

# --- 2. A read-only file system at start: no running copy, the cause named ----------------------------------------
pennalux_stop
chromium_open "$SITE/z/EditorRecommend2"
wait_for 30 cache_has "$SITE/z/EditorRecommend2" || check_fail "EditorRecommend2 not in the cache"
if mount -o remount,ro "$TINY"; then
    refused_start pennalux 2-start-read-only
    mount -o remount,rw "$TINY"
else
    check_fail "could not make the data folder's file system read-only"
fi
check "the page waits in the cache meanwhile" 1 "$(editor_count)"
pennalux_start || exit 1
wait_for 40 row_is "$TODAY|0|0|0|0|2|2"
check "stored by the next start" "$TODAY|0|0|0|0|2|2" "$(db_row)"
pennalux_stop

# --- 3. tallowmere: a tally on a full disk names the cause; a start on a full disk is no running copy ----------
settings "LastQdDate=$TODAY"
tallowmere_start || exit 1
fill
click "$TW" 600 132
wait_for 20 message_box tallowmere "$TW" >/dev/null
if answer_box tallowmere "$TW" Return 3-tally-disk-full; then
    check "tallowmere says why the tally was not stored" yes yes
else
    check "tallowmere says why the tally was not stored" yes no
fi
check "nothing stored by the refused tally" "$TODAY|0|0|0|0|2|2" "$(db_row)"
tallowmere_stop
# Filled again: the lock files a program removes as it ends free room.
fill
refused_start tallowmere 4-start-disk-full
unfill
chromium_stop
