# Helpers shared by the end-to-end checks: a private X display, the stand-in site, a real browser in a fake home,
# the programs copied into a fresh program directory, clicks, screenshots and checks. Sourced, not run.
#
# Every run lives in its own folder (printed at the start and kept for inspection): home/ is the fake HOME,
# app/ the program directory ($APP), which is also the programs' data folder, share/vardune-programs/ the installed
# data, shots/ the screenshots, logs/ the output of every process started.

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$E2E_DIR/../.." && pwd)
BUILD=${E2E_BUILD:-$REPO/build-e2e}
# The ledger of the data folder from the shell: days filled and read back through the programs' own ledger.
LEDGER=$BUILD/records/ledgertool
# The distribution's interpreter: it starts at once, and the site needs nothing beyond the standard library.
PY=/usr/bin/python3
CHROMIUM=${E2E_CHROMIUM:-chromium}
FIREFOX=${E2E_FIREFOX:-firefox-esr}

PIDS=()
PASSES=0
FAILS=0
# What the programs and the browser start with, before their own name: for instance a clock moved by faketime
# (see under_clock).
PROGRAM_ENV=()

log() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*"; }

# Installs the browsers and tools that are missing (as root, or through sudo), and builds the two programs into
# $BUILD when they are not there yet.
e2e_requirements() {
    local need=(chromium:chromium firefox-esr:firefox-esr Xvfb:xvfb xdotool:xdotool import:imagemagick
        sqlite3:sqlite3 curl:curl cmake:cmake ninja:ninja-build faketime:faketime) missing=() pair sudo=""
    for pair in "${need[@]}"; do
        command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        log "installing ${missing[*]}"
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
    if [ ! -x "$BUILD/app/tallowmere" ] || [ ! -x "$BUILD/app/pennalux" ] ||
        [ ! -f "$BUILD/share/vardune-programs/WorkDB-empty.asa" ] || [ ! -x "$LEDGER" ]; then
        log "building the programs into $BUILD"
        cmake -S "$REPO" -B "$BUILD" -G Ninja >/dev/null &&
            cmake --build "$BUILD" -j2 --target tallowmere pennalux workdb ledgertool || exit 2
    fi
}

# e2e_init NAME: a fresh run folder, fake home and program directory; the private display and the site.
e2e_init() {
    local name=$1
    e2e_requirements
    RUN=$(mktemp -d "/tmp/e2e-$name-XXXX")
    # E2E_HOME_NAME and E2E_APP_NAME rename the fake home and the program directory, for instance to names with
    # blanks or Chinese characters.
    APP="$RUN/${E2E_APP_NAME:-app}"
    mkdir -p "$RUN/${E2E_HOME_NAME:-home}" "$RUN/xdg-run" "$RUN/xdg-dirs" "$APP" "$RUN/shots" "$RUN/logs"
    chmod 700 "$RUN/xdg-run"
    cp -a "$BUILD/app/." "$APP/"
    # The installed data where an installed program finds it (bin/../share/vardune-programs), and the data folder
    # named by VARDUNE_HOME: the program directory, with the empty work database in it from the start, so the checks
    # can read and change it before a program first runs.
    mkdir -p "$RUN/share" "$RUN/lib"
    cp -a "$BUILD/share/vardune-programs" "$RUN/share/"
    # The parts the programs load when first needed (bin/../lib/vardune-programs).
    cp -a "$BUILD/lib/vardune-programs" "$RUN/lib/"
    cp "$BUILD/share/vardune-programs/WorkDB-empty.asa" "$APP/WorkDB.asa"
    # The programs find the browsers' files from HOME; the lock files of the single-instance check live in the
    # data folder, so a copy of the programs running elsewhere for this user does not stop this one.
    export VARDUNE_HOME="$APP"
    export HOME="$RUN/${E2E_HOME_NAME:-home}" XDG_RUNTIME_DIR="$RUN/xdg-run" XDG_CONFIG_DIRS="$RUN/xdg-dirs"
    unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
    TODAY=$(date +%Y-%-m-%-d)
    trap e2e_cleanup EXIT
    trap 'exit 130' INT TERM
    log "run folder $RUN, today $TODAY"
    start_display
    start_site
}

