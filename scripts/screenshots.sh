#!/usr/bin/env bash
# Makes the pictures README.md shows, from the real programs under a private X display: tallowmere listing a
# month of made-up work, pennalux showing that day's counts, and the chart of the month. Writes
# docs/screenshots/*.png. Needs what the browser checks need (scripts/e2e/lib.sh installs it) and a build of the
# programs in build-e2e, or in $E2E_BUILD.
set -uo pipefail
source "$(dirname "$0")/e2e/lib.sh"

OUT="$REPO/docs/screenshots"
mkdir -p "$OUT"
e2e_init screenshots

# This month up to today, every day with some work; the sign-in reminder already seen today.
for ((d = 1; d <= 10#$(date +%d); d++)); do
    "$LEDGER" "$APP" add "$(date +%Y)-$(date +%-m)-$d" $((d * 7 % 23 + 4)) $((d % 5)) $((d * 3 % 7)) \
        $((d * 5 % 11 + 2)) $((d * 11 % 17 + 3)) $((d % 4))
done
settings "LastQdDate=$TODAY"

# tallowmere: the first range day moved back to the 1st of the month, then the retrieval.
tallowmere_start || exit 1
click "$TW" 625 217
sleep 0.5
xdotool key End
for ((i = 0; i < 31; i++)); do xdotool key Down; done
click_retrieval
sleep 1
import -window "$TW" "$OUT/tallowmere.png" && log "wrote docs/screenshots/tallowmere.png"

# The chart of the same period, from the list's context menu.
xdotool mousemove --window "$TW" 200 200 click 3
sleep 1
xdotool key Down Down Return
if wait_for 10 window_of '工作量图表' >/dev/null; then
    CW=$(window_of '工作量图表')
    xdotool windowsize "$CW" 900 560
    sleep 2
    import -window "$CW" "$OUT/chart.png" && log "wrote docs/screenshots/chart.png"
else
    log "no chart window"
fi
tallowmere_stop

# pennalux with today's counts; without a notification area its window stays on screen.
pennalux_start || exit 1
sleep 3
PW=$(xdotool search --name '^Pennalux$' | head -1)
xdotool windowmap "$PW" 2>/dev/null
sleep 1
import -window "$PW" "$OUT/pennalux.png" && log "wrote docs/screenshots/pennalux.png"
pennalux_stop
