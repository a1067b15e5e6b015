#!/usr/bin/env bash
# tallowmere's links under a real pointer on a 1024 x 768 display: a message box that opens while the pointer rests
# on a link leaves the pointer free (another program can grab it, the box's OK takes a click); a press on a link
# dragged off it and let go elsewhere opens nothing, on the main window and on the board links panel, which stays
# open and inside the screen.
# Needs: the programs built in build-e2e (or $E2E_BUILD), chromium, Xvfb, xdotool, imagemagick, sqlite3, curl.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

SCREEN_W=1024
SCREEN_H=768

# The display of the smallest screen the windows were laid out for.
start_display() {
    local n
    for n in $(seq 140 199); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
    done
    export DISPLAY=":$n"
    start XVFB_PID xvfb Xvfb "$DISPLAY" -screen 0 "${SCREEN_W}x${SCREEN_H}x24" -nolisten tcp
    wait_for 10 test -e "/tmp/.X11-unix/X$n" || { echo "Xvfb did not start" >&2; exit 2; }
    log "display $DISPLAY, ${SCREEN_W}x${SCREEN_H}"
}

e2e_init link-pointer

# The desktop's opener is the first xdg-open on the PATH: this one writes down each address instead of opening it.
mkdir -p "$RUN/bin"
OPENED="$RUN/logs/opened.txt"
: >"$OPENED"
cat >"$RUN/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$OPENED"
EOF
chmod +x "$RUN/bin/xdg-open"
export PATH="$RUN/bin:$PATH"

opened() { paste -sd ' ' "$OPENED"; }
opened_count() { wc -l <"$OPENED" | tr -d ' '; }

