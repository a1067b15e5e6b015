#!/usr/bin/env bash
# The programs under a moved clock (faketime), as administrators meet the calendar: last month listed and reported
# on the 1st of the next, one of its days stored by an earlier version in the table of another month; and both
# programs open over midnight into a new year, with Chromium recording visits on both sides of it: the day picker
# moves to the new day, the tally stores the new day into January's table, and pennalux counting the same night
# stores into the same row.
# Needs: the programs built in build-e2e (or $E2E_BUILD), chromium, faketime, Xvfb, xdotool, imagemagick.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init calendar

# --- 1. December listed on 1 January ---------------------------------------------------------------------------
# Every day of December stored through the ledger, and 30 December also in January's table, where an earlier
# version started in January put a tally of that day.
for ((d = 1; d <= 31; d++)); do "$LEDGER" "$APP" add "2026-12-$d" "$d" 1 0 1 0 0; done
"$LEDGER" "$APP" earlier 1月数据 2026-12-30 4 0 0 2 0 0
check "30 December lies in two tables, as an earlier version left it" "1月数据 12月数据" "$(db_tables 2026-12-30)"
settings "LastQdDate=2027-1-1"
under_clock "2027-01-01 09:00:00"
tallowmere_start || exit 1
# The first range day moved to 1 December with the keys: the year down, the month up to 12.
click "$TW" 625 217
xdotool key Home Down Tab
for ((i = 0; i < 11; i++)); do xdotool key Up; done
sleep 0.5
click_retrieval
shot 1-december-listed-on-new-years-day
tallowmere_stop
report=$(env -u DISPLAY "${CLOCK_ENV[@]}" "$APP/tallowmere" --report 2026-12-01 2026-12-31 2>&1 | tr -d '\r')
check "report of December on 1 January: 30 December" "2026-12-30,34,1,0,3,0,0,3" "$(grep '^2026-12-30,' <<<"$report")"
check "report of December on 1 January: totals" "数量总计,500,31,0,33,0,0,33" "$(tail -1 <<<"$report")"

# --- 2. Over midnight into 2027 with both programs open --------------------------------------------------------
settings "LastQdDate=2026-12-31"
under_clock "2026-12-31 23:57:30"
queue /z/answer1 /z/answer2 /z/last1
chromium_start "$SITE/z/answer0"
chain_wait
tallowmere_start || exit 1
pennalux_start || exit 1
click_tally
shot 2-tally-before-midnight
wait_for 40 chromium_history_has "$SITE/z/last1" || check_fail "Chromium did not record the visits before midnight"
click_tally
check "31 December after the tallies before midnight" "2026-12-31|34|1|0|1|0|0" "$(db_row 2026-12-31)"
# Midnight passes while the windows are open.
while [ "$(env "${CLOCK_ENV[@]}" date +%Y)" = 2026 ]; do sleep 1; done
sleep 2
shot 3-just-after-midnight
queue /z/answer5 /z/EditorPendingR?qid=8 /z/last2
chromium_open "$SITE/z/answer4"
chain_wait
wait_for 40 chromium_history_has "$SITE/z/last2" || check_fail "Chromium did not record the visits after midnight"
chromium_history_dump >"$RUN/logs/history.txt"
# The first tally of the new day: the sign-in reminder, then the day's row.
click "$TW" 600 132
if wait_for 10 window_of '友情提示' >/dev/null; then
    shot 4-reminder-of-the-new-day
    box=$(window_of '友情提示')
    xdotool windowraise "$box" windowfocus --sync "$box" key Return
    check "sign-in reminder on the first tally of the new day" yes yes
else
    check "sign-in reminder on the first tally of the new day" yes no
fi
sleep 3
wait_for 30 tallowmere_idle
shot 5-tally-after-midnight
# pennalux's next pass counts the editor page into the same day.
sleep 22
check "1 January holds both programs' counts" "2027-1-1|2|0|0|0|1|0" "$(db_row 2027-1-1)"
check "1 January lies in January's table alone" "1月数据" "$(db_tables 2027-1-1)"
check "31 December lies in December's table alone" "12月数据" "$(db_tables 2026-12-31)"
check "this computer's baselines of 1 January" "2 0 0 0 0" "$(baselines 2027-1-1)"
tallowmere_stop
pennalux_stop
chromium_stop
