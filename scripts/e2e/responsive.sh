#!/usr/bin/env bash
# The windows answer while their work waits: 清理记录 on a history of a million pages shows the busy state and the
# window takes typing throughout; 清理记录 clicked during a tally does nothing; a server that accepts connections
# and never answers, and one that stops answering in the middle of a session, never freeze either window, and
# pennalux ends within a second of SIGTERM while its pass waits for that server.
# Needs: the programs and gen_history built in build-e2e (or $E2E_BUILD), postgresql, Xvfb, xdotool, imagemagick,
# sqlite3; run as root (the server runs as the postgres user).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init responsive
GEN_HISTORY=$BUILD/bench/gen_history
if [ ! -x "$GEN_HISTORY" ]; then
    cmake -S "$REPO" -B "$BUILD" -DVARDUNE_BUILD_BENCH=ON >/dev/null && cmake --build "$BUILD" --target gen_history >/dev/null ||
        exit 2
fi

# Window-relative points of tallowmere: the Moxet box, 清理记录, the tally button.
MOXET_X=590 MOXET_Y=366
CLEAR_X=566 CLEAR_Y=412
TALLY_X=600 TALLY_Y=132

# pixels NAME WINDOW X Y: a picture of the 140×24 box around the window-relative point, as raw pixels.
pixels() {
    import -window "$2" -crop "140x24+$(($3 - 70))+$(($4 - 12))" "$RUN/shots/$1.png"
    convert "$RUN/shots/$1.png" rgb:- | md5sum
}

# takes_typing NAME: types into tallowmere's Moxet box and tells whether the window showed it within a second.
takes_typing() {
    local before after
    before=$(pixels "$1-before" "$TW" "$MOXET_X" "$MOXET_Y")
    xdotool mousemove --window "$TW" "$MOXET_X" "$MOXET_Y" click 1
    xdotool type --delay 30 "$2"
    sleep 1
    after=$(pixels "$1-after" "$TW" "$MOXET_X" "$MOXET_Y")
    [ "$before" != "$after" ]
}

box_up() { message_box tallowmere "$TW" >/dev/null; }

# ms_to_end_after_sigterm PID: sends SIGTERM and sets END_MS to the milliseconds until the process is gone
# (looked for every 20 ms, given up after 5 s).
ms_to_end_after_sigterm() {
    local t0 i
    t0=$(date +%s%N)
    kill -TERM "$1"
    for ((i = 0; i < 250; i++)); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.02
    done
    END_MS=$((($(date +%s%N) - t0) / 1000000))
}

# --- 1. 清理记录 on a million pages --------------------------------------------------------------------------
settings "LastQdDate=$TODAY"
# Chromium makes its profile; its History is then replaced by a generated one of a million pages.
chromium_start "$SITE/z/answer1"
wait_for 40 chromium_history_has "$SITE/z/answer1" || check_fail "Chromium did not record the visit"
chromium_stop
"$GEN_HISTORY" "$HOME/.config/chromium" 1000000 || check_fail "no history generated"
HISTORY="$HOME/.config/chromium/Default/History"
check "pages in the generated history" 1000000 "$(sqlite3 "$HISTORY" 'SELECT count(*) FROM urls')"
tallowmere_start || exit 1
click "$TW" "$CLEAR_X" "$CLEAR_Y"
answer_box tallowmere "$TW" Return 1-clear-question || check_fail "no question before clearing the history"
CLEAR_STARTED=$(date +%s%N)
shot 1-clearing
if box_up; then
    check "the clear of a million pages still running when typed into" running finished
else
    takes_typing 1-typed-while-clearing 123
    typed=$?
    box_up && state=finished || state=running
    check "the clear of a million pages still running when typed into" running "$state"
    check "the window takes typing while the history is cleared" yes "$([ $typed -eq 0 ] && echo yes || echo no)"
fi
wait_for 120 box_up || check_fail "no message after the clear"
CLEAR_MS=$((($(date +%s%N) - CLEAR_STARTED) / 1000000))
log "the clear took about $CLEAR_MS ms"
answer_box tallowmere "$TW" Return 1-cleared || check_fail "no message after clearing the history"
check "pages left after the clear" 0 "$(sqlite3 "$HISTORY" 'SELECT count(*) FROM urls')"

# --- 2. 清理记录 clicked while a tally waits for the database does nothing ------------------------------------
( echo 'BEGIN EXCLUSIVE;'; sleep 8; echo 'ROLLBACK;' ) | sqlite3 "$APP/WorkDB.asa" &
HOLDER=$!
PIDS+=("$HOLDER")
sleep 1
click "$TW" "$TALLY_X" "$TALLY_Y"
sleep 0.5
click "$TW" "$CLEAR_X" "$CLEAR_Y"
sleep 1.5
shot 2-clear-during-tally
# The tally waits up to five seconds for the database, so a box now can only be the question of 清理记录.
check "no question of 清理记录 while a tally runs" none "$(box_up && echo shown || echo none)"
wait "$HOLDER"
wait_for 30 box_up && answer_box tallowmere "$TW" Return 2-tally-after-hold
tallowmere_stop

# --- 3. A server that takes the connection and never answers -------------------------------------------------
SILENT_PORT=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start SILENT silent "$PY" -c "
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', $SILENT_PORT)); s.listen(64)
held = []
while True:
    held.append(s.accept()[0])
