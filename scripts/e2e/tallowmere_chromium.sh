#!/usr/bin/env bash
# tallowmere against a real Chromium: tally with the browser closed, tally while it runs, retrieval, the local
# day of a visit, and clearing the history (refused while the browser runs, done when it is closed).
# Needs: the programs built in build-e2e (or $E2E_BUILD), chromium, Xvfb, xdotool, imagemagick, sqlite3, curl.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init tallowmere-chromium

# --- 1. Pages visited, then the browser closed --------------------------------------------------------------
solved_answer="/z/UserSolvedQuestion,\$777?title=回答成功，问题已删除"
queue /z/answer2 /z/report1 /z/move1 /z/moveword1 "/z/UserSolvedQuestion,\$123" "/z/UserPendingQuestion,\$45" \
    /z/other1 "$solved_answer" /z/answer1 /z/last1
chromium_start "$SITE/z/answer1"
chain_wait
wait_for 40 chromium_history_has "$SITE/z/last1" || check_fail "Chromium did not record the visits"
chromium_history_dump >"$RUN/logs/history-1.txt"
chromium_stop
# answers: answer1 (twice, one entry), answer2, solved 777; reports: report1; moves: move1 (moveword1 does not
# end with the word); deletions: solved 123, pending 45, solved 777.
settings "LastQdDate=$TODAY"
tallowmere_start || exit 1
shot 1-started
click_tally
shot 1-tally-browser-closed
check "row after a tally with the browser closed" "$TODAY|3|1|1|3|0|0" "$(db_row)"
check "baselines after the first tally" "3 1 1 3 0" "$(baselines)"

# --- 2. More pages while the browser still runs --------------------------------------------------------------
queue /z/answer4 /z/report2 /z/answer1 /z/last2
chromium_start "$SITE/z/answer3"
chain_wait
wait_for 40 chromium_history_has "$SITE/z/last2" || check_fail "Chromium did not record the second visits"
chromium_history_dump >"$RUN/logs/history-2.txt"
click_tally
shot 2-tally-browser-running
check "row after a tally while Chromium runs" "$TODAY|5|2|1|3|0|0" "$(db_row)"
check "baselines after the second tally" "5 2 1 3 0" "$(baselines)"

# A tally with nothing new changes nothing.
click_tally
check "row after a tally with nothing new" "$TODAY|5|2|1|3|0|0" "$(db_row)"

# --- 3. Retrieval ----------------------------------------------------------------------------------------------
click_retrieval
shot 3-retrieval
check "the day's row lies in its own month's table alone" "$(date +%-m)月数据" "$(db_tables)"

# --- 4. Clearing the history while the browser runs must be refused ------------------------------------------
click "$TW" 566 412
answer_box tallowmere "$TW" Return 4-clear-question || check_fail "no question before clearing the history"
answer_box tallowmere "$TW" Return 4-clear-while-running || check_fail "no message after clearing the history"
if chromium_history_has "$SITE/z/answer1"; then
    check "history kept while Chromium runs" kept kept
else
    check "history kept while Chromium runs" kept gone
fi
tallowmere_stop

# --- 5. The local day of a visit: a zone twelve hours away puts today's visits on another date ---------------
if [ "$(date -u +%-H)" -ge 12 ]; then zone=Etc/GMT-12; else zone=Etc/GMT+12; fi
local_today=$(TZ=$zone date +%Y-%-m-%-d)
settings "LastQdDate=$local_today"
TZ=$zone tallowmere_start || exit 1
click_tally
shot 5-tally-other-zone
check "row of the local day ($zone)" "$local_today|5|2|1|3|0|0" "$(db_row "$local_today")"
check "the local day's row lies in its own month's table" "$(TZ=$zone date +%-m)月数据" "$(db_tables "$local_today")"
tallowmere_stop

# --- 6. Clearing the history with the browser closed ---------------------------------------------------------
chromium_stop
settings "LastQdDate=$TODAY"
tallowmere_start || exit 1
click "$TW" 566 412
answer_box tallowmere "$TW" Return 6-clear-question || check_fail "no question before clearing the history"
answer_box tallowmere "$TW" Return 6-clear-browser-closed || check_fail "no message after clearing the history"
copy=$(sqlite_copy "$(CHROMIUM_PROFILE)/History" -journal)
check "addresses left in History after the clear" "0" "$(sqlite3 "$copy" 'SELECT count(*) FROM urls')"
check "visits left in History after the clear" "0" "$(sqlite3 "$copy" 'SELECT count(*) FROM visits')"
check "History still sound after the clear" "ok" "$(sqlite3 "$copy" 'PRAGMA integrity_check')"
check "baselines after the clear" "0 0 0 0 1" "$(baselines)"

# The browser starts on the cleared file and goes on recording.
queue /z/last3
chromium_start "$SITE/z/answer9"
chain_wait
wait_for 40 chromium_history_has "$SITE/z/last3" && check "Chromium records again after the clear" yes yes ||
    check "Chromium records again after the clear" yes no
chromium_history_dump >"$RUN/logs/history-6.txt"
click_tally
shot 6-tally-after-clear
# The clear set the baselines to 0, so the one new answer is added to what the day's row held; the stored counts
# never go down.
check "row after the clear and a new answer" "$TODAY|6|2|1|3|0|0" "$(db_row)"
tallowmere_stop
chromium_stop

# --- 7. A profile left behind that cannot be read is passed over and named; the tally goes on -------------------
mkdir -p "$HOME/.config/chromium/Profile 9"
: >"$HOME/.config/chromium/Profile 9/History"
tallowmere_start || exit 1
click_tally
shot 7-tally-with-an-unreadable-profile
check "no box for a profile that cannot be read" none "$(message_box tallowmere "$TW" >/dev/null && echo shown || echo none)"
check "row after a tally beside an unreadable profile" "$TODAY|6|2|1|3|0|0" "$(db_row)"
tallowmere_stop
