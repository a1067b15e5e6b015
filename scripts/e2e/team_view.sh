#!/usr/bin/env bash
# A team on one throwaway PostgreSQL server, set up with scripts/team-server.sql as README says: two administrators
# store days into their own schemas through the programs' ledger, one administrator's schema is made first by a
# colleague's login and refused; the lead opens tallowmere with the lead's login, and 团队汇总… in the list's
# context menu shows both administrators' sums for the month, then each day; `tallowmere --report --team` gives the
# same from the command line. Nothing is made on the server by the lead.
# Needs: the programs built in build-e2e (or $E2E_BUILD), postgresql, Xvfb, xdotool, imagemagick; run as root (the
# server runs as the postgres user).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init team
PGDIR="$RUN/pg"; mkdir -p "$PGDIR"; chown postgres "$PGDIR" "$RUN"; chmod 755 "$RUN"
PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
echo secretpw > "$RUN/pw"; chown postgres "$RUN/pw"
runuser -u postgres -- $PGBIN/initdb -D "$PGDIR/data" -U vardune --pwfile="$RUN/pw" --auth-host=scram-sha-256 \
    --auth-local=trust -E UTF8 --locale=C.UTF-8 >"$RUN/logs/initdb.log" 2>&1
PGPORT=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
runuser -u postgres -- $PGBIN/pg_ctl -D "$PGDIR/data" -o "-p $PGPORT -k $PGDIR -c listen_addresses=127.0.0.1" \
    -l "$PGDIR/pg.log" -w start >/dev/null
# Every role of the team logs in with the same password here; ~/.pgpass gives it to the programs.
printf '127.0.0.1:%s:*:*:secretpw\n' "$PGPORT" >"$HOME/.pgpass"; chmod 600 "$HOME/.pgpass"
PSQL=(psql -h 127.0.0.1 -p "$PGPORT" -U vardune -d postgres)
for admin in li_wei zhang_min; do
    "${PSQL[@]}" -q -v admin=$admin -v lead=team_lead -f "$REPO/scripts/team-server.sql" >>"$RUN/logs/team.log" 2>&1
    "${PSQL[@]}" -qc "ALTER ROLE $admin PASSWORD 'secretpw'" >>"$RUN/logs/team.log" 2>&1
done
"${PSQL[@]}" -qc "ALTER ROLE team_lead PASSWORD 'secretpw'" >>"$RUN/logs/team.log" 2>&1
check "the script made the roles" "li_wei team_lead zhang_min" \
    "$("${PSQL[@]}" -Atc "SELECT string_agg(rolname, ' ' ORDER BY rolname) FROM pg_roles WHERE rolname IN ('li_wei','zhang_min','team_lead')")"

# folder ROLE SCHEMA: a data folder whose settings log in as ROLE and keep the counts in SCHEMA.
folder() {
    local dir="$RUN/data-$1-$2"
    mkdir -p "$dir"; chmod 700 "$dir"
    printf '[setup]\r\nLastQdDate=%s\r\nWorkDbServer=host=127.0.0.1 port=%s dbname=postgres user=%s\r\nWorkDbSchema=%s\r\n' \
        "$TODAY" "$PGPORT" "$1" "$2" >"$dir/qdsetup.ini"
    echo "$dir"
}
MONTH=$(date +%Y-%-m)
# zhang_min names li_wei's schema before li_wei ever started: the schema is zhang_min's, and li_wei's programs
# refuse it. It is dropped again, as the server's administrator would after the warning.
out=$("$LEDGER" "$(folder zhang_min li_wei)" add "$MONTH-1" 9 9 9 9 9 9 2>&1)
refused=$("$LEDGER" "$(folder li_wei li_wei)" add "$MONTH-1" 1 1 1 1 1 1 2>&1)
check "a schema made by a colleague's login is refused, naming its owner" yes \
    "$(grep -q zhang_min <<<"$refused" && echo yes || echo "no: $refused")"
"${PSQL[@]}" -qc "DROP SCHEMA li_wei CASCADE" >>"$RUN/logs/team.log" 2>&1
for d in 1 2 3; do
    "$LEDGER" "$(folder li_wei li_wei)" add "$MONTH-$d" $((d + 1)) 1 0 2 0 0 >>"$RUN/logs/team.log" 2>&1
    "$LEDGER" "$(folder zhang_min zhang_min)" add "$MONTH-$d" $((d * 3)) 0 1 1 2 1 >>"$RUN/logs/team.log" 2>&1
done
check "each schema is its administrator's" "li_wei|li_wei zhang_min|zhang_min" \
    "$("${PSQL[@]}" -Atc "SELECT string_agg(nspname || '|' || pg_get_userbyid(nspowner), ' ' ORDER BY nspname) FROM pg_namespace WHERE nspname IN ('li_wei','zhang_min')")"

# The lead: tallowmere with the lead's login.
cp "$(folder team_lead team_lead)/qdsetup.ini" "$APP/qdsetup.ini"
tallowmere_start || exit 1
# The list's context menu: 导出CSV, 图表, 修改本日数据, 团队汇总.
xdotool windowraise "$TW"; sleep 0.3
xdotool mousemove --window "$TW" 200 350 click 3
sleep 1
shot team-1-context-menu
xdotool key Down Down Down Down Return
wait_for 10 window_of '团队汇总' >/dev/null || check_fail "no team window"
TEAM=$(window_of '团队汇总')
sleep 2
shot team-2-today
# The period from the 1st to the 3rd: the pickers' day sections moved down with the keys (the first picker has the
# focus), then 汇总.
xdotool windowfocus --sync "$TEAM" key End
for ((i = 1; i < 10#$(date +%d); i++)); do xdotool key Down; done
xdotool key Tab End
for ((i = 3; i < 10#$(date +%d); i++)); do xdotool key Down; done
click "$TEAM" 623 23
sleep 2
shot team-3-month
import -window "$TEAM" "$RUN/shots/team-window.png"
# Each day: the box 按日列出, then 汇总 again.
click "$TEAM" 261 23
click "$TEAM" 623 23
sleep 2
import -window "$TEAM" "$RUN/shots/team-window-by-day.png"
tallowmere_stop
check "the lead's reading made no schema" "" \
    "$("${PSQL[@]}" -Atc "SELECT nspname FROM pg_namespace WHERE nspname = 'team_lead'")"
report=$(env -u DISPLAY VARDUNE_HOME="$APP" "$BUILD/app/tallowmere" --report "$MONTH-1" "$MONTH-3" --team 2>&1 | tr -d '\r')
echo "$report" >"$RUN/logs/team-report.txt"
check "the team report's sums" "li_wei,9,3,0,6,0,0,6 zhang_min,18,0,3,3,6,3,15" \
    "$(grep -E '^(li_wei|zhang_min),' <<<"$report" | tr '\n' ' ' | sed 's/ $//')"
runuser -u postgres -- $PGBIN/pg_ctl -D "$PGDIR/data" -m immediate -w stop >/dev/null
