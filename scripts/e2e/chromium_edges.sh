#!/usr/bin/env bash
# Less common set-ups with a real Chromium:
#  1. both programs started before the browser's first run in this home;
#  2. a second profile ("Profile 1", a blank in its path) and a site set by SiteBaseUrl to a plain address;
#  3. a data folder outside ~/.config named by HistoryProfiles;
#  4. how long a visit takes to reach the tally while Chromium runs.
# Needs: the programs built in build-e2e (or $E2E_BUILD), chromium, Xvfb, xdotool, imagemagick, sqlite3, curl.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init chromium-edges

reset_db() {
    cp "$BUILD/share/vardune-programs/WorkDB-empty.asa" "$APP/WorkDB.asa"
}

# --- 1. Programs started before the browser's first run ------------------------------------------------------
reset_db
settings "LastQdDate=$TODAY"
tallowmere_start || exit 1
pennalux_start || exit 1
queue /z/EditorRecommend1 /z/answer2 /z/last1
chromium_start "$SITE/z/EditorPendingR1"
chain_wait
wait_for 40 chromium_history_has "$SITE/z/last1" || check_fail "Chromium did not record the visits"
# Two passes of pennalux after the pages are in the cache.
sleep 42
shot 1-pennalux-after-first-browser-run
check "pennalux counts the cache of a browser first run after it started (推荐数量|加精数量)" "1|1" \
    "$(db_row | cut -d'|' -f6,7)"
click_tally
shot 1-tally-after-first-browser-run
check "tallowmere counts the history of a browser first run after it started (回答问题)" "1" "$(db_row | cut -d'|' -f2)"
pennalux_stop
tallowmere_stop
# The same programs started again find the browser.
pennalux_start || exit 1
sleep 25
check "pennalux started after the browser counts its cache (推荐数量|加精数量)" "1|1" "$(db_row | cut -d'|' -f6,7)"
tallowmere_start || exit 1
click_tally
check "tallowmere started after the browser counts its history (回答问题)" "1" "$(db_row | cut -d'|' -f2)"
tallowmere_stop
pennalux_stop
chromium_stop

# --- 2. "Profile 1" and SiteBaseUrl = http://127.0.0.1:PORT ---------------------------------------------------
rm -rf "$HOME/.config/chromium" "$HOME/.cache/chromium"
reset_db
direct="http://127.0.0.1:$PORT"
settings "LastQdDate=$TODAY" "SiteBaseUrl=$direct"
queue /z/answer2 "/z/UserPendingQuestion,\$8" /z/EditorRecommend1 /z/last2
start CHROMIUM_PID chromium-p1 "$CHROMIUM" --user-data-dir="$HOME/.config/chromium" --profile-directory="Profile 1" \
    "${CHROMIUM_FLAGS[@]}" "$direct/z/answer1"
chain_wait
p1_history_has() {
    local copy n
    copy=$(sqlite_copy "$HOME/.config/chromium/Profile 1/History" -journal) || return 1
    n=$(sqlite3 "$copy" "SELECT count(*) FROM urls WHERE url = '$1'")
    rm -rf "$(dirname "$copy")"
    [ "${n:-0}" -gt 0 ]
}
wait_for 40 p1_history_has "$direct/z/last2" || check_fail "Chromium did not record the visits in Profile 1"
ls -d "$HOME/.cache/chromium/Profile 1/Cache/Cache_Data" >/dev/null 2>&1 ||
    check_fail "no cache folder for Profile 1"
chromium_stop
tallowmere_start || exit 1
click_tally
shot 2-tally-profile-1
check "tally of Profile 1 with SiteBaseUrl $direct" "$TODAY|2|0|0|1|0|0" "$(db_row)"
tallowmere_stop
pennalux_start || exit 1
sleep 25
check "pennalux on Profile 1 with SiteBaseUrl $direct" "$TODAY|2|0|0|1|0|1" "$(db_row)"
pennalux_stop

# --- 3. A data folder outside ~/.config, named by HistoryProfiles ---------------------------------------------
reset_db
portable="$HOME/portable/chromium"
settings "LastQdDate=$TODAY" "HistoryProfiles=$portable/Default"
queue /z/EditorPendingR1 /z/last3
start CHROMIUM_PID chromium-portable "$CHROMIUM" --user-data-dir="$portable" "${CHROMIUM_FLAGS[@]}" \
    --host-resolver-rules="MAP ask.vardune.com 127.0.0.1:$PORT" "$SITE/z/answer1"
chain_wait
portable_history_has() {
    local copy n
    copy=$(sqlite_copy "$portable/Default/History" -journal) || return 1
    n=$(sqlite3 "$copy" "SELECT count(*) FROM urls WHERE url = '$1'")
    rm -rf "$(dirname "$copy")"
    [ "${n:-0}" -gt 0 ]
}
wait_for 40 portable_history_has "$SITE/z/last3" || check_fail "Chromium did not record the visits"
ls -d "$portable/Default/Cache/Cache_Data" >/dev/null 2>&1 || check_fail "no cache folder in the portable profile"
tallowmere_start || exit 1
click_tally
check "tally of the profile named by HistoryProfiles" "$TODAY|1|0|0|0|0|0" "$(db_row)"
pennalux_start || exit 1
sleep 25
check "pennalux on the profile named by HistoryProfiles" "$TODAY|1|0|0|0|1|0" "$(db_row)"
pennalux_stop

# --- 4. How long a visit takes to reach a tally while Chromium runs -------------------------------------------
queue /z/answer7
visited=$(date +%s)
chromium_open "$SITE/z/last4" "$portable"
wait_for 20 queue_done
start_wait=$(date +%s)
counted=""
for _ in $(seq 1 15); do
    click_tally
    if [ "$(db_row | cut -d'|' -f2)" = 2 ]; then
        counted=$(date +%s)
        break
    fi
    sleep 1
done
if [ -n "$counted" ]; then
    log "MEASURE a visit reached the tally $((counted - visited)) s after the browser was sent to it"
    check "a visit reaches the tally while Chromium runs" yes yes
else
    check "a visit reaches the tally while Chromium runs" yes "no, not within $(($(date +%s) - start_wait)) s"
fi
tallowmere_stop
chromium_stop