"
sleep 1
settings "LastQdDate=$TODAY" "WorkDbServer=host=127.0.0.1 port=$SILENT_PORT dbname=vardune user=li connect_timeout=20" \
    "WorkDbSchema=li_wei"
STARTED=$(date +%s)
tallowmere_start || exit 1
check "tallowmere's window up while its start-up waits for the server" yes \
    "$([ $(($(date +%s) - STARTED)) -lt 10 ] && echo yes || echo no)"
takes_typing 3-typed-while-starting 456 && typed=yes || typed=no
check "tallowmere takes typing while its start-up waits for the server" yes "$typed"
wait_for 40 box_up && answer_box tallowmere "$TW" Return 3-start-up-unreachable
click_retrieval
takes_typing 3-typed-while-retrieving 789 && typed=yes || typed=no
check "tallowmere takes typing while a retrieval waits for the server" yes "$typed"
shot 3-retrieving
wait_for 40 box_up && answer_box tallowmere "$TW" Return 3-retrieval-unreachable
tallowmere_stop

pennalux_start || exit 1
sleep 2
PW=$(xdotool search --name '^Pennalux$' | head -1)
xdotool windowmap "$PW" 2>/dev/null
sleep 1
import -window "$PW" "$RUN/shots/3-pennalux-starting.png"
ms_to_end_after_sigterm "$PENNALUX_PID"
log "pennalux ended $END_MS ms after SIGTERM"
check "pennalux ends within a second of SIGTERM while its start-up waits for the server" yes \
    "$([ "$END_MS" -le 1500 ] && echo yes || echo no)"
stop "$SILENT" 2

# --- 4. A server that stops answering in the middle of a session ----------------------------------------------
PGDIR="$RUN/pg"; mkdir -p "$PGDIR"; chown postgres "$PGDIR" "$RUN"; chmod 755 "$RUN"
PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
echo secretpw > "$RUN/pw"; chown postgres "$RUN/pw"
runuser -u postgres -- "$PGBIN/initdb" -D "$PGDIR/data" -U vardune --pwfile="$RUN/pw" --auth-host=scram-sha-256 \
    --auth-local=trust -E UTF8 --locale=C.UTF-8 >"$RUN/logs/initdb.log" 2>&1
PGPORT=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
runuser -u postgres -- "$PGBIN/pg_ctl" -D "$PGDIR/data" -o "-p $PGPORT -k $PGDIR -c listen_addresses=127.0.0.1" \
    -l "$PGDIR/pg.log" -w start >/dev/null
printf '127.0.0.1:%s:*:vardune:secretpw\n' "$PGPORT" > "$HOME/.pgpass"; chmod 600 "$HOME/.pgpass"
settings "LastQdDate=$TODAY" "WorkDbServer=host=127.0.0.1 port=$PGPORT dbname=postgres user=vardune" "WorkDbSchema=li_wei"
# server_pids: the server and every one of its processes.
server_pids() { pgrep -u postgres -f -- "$PGDIR/data|postgres: " ; }

tallowmere_start || exit 1
pennalux_start || exit 1
sleep 3
PW=$(xdotool search --name '^Pennalux$' | head -1)
xdotool windowmap "$PW" windowraise "$PW" 2>/dev/null
sleep 1
# The counts' labels, drawn by the window when it is shown.
import -window "$PW" -crop 100x40+70+25 "$RUN/shots/4-pennalux-labels.png"
LABELS=$(convert "$RUN/shots/4-pennalux-labels.png" rgb:- | md5sum)
xdotool windowunmap "$PW"
# The server stops answering: every process of it stands still, its connections stay open.
kill -STOP $(server_pids)
log "server stopped answering"
click_retrieval
takes_typing 4-typed-while-server-silent 246 && typed=yes || typed=no
check "tallowmere takes typing while a retrieval waits for a silent server" yes "$typed"
shot 4-retrieval-silent-server
# pennalux's next pass (at most 20 s away) waits for the server; its window is still drawn when shown.
sleep 22
xdotool windowmap "$PW" windowraise "$PW" 2>/dev/null
sleep 1
import -window "$PW" -crop 100x40+70+25 "$RUN/shots/4-pennalux-labels-silent.png"
check "pennalux draws its window while its pass waits for a silent server" "$LABELS" \
    "$(convert "$RUN/shots/4-pennalux-labels-silent.png" rgb:- | md5sum)"
shot 4-pennalux-silent-server
ms_to_end_after_sigterm "$PENNALUX_PID"
log "pennalux ended $END_MS ms after SIGTERM"
check "pennalux ends within a second of SIGTERM while its pass waits for a silent server" yes \
    "$([ "$END_MS" -le 1500 ] && echo yes || echo no)"
kill -CONT $(server_pids)
wait_for 60 box_up && answer_box tallowmere "$TW" Return 4-retrieval-after-server-back
tallowmere_stop
# pennalux starts again without "程序已经在运行！": the copy that SIGTERM ended is gone for good.
pennalux_start || exit 1
sleep 3
check "no box at pennalux's next start" none "$(message_box pennalux "$(xdotool search --name '^Pennalux$' | head -1)" >/dev/null && echo shown || echo none)"
pennalux_stop
runuser -u postgres -- "$PGBIN/pg_ctl" -D "$PGDIR/data" -m immediate -w stop >/dev/null
