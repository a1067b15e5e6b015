#!/usr/bin/env bash
# pennalux against a real Chromium: editor pages in the cache are counted once, removed from the cache, stored in
# the day's row; a page fetched again counts again; tallowmere's tally and retrieval share the row.
# Needs: the programs built in build-e2e (or $E2E_BUILD), chromium, Xvfb, xdotool, imagemagick, sqlite3, curl.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init pennalux-chromium

editor_urls() { chromium_cache_urls | grep -E '^http://ask\.vardune\.com/z/Editor(PendingR|Recommend)' | sort; }
editor_count() { editor_urls | wc -l; }
cache_has() { chromium_cache_urls | grep -xF "$1" >/dev/null; }
row_is() { [ "$(db_row)" = "$1" ]; }
served() { grep -cxF "GET ask.vardune.com $1" "$RUN/logs/site.log"; }

# --- 1. Editor pages in the cache of a running Chromium ------------------------------------------------------
# recommendations: EditorPendingR1, EditorPendingR2, EditorPendingRecommend3; featured: EditorRecommend1,
# EditorRecommend2?x=1. Not counted: a lower-case address, a near miss, ordinary pages.
queue /z/EditorPendingR2 /z/EditorPendingRecommend3 /z/EditorRecommend1 "/z/EditorRecommend2?x=1" \
    /z/editorrecommend9 /z/EditorRecommen9 /z/answer1 /z/last1
chromium_start "$SITE/z/EditorPendingR1"
chain_wait
wait_for 40 cache_has "$SITE/z/last1" || check_fail "Chromium did not write the pages to its cache"
chromium_cache_urls | sort >"$RUN/logs/cache-1.txt"
check "editor pages in the cache before pennalux" 5 "$(editor_count)"

pennalux_start || exit 1
sleep 2
shot 1-pennalux-started
check "day row made at start-up" "$TODAY|0|0|0|0|0|0" "$(db_row)"
wait_for 40 row_is "$TODAY|0|0|0|0|3|2"
check "day row after the first pass" "$TODAY|0|0|0|0|3|2" "$(db_row)"
chromium_cache_urls | sort >"$RUN/logs/cache-2.txt"
check "editor pages left in the cache" 0 "$(editor_count)"
cache_has "$SITE/z/answer1" && check "other pages stay in the cache" kept kept ||
    check "other pages stay in the cache" kept gone
shot 1-after-first-pass

# --- 2. A second pass counts nothing again ---------------------------------------------------------------------
sleep 22
check "day row after a second pass" "$TODAY|0|0|0|0|3|2" "$(db_row)"

# --- 3. A page fetched again makes a new entry, which counts again --------------------------------------------
chromium_open "$SITE/z/EditorPendingR1"
wait_for 20 sh -c "[ \$(grep -cxF 'GET ask.vardune.com /z/EditorPendingR1' '$RUN/logs/site.log') -ge 2 ]"
check "EditorPendingR1 fetched from the site again" 2 "$(served /z/EditorPendingR1)"
wait_for 30 cache_has "$SITE/z/EditorPendingR1"
wait_for 45 row_is "$TODAY|0|0|0|0|4|2"
check "day row after the page came back" "$TODAY|0|0|0|0|4|2" "$(db_row)"

# --- 4. tallowmere tallies into the same row and lists it -------------------------------------------------------
# The day's first start of tallowmere: the reminder, and baselines set to 0.
tallowmere_start_reminded || exit 1
click_tally
shot 4-tally
check "row after tallowmere's tally" "$TODAY|1|0|0|0|4|2" "$(db_row)"
click_retrieval
# Scroll the list to its last columns (recommendations, featured, total).
click "$TW" 480 415
click "$TW" 480 415
sleep 0.5
shot 4-retrieval-scrolled
sleep 22
check "row after the next pass of pennalux" "$TODAY|1|0|0|0|4|2" "$(db_row)"
tallowmere_stop

# --- 5. pennalux started again takes up the day's counts --------------------------------------------------------
pennalux_stop
pennalux_start || exit 1
sleep 2
shot 5-pennalux-restarted
sleep 22
check "row after a pass of the restarted pennalux" "$TODAY|1|0|0|0|4|2" "$(db_row)"

# --- 6. With Chromium closed and started again, a removed page comes from the site, not from the cache ----------
chromium_stop
before=$(served /z/EditorRecommend1)
chromium_start "$SITE/z/EditorRecommend1"
wait_for 20 sh -c "[ \$(grep -cxF 'GET ask.vardune.com /z/EditorRecommend1' '$RUN/logs/site.log') -gt $before ]"
check "EditorRecommend1 fetched from the site after a restart" $((before + 1)) "$(served /z/EditorRecommend1)"
wait_for 30 cache_has "$SITE/z/EditorRecommend1"
wait_for 45 row_is "$TODAY|1|0|0|0|4|3"
check "day row after the featured page came back" "$TODAY|1|0|0|0|4|3" "$(db_row)"
chromium_cache_urls | sort >"$RUN/logs/cache-6.txt"

# --- 7. An editor page reached by a link on another site (the forum) ------------------------------------------
# Chromium keeps such a page in the cross-site navigation partition of its cache (key "1/0/_dk_cn_...").
queue "$SITE/z/EditorPendingR6"
chromium_open "http://forum.trellin.com/z/other1"
chain_wait
wait_for 30 cache_has "$SITE/z/EditorPendingR6" || check_fail "Chromium did not cache EditorPendingR6"
wait_for 45 row_is "$TODAY|1|0|0|0|5|3"
check "day row after an editor page reached from the forum" "$TODAY|1|0|0|0|5|3" "$(db_row)"
check "the page reached from the forum left the cache" gone "$(cache_has "$SITE/z/EditorPendingR6" && echo kept || echo gone)"
chromium_cache_urls | sort >"$RUN/logs/cache-7.txt"

# --- 8. An editor page shown in a frame of a page of the site ---------------------------------------------------
# Chromium keeps a framed document in the subframe partition of its cache (key "1/0/_dk_s_...").
chromium_open "$SITE/z/other8?frame=/z/EditorRecommend8"
wait_for 30 cache_has "$SITE/z/EditorRecommend8" || check_fail "Chromium did not cache EditorRecommend8"
wait_for 45 row_is "$TODAY|1|0|0|0|5|4"
check "day row after an editor page shown in a frame of the site" "$TODAY|1|0|0|0|5|4" "$(db_row)"
check "the framed page left the cache" gone "$(cache_has "$SITE/z/EditorRecommend8" && echo kept || echo gone)"
pennalux_stop
chromium_stop
