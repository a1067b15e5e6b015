#!/usr/bin/env bash
# The ledger on a PostgreSQL server, with the real programs: tallowmere's start-up only reads (no schema is made),
# the first day stored makes the administrator's schema and its month table, and the window lists that day; a tally stores its
# counts and this computer's baselines there; the report command reads it; pennalux keeps running while the server
# is stopped and after it is back. The password reaches the programs through ~/.pgpass.
# Needs: the programs built in build-e2e (or $E2E_BUILD), postgresql, Xvfb, xdotool, imagemagick; run as root (the
# server runs as the postgres user).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init server
PGDIR="$RUN/pg"; mkdir -p "$PGDIR"; chown postgres "$PGDIR" "$RUN"; chmod 755 "$RUN"
PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
echo secretpw > "$RUN/pw"; chown postgres "$RUN/pw"
runuser -u postgres -- $PGBIN/initdb -D "$PGDIR/data" -U vardune --pwfile="$RUN/pw" --auth-host=scram-sha-256 --auth-local=trust -E UTF8 --locale=C.UTF-8 >"$RUN/logs/initdb.log" 2>&1
PGPORT=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
runuser -u postgres -- $PGBIN/pg_ctl -D "$PGDIR/data" -o "-p $PGPORT -k $PGDIR -c listen_addresses=127.0.0.1" -l "$PGDIR/pg.log" -w start >/dev/null
printf '127.0.0.1:%s:*:vardune:secretpw\n' "$PGPORT" > "$HOME/.pgpass"; chmod 600 "$HOME/.pgpass"
printf '[setup]\r\nLastQdDate=%s\r\nWorkDbServer=host=127.0.0.1 port=%s dbname=postgres user=vardune\r\nWorkDbSchema=li_wei\r\n' "$TODAY" "$PGPORT" > "$APP/qdsetup.ini"
tallowmere_start || exit 1
# the window's start-up only read: no schema on the server yet
PSQL="psql -h 127.0.0.1 -p $PGPORT -U vardune -d postgres -Atc"
check "no schema made by reading" "" "$($PSQL "SELECT nspname FROM pg_namespace WHERE nspname = 'li_wei'" 2>&1)"
"$LEDGER" "$APP" add "$TODAY" 5 2 1 3 4 1
check "schema made by the first change, as the login's own" "li_wei|vardune" "$($PSQL "SELECT nspname, pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = 'li_wei'" 2>&1)"
check "month table made on the server when the day was first stored" "$(date +%-m)月数据" "$($PSQL "SELECT table_name FROM information_schema.tables WHERE table_schema='li_wei' AND table_name LIKE '%月数据'" 2>&1)"
click_retrieval
shot retrieval
# a tally of today stores its counts and this computer's baselines of the day on the server; a second one adds nothing
queue /z/answer2 /z/last1
chromium_start "$SITE/z/answer1"
chain_wait
wait_for 40 chromium_history_has "$SITE/z/last1" || check_fail "Chromium did not record the visits"
chromium_stop
click_tally
click_tally
shot tally
check "the tally's baselines on the server" "2 0 0 0" \
    "$($PSQL "SELECT answers, reports, moves, deletes FROM li_wei.tally_baselines WHERE day = CURRENT_DATE" 2>&1 | tr '|' ' ')"
check "the day after the tallies" "$TODAY|7|2|1|3|4|1" "$(db_row)"
tallowmere_stop
env -u DISPLAY "$BUILD/app/tallowmere" --report "$TODAY" "$TODAY" > "$RUN/logs/report.txt" 2>&1
check "report reads the server" "$TODAY,7,2,1,3,4,1,9" "$(sed -n 2p "$RUN/logs/report.txt" | tr -d '\r')"
# pennalux shows the server's counts, then the server stops: the window stays and the counter waits
pennalux_start || exit 1
sleep 3
PW=$(xdotool search --name '^Pennalux$' | head -1); xdotool windowmap "$PW" 2>/dev/null; sleep 1
import -window "$PW" "$RUN/shots/pennalux.png"
runuser -u postgres -- $PGBIN/pg_ctl -D "$PGDIR/data" -m fast -w stop >/dev/null
sleep 25
check "pennalux still running with the server down" yes "$(kill -0 $PENNALUX_PID 2>/dev/null && echo yes || echo no)"
runuser -u postgres -- $PGBIN/pg_ctl -D "$PGDIR/data" -o "-p $PGPORT -k $PGDIR -c listen_addresses=127.0.0.1" -l "$PGDIR/pg.log" -w start >/dev/null
sleep 22
check "pennalux still running after the server came back" yes "$(kill -0 $PENNALUX_PID 2>/dev/null && echo yes || echo no)"
pennalux_stop
runuser -u postgres -- $PGBIN/pg_ctl -D "$PGDIR/data" -m immediate -w stop >/dev/null