# free when another program can grab the pointer, grabbed when a program holds it.
pointer_state() {
    $PY - <<'EOF'
import ctypes
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int, ctypes.c_int,
                           ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x.XUngrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
# GrabModeAsync for pointer and keyboard, no confining window, no cursor, CurrentTime.
status = x.XGrabPointer(display, x.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
if status == 0:
    x.XUngrabPointer(display, 0)
x.XCloseDisplay(display)
print({0: "free", 1: "grabbed", 4: "frozen"}.get(status, "status %d" % status))
EOF
}

box_up() { message_box tallowmere "$TW" >/dev/null; }

# click_ok NAME: clicks the OK button of the box that is up with the pointer, as a user would, after a screenshot
# (shots/NAME.png); then says whether the box went away.
click_ok() {
    local box x y w h
    box=$(message_box tallowmere "$TW") || { check_fail "no box up to click ($1)"; return 1; }
    eval "$(xdotool getwindowgeometry --shell "$box")"
    x=$X y=$Y w=$WIDTH h=$HEIGHT
    shot "$1"
    # The box's only button, 80 x 26 pixels, sits 11 pixels in from its right and 12 up from its bottom. When the
    # click does not reach it, the keyboard closes the box so that the run goes on.
    xdotool mousemove "$((x + w - 51))" "$((y + h - 25))" click 1
    sleep 1
    if box_up; then
        check "the box's OK takes a click ($1)" closed "still up"
        xdotool windowfocus --sync "$box" key Return
        sleep 1
    else
        check "the box's OK takes a click ($1)" closed closed
    fi
}

# Window-relative points: the link 更新内容 (Link2, at 8160, 270 twips), an empty spot beside it, the Moxet box, the
# tally button.
LINK_X=552 LINK_Y=24
BESIDE_X=552 BESIDE_Y=70
MOXET_X=590 MOXET_Y=366
TALLY_X=600 TALLY_Y=132

# A browser history for the tally to read, so that it gets as far as the work database.
chromium_start "$SITE/z/answer1"
wait_for 40 chromium_history_has "$SITE/z/answer1" || check_fail "Chromium did not record the visit"
chromium_stop

# --- 1. A box opened by typing while the pointer rests on a link ------------------------------------------------
settings "LastQdDate=$TODAY"
tallowmere_start || exit 1
xdotool mousemove --window "$TW" "$MOXET_X" "$MOXET_Y" click 1
xdotool mousemove --window "$TW" "$LINK_X" "$LINK_Y"
sleep 0.5
xdotool windowfocus --sync "$TW"
shot 1-link-hovered
# Eleven digits: the eleventh brings up the box that refuses them.
xdotool type --delay 80 12345678901
wait_for 5 box_up || check_fail "no box after typing eleven digits"
check "pointer while the box is up over the hovered link" free "$(pointer_state)"
click_ok 1-box-over-hovered-link
check "pointer after the box" free "$(pointer_state)"
check "addresses opened by the box's click" "" "$(opened)"

# --- 2. A tally refused because the database is held, with the pointer on the link meanwhile --------------------
( echo 'BEGIN EXCLUSIVE;'; sleep 12; echo 'ROLLBACK;' ) | sqlite3 "$APP/WorkDB.asa" &
HOLDER=$!
PIDS+=("$HOLDER")
sleep 1
xdotool mousemove --window "$TW" "$TALLY_X" "$TALLY_Y" click 1
xdotool mousemove --window "$TW" "$LINK_X" "$LINK_Y"
sleep 1
shot 2-link-hovered-while-waiting
# The tally waits five seconds for the file before it gives up.
if wait_for 15 box_up; then
    check "pointer while the held-file box is up" free "$(pointer_state)"
    click_ok 2-held-file-box
else
    check_fail "no box for the held file"
fi
wait "$HOLDER"
check "addresses opened by the held-file box's click" "" "$(opened)"

# --- 3. Dragged off the link and let go beside it: nothing; a click: the address -------------------------------
xdotool mousemove --window "$TW" "$LINK_X" "$LINK_Y" sleep 0.3 mousedown 1 sleep 0.3
xdotool mousemove --window "$TW" "$BESIDE_X" "$BESIDE_Y" sleep 0.3
shot 3-dragged-off-the-link
xdotool mouseup 1
sleep 1
check "addresses opened by a press let go beside the link" "" "$(opened)"
check "pointer after the drag" free "$(pointer_state)"
xdotool mousemove --window "$TW" "$LINK_X" "$LINK_Y" sleep 0.3 click 1
wait_for 5 test -s "$OPENED"
check "address opened by a click on the link" "http://forum.trellin.com/bv/bi/1042424/v.html?ch=vdadmin" "$(opened)"
tallowmere_stop

# --- 4. The board links panel: inside the screen; a drag off a board link leaves it open ----------------------
: >"$OPENED"
settings
(cd "$APP" && exec ./tallowmere) >"$RUN/logs/tallowmere-2.log" 2>&1 &
TALLOWMERE_PID=$!
PIDS+=("$TALLOWMERE_PID")
if wait_for 20 window_of '友情提示' >/dev/null; then
    reminder=$(window_of '友情提示')
    # Cancel: not signed in yet, so the panel opens.
    xdotool windowfocus --sync "$reminder" key Escape
else
    check_fail "no sign-in reminder"
fi
wait_for 20 window_of 'Tallowmere3' >/dev/null || { check_fail "no tallowmere window"; exit 1; }
TW=$(window_of 'Tallowmere3')
panel_window() { xdotool search --onlyvisible --name '^Tallowmere$' 2>/dev/null | head -1; }
wait_for 10 sh -c "xdotool search --onlyvisible --name '^Tallowmere\$' >/dev/null" || check_fail "no board links panel"
sleep 1
PANEL=$(panel_window)
shot 4-panel
eval "$(xdotool getwindowgeometry --shell "$PANEL")"
log "panel at $X,$Y, ${WIDTH}x$HEIGHT"
inside=no
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$SCREEN_W" ] && [ $((Y + HEIGHT)) -le "$SCREEN_H" ] && inside=yes
check "panel inside the ${SCREEN_W}x${SCREEN_H} screen" yes "$inside"

# dLinkLabel5 (游戏东区) at 120, 1920 twips; the next link down 360 twips below it.
xdotool mousemove --window "$PANEL" 20 133 sleep 0.3 mousedown 1 sleep 0.3
xdotool mousemove --window "$PANEL" 20 157 sleep 0.3
shot 4-dragged-to-the-next-link
xdotool mouseup 1
sleep 1
check "addresses opened by a board link let go on the next one" "" "$(opened)"
check "panel open after the drag" yes "$([ -n "$(panel_window)" ] && echo yes || echo no)"
check "pointer after the drag on the panel" free "$(pointer_state)"
xdotool mousemove --window "$PANEL" 20 133 sleep 0.3 click 1
wait_for 5 test -s "$OPENED"
check "address opened by a click on the board link" "http://forum.trellin.com/bv/bi/978670/v.html?ch=vdadmin" "$(opened)"
wait_for 5 sh -c "! xdotool search --onlyvisible --name '^Tallowmere\$' >/dev/null"
check "panel closed after the click" no "$([ -n "$(panel_window)" ] && echo yes || echo no)"
shot 4-after-the-click
tallowmere_stop
