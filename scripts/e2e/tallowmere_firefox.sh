#!/usr/bin/env bash
# tallowmere and pennalux against a real Firefox whose profile is listed in ~/.mozilla/firefox/profiles.ini:
# tally while Firefox runs, tally after it closed, retrieval; then pennalux on Firefox's cache.
# Needs: the programs built in build-e2e (or $E2E_BUILD), firefox-esr, Xvfb, xdotool, imagemagick, sqlite3, curl.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init tallowmere-firefox
firefox_profile

# --- 1. Tally while Firefox runs -------------------------------------------------------------------------------
queue /z/answer2 /z/report1 /z/move1 "/z/UserSolvedQuestion,\$123" "/z/UserPendingQuestion,\$45" /z/other1 \
    /z/answer1 /z/last1
firefox_start "$SITE/z/answer1"
chain_wait
wait_for 40 firefox_history_has "$SITE/z/last1" || check_fail "Firefox did not record the visits"
firefox_history_dump >"$RUN/logs/history-1.txt"
settings "LastQdDate=$TODAY"
tallowmere_start || exit 1
click_tally
shot 1-tally-firefox-running
check "row after a tally while Firefox runs" "$TODAY|2|1|1|2|0|0" "$(db_row)"

# --- 2. More pages, then Firefox closed -------------------------------------------------------------------------
queue /z/answer4 /z/last2
firefox_stop
firefox_start "$SITE/z/answer3"
chain_wait
wait_for 40 firefox_history_has "$SITE/z/last2" || check_fail "Firefox did not record the second visits"
firefox_stop
firefox_history_dump >"$RUN/logs/history-2.txt"
click_tally
shot 2-tally-firefox-closed
check "row after a tally with Firefox closed" "$TODAY|4|1|1|2|0|0" "$(db_row)"
click_retrieval
shot 2-retrieval

# --- 3. Clearing the history: refused while Firefox runs, done (bookmarks kept) when it is closed --------------
places() {
    local copy out
    copy=$(sqlite_copy "$FF_PROFILE/places.sqlite" -wal) || return 1
    out=$(sqlite3 "$copy" "$1")
    rm -rf "$(dirname "$copy")"
    echo "$out"
}
bookmarks=$(places "SELECT count(*) FROM moz_bookmarks WHERE fk IS NOT NULL")
firefox_start "$SITE/z/other2"
wait_for 40 firefox_history_has "$SITE/z/other2"
click "$TW" 566 412
answer_box tallowmere "$TW" Return 3-clear-question || check_fail "no question before clearing the history"
answer_box tallowmere "$TW" Return 3-clear-while-firefox-runs || check_fail "no message after clearing the history"
check "visits kept while Firefox runs" yes "$(firefox_history_has "$SITE/z/answer1" && echo yes || echo no)"
firefox_stop
click "$TW" 566 412
answer_box tallowmere "$TW" Return 3-clear-question-2 || check_fail "no question before clearing the history"
answer_box tallowmere "$TW" Return 3-clear-firefox-closed || check_fail "no message after clearing the history"
check "visits left after the clear" 0 "$(places 'SELECT count(*) FROM moz_historyvisits')"
check "pages left that are not bookmarked" 0 "$(places 'SELECT count(*) FROM moz_places WHERE foreign_count = 0')"
check "bookmarks kept" "$bookmarks" "$(places 'SELECT count(*) FROM moz_bookmarks WHERE fk IS NOT NULL')"
check "places.sqlite sound after the clear" ok "$(places 'PRAGMA integrity_check')"
queue /z/last4
firefox_start "$SITE/z/other3"
chain_wait
check "Firefox records again after the clear" yes \
    "$(wait_for 40 firefox_history_has "$SITE/z/last4" && echo yes || echo no)"
firefox_stop
tallowmere_stop

# --- 4. pennalux on Firefox's cache (one of the editor pages shown in a frame of a page of the site) -------------
queue /z/EditorPendingR2 "/z/other4?frame=/z/EditorRecommend1" /z/last3
firefox_start "$SITE/z/EditorPendingR1"
chain_wait
sleep 3
firefox_stop
ff_cache="$HOME/.cache/mozilla/firefox/e2e.default/cache2/entries"
[ -d "$ff_cache" ] || ff_cache="$FF_PROFILE/cache2/entries"
log "Firefox cache: $ff_cache"
editor_entries() { grep -l -a -E ':http://ask\.vardune\.com/z/Editor(PendingR|Recommend)' "$ff_cache"/* 2>/dev/null | wc -l; }
check "editor pages in Firefox's cache before pennalux" 3 "$(editor_entries)"
pennalux_start || exit 1
sleep 25
check "editor pages in Firefox's cache after a pass" 0 "$(editor_entries)"
check "row after pennalux's pass" "$TODAY|4|1|1|2|2|1" "$(db_row)"
pennalux_stop
