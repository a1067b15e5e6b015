#!/usr/bin/env bash
# Both programs against a real Chromium while another program holds the work database: pennalux keeps its pages
# in the cache and stores them once the file is free, also after being killed while it waited; an end signal
# ends it at once; tallowmere says that the file is in use and stores its tally once afterwards.
# Needs: the programs built in build-e2e (or $E2E_BUILD), chromium, Xvfb, xdotool, imagemagick, sqlite3, curl.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init held-database

editor_count() { chromium_cache_urls | grep -cE '^http://ask\.vardune\.com/z/Editor(PendingR|Recommend)'; }
cache_has() { chromium_cache_urls | grep -xF "$1" >/dev/null; }
row_is() { [ "$(db_row)" = "$1" ]; }
pennalux_window() { xdotool search --name '^Pennalux$' 2>/dev/null | head -1; }
pennalux_box() { message_box pennalux "$(pennalux_window)"; }

# hold SECONDS: another program holds the database, readers and writers alike, for that long.
hold() {
    ( echo 'BEGIN EXCLUSIVE;'; sleep "$1"; echo 'ROLLBACK;' ) | sqlite3 "$APP/WorkDB.asa" &
    HOLDER=$!
    PIDS+=("$HOLDER")
    sleep 1
}

# --- 1. Held for two passes: nothing stored, nothing deleted, no box; then stored once --------------------------
queue /z/EditorPendingR2 /z/EditorRecommend1 /z/answer1 /z/last1
chromium_start "$SITE/z/EditorPendingR1"
chain_wait
wait_for 40 cache_has "$SITE/z/last1" || check_fail "Chromium did not write the pages to its cache"
check "editor pages in the cache before pennalux" 3 "$(editor_count)"

pennalux_start || exit 1
sleep 2
check "day row made at start-up" "$TODAY|0|0|0|0|0|0" "$(db_row)"
hold 48
# The passes at 20 and 40 seconds find the file held.
sleep 44
shot 1-held-two-passes
check "pennalux still running while the file is held" yes "$(kill -0 "$PENNALUX_PID" 2>/dev/null && echo yes || echo no)"
check "no box while the file is held" none "$(pennalux_box >/dev/null && echo shown || echo none)"
check "editor pages left in the cache while held" 3 "$(editor_count)"
wait "$HOLDER"
wait_for 40 row_is "$TODAY|0|0|0|0|2|1"
check "day row once the file is free" "$TODAY|0|0|0|0|2|1" "$(db_row)"
check "editor pages left in the cache" 0 "$(editor_count)"

# --- 2. Killed after a pass found the file held: the restart counts the page once ------------------------------
chromium_open "$SITE/z/EditorPendingR3"
wait_for 30 cache_has "$SITE/z/EditorPendingR3" || check_fail "EditorPendingR3 not in the cache"
# The next pass comes 20 seconds after the last one; hold the file over it, then kill the program.
hold 30
sleep 24
kill -KILL "$PENNALUX_PID"
wait "$HOLDER"
check "day row after the kill" "$TODAY|0|0|0|0|2|1" "$(db_row)"
check "the page is still in the cache after the kill" 1 "$(editor_count)"
pennalux_start || exit 1
wait_for 40 row_is "$TODAY|0|0|0|0|3|1"
check "day row after the restart's first pass" "$TODAY|0|0|0|0|3|1" "$(db_row)"
sleep 22
check "day row after one more pass" "$TODAY|0|0|0|0|3|1" "$(db_row)"

# --- 3. The end signal of a logout ends the program at once, without a question --------------------------------
kill -TERM "$PENNALUX_PID"
wait_for 5 sh -c "! kill -0 $PENNALUX_PID 2>/dev/null" && check "pennalux ends on SIGTERM" yes yes ||
    check "pennalux ends on SIGTERM" yes no
wait "$PENNALUX_PID"
check "pennalux's exit status on SIGTERM" 0 "$?"
check "day row after SIGTERM" "$TODAY|0|0|0|0|3|1" "$(db_row)"

# --- 4. tallowmere while the file is held: it says so and stores nothing; the next tally stores once -----------
tallowmere_start_reminded || exit 1
hold 12
click "$TW" 600 132
# The tally waits five seconds for the file before it gives up.
wait_for 15 message_box tallowmere "$TW" >/dev/null
if answer_box tallowmere "$TW" Return 4-tally-held; then
    check "tallowmere says the file is in use" yes yes
else
    check "tallowmere says the file is in use" yes no
fi
wait "$HOLDER"
check "day row after the refused tally" "$TODAY|0|0|0|0|3|1" "$(db_row)"
click_tally
shot 4-tally-free
check "day row after the next tally" "$TODAY|1|0|0|0|3|1" "$(db_row)"
click_tally
check "day row after a tally with nothing new" "$TODAY|1|0|0|0|3|1" "$(db_row)"
tallowmere_stop
chromium_stop