e2e_cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    sleep 1
    for pid in "${PIDS[@]}"; do
        kill -KILL "$pid" 2>/dev/null
    done
    # Helpers the browsers started (renderers, zygotes) carry the run folder in their command line.
    for pid in $(pgrep -f -- "$HOME" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null
    done
    log "passed $PASSES, failed $FAILS; files kept in $RUN"
}

# start PIDVAR LOGNAME COMMAND...: runs a command in the background, logging to logs/LOGNAME.log.
start() {
    local var=$1 name=$2
    shift 2
    "$@" >"$RUN/logs/$name.log" 2>&1 &
    local pid=$!
    PIDS+=("$pid")
    printf -v "$var" '%s' "$pid"
}

# stop PID [SECONDS]: TERM, then KILL after the grace time.
stop() {
    local pid=$1 grace=${2:-10} i
    kill -TERM "$pid" 2>/dev/null || return 0
    for ((i = 0; i < grace * 10; i++)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
}

# wait_for SECONDS COMMAND...: polls the command every half second until it succeeds.
wait_for() {
    local limit=$1 i
    shift
    for ((i = 0; i < limit * 2; i++)); do
        "$@" && return 0
        sleep 0.5
    done
    return 1
}

start_display() {
    local n
    for n in $(seq 140 199); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
    done
    export DISPLAY=":$n"
    start XVFB_PID xvfb Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp
    wait_for 10 test -e "/tmp/.X11-unix/X$n" || { echo "Xvfb did not start" >&2; exit 2; }
    log "display $DISPLAY"
}

start_site() {
    PORT=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    start SITE_PID site "$PY" "$E2E_DIR/site.py" "$PORT"
    wait_for 10 curl -sf -o /dev/null "http://127.0.0.1:$PORT/__left" || { echo "site did not start" >&2; exit 2; }
    SITE="http://ask.vardune.com"
    log "site on 127.0.0.1:$PORT, reached as $SITE"
}

# queue PATH...: the pages the browser visits next, one after the other, after the page it is sent to.
queue() {
    local query
    query=$($PY -c 'import sys, urllib.parse; print(urllib.parse.urlencode([("p", a) for a in sys.argv[1:]]))' "$@")
    curl -sf -o /dev/null "http://127.0.0.1:$PORT/__queue?$query"
}

queue_done() { [ "$(curl -sf "http://127.0.0.1:$PORT/__left")" = 0 ]; }

# chain_wait: wait until the browser has asked for every queued page.
chain_wait() {
    wait_for 90 queue_done || { check_fail "the browser did not visit the queued pages"; return 1; }
    # The last page needs its title in place before the history records it.
    sleep 2
}

# ---- checks ----------------------------------------------------------------------------------------------------

check() {
    local what=$1 expected=$2 actual=$3
    if [ "$expected" = "$actual" ]; then
        PASSES=$((PASSES + 1))
        log "PASS $what: $actual"
    else
        FAILS=$((FAILS + 1))
        log "FAIL $what: expected [$expected], got [$actual]"
    fi
}

check_fail() {
    FAILS=$((FAILS + 1))
    log "FAIL $*"
}

# ---- Chromium --------------------------------------------------------------------------------------------------

CHROMIUM_FLAGS=(--no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --no-default-browser-check --password-store=basic
    --window-position=0,0 --window-size=900,700)

# chromium_start URL: a visible Chromium on the private display, the fake home's default data folder, the site
# host and the forum host mapped to the stand-in.
chromium_start() {
    start CHROMIUM_PID chromium env "${PROGRAM_ENV[@]}" "$CHROMIUM" --user-data-dir="$HOME/.config/chromium" "${CHROMIUM_FLAGS[@]}" \
        --host-resolver-rules="MAP ask.vardune.com 127.0.0.1:$PORT, MAP forum.trellin.com 127.0.0.1:$PORT" "$1"
    log "chromium started (pid $CHROMIUM_PID) on $1"
}

# chromium_open URL [DATA_DIR]: the running Chromium opens the address in a new tab (the second start hands it
# over).
chromium_open() {
    timeout 20 "$CHROMIUM" --user-data-dir="${2:-$HOME/.config/chromium}" "${CHROMIUM_FLAGS[@]}" \
        --host-resolver-rules="MAP ask.vardune.com 127.0.0.1:$PORT" "$1" >>"$RUN/logs/chromium-open.log" 2>&1
    log "chromium asked to open $1"
}

chromium_stop() {
    stop "$CHROMIUM_PID" 15
    local pid
    for pid in $(pgrep -f -- "--user-data-dir=$HOME/.config/chromium" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null
    done
    log "chromium stopped"
}

CHROMIUM_PROFILE() { echo "$HOME/.config/chromium/Default"; }
CHROMIUM_CACHE() { echo "$HOME/.cache/chromium/Default/Cache/Cache_Data"; }

# sqlite_copy FILE SUFFIX...: a copy of a browser's database (with its journal or log) that can be read while
# the browser holds the original; prints the copy's path.
sqlite_copy() {
    local file=$1 dir suffix
    shift
    dir=$(mktemp -d "$RUN/copy-XXXX")
    cp "$file" "$dir/db" 2>/dev/null || return 1
    for suffix in "$@"; do
        [ -e "$file$suffix" ] && cp "$file$suffix" "$dir/db$suffix"
    done
    echo "$dir/db"
}

# chromium_history_has URL: the URL is in the History file on disk (the browser commits every 10 s or so).
chromium_history_has() {
    local copy n
    copy=$(sqlite_copy "$(CHROMIUM_PROFILE)/History" -journal) || return 1
    n=$(sqlite3 "$copy" "SELECT count(*) FROM urls WHERE url = '$1'" 2>/dev/null)
    rm -rf "$(dirname "$copy")"
    [ "${n:-0}" -gt 0 ]
}

chromium_history_dump() {
    local copy
    copy=$(sqlite_copy "$(CHROMIUM_PROFILE)/History" -journal) || return 1
    sqlite3 -separator ' | ' "$copy" "SELECT id, url, title, datetime(last_visit_time/1000000 - 11644473600, 'unixepoch') FROM urls ORDER BY id"
    rm -rf "$(dirname "$copy")"
}

# The page addresses of the cache entries (`_0` files) in the simple-cache folder, one a line.
chromium_cache_urls() {
    $PY - "$(CHROMIUM_CACHE)" <<'EOF' 2>/dev/null
import glob, os, struct, sys
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*_0"))):
    try:
        data = open(path, "rb").read(4096)
    except OSError:
        continue
    if len(data) >= 24:
        key = data[24:24 + struct.unpack_from("<I", data, 12)[0]].decode("utf-8", "replace")
        print(key.rsplit(" ", 1)[-1])
EOF
}

# ---- Firefox ---------------------------------------------------------------------------------------------------

# firefox_profile: a profile listed in ~/.mozilla/firefox/profiles.ini, sending plain HTTP through the stand-in
# site as a proxy so the site keeps its real host name.
firefox_profile() {
    FF_ROOT="$HOME/.mozilla/firefox"
    FF_PROFILE="$FF_ROOT/e2e.default"
    mkdir -p "$FF_PROFILE"
    cat >"$FF_ROOT/profiles.ini" <<EOF
[Profile0]
Name=e2e
IsRelative=1
Path=e2e.default
Default=1

[General]
StartWithLastProfile=1
Version=2
EOF
    cat >"$FF_PROFILE/user.js" <<EOF
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", $PORT);
user_pref("network.proxy.no_proxies_on", "");
user_pref("network.proxy.allow_hijacking_localhost", true);
user_pref("dom.security.https_first", false);
user_pref("dom.security.https_only_mode", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.auto", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.update.enabled", false);
user_pref("browser.safebrowsing.downloads.remote.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.startup.page", 0);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.pagethumbnails.capturing_disabled", true);
EOF
}

firefox_start() {
    start FIREFOX_PID firefox "$FIREFOX" --no-remote --profile "$FF_PROFILE" "$@"
    log "firefox started (pid $FIREFOX_PID) with $*"
}

firefox_stop() {
    stop "$FIREFOX_PID" 15
    local pid
    for pid in $(pgrep -f -- "$FF_PROFILE" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null
    done
    log "firefox stopped"
}

firefox_history_has() {
    local copy n
    copy=$(sqlite_copy "$FF_PROFILE/places.sqlite" -wal) || return 1
    n=$(sqlite3 "$copy" "SELECT count(*) FROM moz_places WHERE url = '$1' AND last_visit_date IS NOT NULL" 2>/dev/null)
    rm -rf "$(dirname "$copy")"
    [ "${n:-0}" -gt 0 ]
}

firefox_history_dump() {
    local copy
    copy=$(sqlite_copy "$FF_PROFILE/places.sqlite" -wal) || return 1
    sqlite3 -separator ' | ' "$copy" "SELECT id, url, title, datetime(last_visit_date/1000000, 'unixepoch') FROM moz_places ORDER BY id"
    rm -rf "$(dirname "$copy")"
}

# ---- the programs ----------------------------------------------------------------------------------------------

# settings KEY=VALUE...: writes qdsetup.ini of the program directory (section [setup], CRLF, ASCII only).
settings() {
    {
        printf '[setup]\r\n'
        local kv
        for kv in "$@"; do printf '%s\r\n' "$kv"; done
    } >"$APP/qdsetup.ini"
}

ini_value() { sed -n "s/^$1=\\([^\r]*\\)\r\\?$/\\1/p" "$APP/qdsetup.ini" | head -1; }

# db_row [DAY]: the day (today) as the programs add it up, "date|answers|reports|moves|deletions|recommended|featured",
# or nothing when nothing is stored for it.
db_row() { "$LEDGER" "$APP" day "${1:-$TODAY}" 2>&1; }

# db_tables [DAY]: the month tables of the work database holding the day's rows.
db_tables() { "$LEDGER" "$APP" tables "${1:-$TODAY}" 2>&1; }

# baselines [DAY]: this computer's baselines of the day (today), "answers reports moves deletions resets".
baselines() { "$LEDGER" "$APP" baselines "${1:-$TODAY}" 2>&1; }

window_of() {
    local w
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$w" ] && echo "$w"
}

tallowmere_start() {
    (cd "$APP" && exec env "${PROGRAM_ENV[@]}" ./tallowmere) >"$RUN/logs/tallowmere.log" 2>&1 &
    TALLOWMERE_PID=$!
    PIDS+=("$TALLOWMERE_PID")
    wait_for 20 window_of 'Tallowmere3' >/dev/null || { check_fail "no tallowmere window"; shot tallowmere-missing; return 1; }
    TW=$(window_of 'Tallowmere3')
    sleep 1
    log "tallowmere started (pid $TALLOWMERE_PID, window $TW)"
}

# tallowmere_start_reminded: the first start of a day, whose sign-in reminder is answered with OK.
tallowmere_start_reminded() {
    (cd "$APP" && exec env "${PROGRAM_ENV[@]}" ./tallowmere) >"$RUN/logs/tallowmere.log" 2>&1 &
    TALLOWMERE_PID=$!
    PIDS+=("$TALLOWMERE_PID")
    if wait_for 20 window_of '友情提示' >/dev/null; then
        local box
        box=$(window_of '友情提示')
        shot sign-in-reminder
        xdotool windowraise "$box" windowfocus --sync "$box" key Return
        check "sign-in reminder shown" yes yes
    else
        check "sign-in reminder shown" yes no
    fi
    wait_for 20 window_of 'Tallowmere3' >/dev/null || { check_fail "no tallowmere window"; shot tallowmere-missing; return 1; }
    TW=$(window_of 'Tallowmere3')
    sleep 1
    log "tallowmere started (pid $TALLOWMERE_PID, window $TW)"
}

tallowmere_stop() {
    stop "$TALLOWMERE_PID" 5
    log "tallowmere stopped"
}

pennalux_start() {
    (cd "$APP" && exec env "${PROGRAM_ENV[@]}" ./pennalux) >"$RUN/logs/pennalux.log" 2>&1 &
    PENNALUX_PID=$!
    PIDS+=("$PENNALUX_PID")
    PENNALUX_STARTED=$(date +%s)
    wait_for 20 sh -c "xdotool search --name '^Pennalux\$' >/dev/null" || { check_fail "no pennalux window"; return 1; }
    log "pennalux started (pid $PENNALUX_PID)"
}

pennalux_stop() {
    stop "$PENNALUX_PID" 5
    log "pennalux stopped"
}

# under_clock "YYYY-MM-DD HH:MM:SS": the programs and the browser started from now on (and commands run with
# "${CLOCK_ENV[@]}") see a clock that stands at that moment now and goes on from there, all of them the same clock
# (faketime, moving every clock by one offset: Chromium needs its timers' clock moved with the others).
under_clock() {
    local offset
    offset=$(($(date -d "$1" +%s) - $(date +%s)))
    CLOCK_ENV=(LD_PRELOAD="$(ls /usr/lib/*/faketime/libfaketime.so.1 | head -1)" FAKETIME="${offset}"
        FAKETIME_DONT_RESET=1)
    [ "$offset" -ge 0 ] && CLOCK_ENV[1]="FAKETIME=+${offset}"
    PROGRAM_ENV=("${CLOCK_ENV[@]}")
    log "clock of the programs moved to $1 (offset ${offset} s)"
}

# message_box CLASS MAIN: a visible window of the program other than its main window: a message box (without a
# window manager nothing else of the programs appears on its own).
message_box() {
    local w
    for w in $(xdotool search --onlyvisible --class "$1" 2>/dev/null); do
        [ "$w" != "$2" ] && [ "$(xdotool getwindowname "$w")" = "${1^}" ] && { echo "$w"; return 0; }
    done
    return 1
}

# answer_box CLASS MAIN KEY NAME: screenshot the box that is up (as shots/NAME.png) and press KEY (Return is
# OK, Escape is Cancel); fails when no box is up.
answer_box() {
    local box
    wait_for 5 message_box "$1" "$2" >/dev/null || return 1
    box=$(message_box "$1" "$2")
    shot "$4"
    xdotool windowraise "$box" windowfocus --sync "$box" key "$3"
    sleep 1
}

# click WINDOW X Y: a left click at a window-relative pixel, with the window raised above the browser first.
click() {
    xdotool windowraise "$1"
    sleep 0.3
    xdotool mousemove --window "$1" "$2" "$3" click 1
}

shot() {
    import -window root "$RUN/shots/$1.png"
    log "screenshot shots/$1.png"
}

# The tally button AeroButton1 and the retrieval button AeroButton2, window-relative.
click_tally() {
    click "$TW" 600 132
    sleep 3
    wait_for 30 tallowmere_idle
}
click_retrieval() {
    click "$TW" 599 303
    sleep 2
}

# Idle again when no message box is up and the busy animation is gone: nothing to see from outside but the box,
# so this only waits for a box and reports it.
tallowmere_idle() {
    if message_box tallowmere "$TW" >/dev/null; then
        local name
        name="unexpected-box-$(date +%s)"
        answer_box tallowmere "$TW" Return "$name"
        check_fail "tallowmere showed a message box (shots/$name.png)"
    fi
    return 0
}
