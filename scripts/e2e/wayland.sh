#!/usr/bin/env bash
# The programs on a Wayland compositor (weston, nested in the private X display so that xdotool's pointer and keys
# reach it as a seat's): the compositor places every window itself, so tallowmere shows the board links panel inside
# its own window, which widens for it and takes back its size when the panel closes; pennalux's frameless window
# follows its drag strip, moved by the compositor.
# Where the windows are is read from the screenshots: the compositor's background is one colour, so the box of
# everything else is the windows.
# Needs: the programs built in build-e2e (or $E2E_BUILD), weston, qt6-wayland, Xvfb, xdotool, imagemagick.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
for need in weston:weston /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so:qt6-wayland; do
    [ -e "${need%%:*}" ] || command -v "${need%%:*}" >/dev/null || {
        echo "needs Debian's ${need#*:}" >&2
        exit 2
    }
done
e2e_init wayland

cat >"$RUN/weston.ini" <<'EOF'
[core]
idle-time=0
[shell]
background-color=0xff204060
panel-position=none
locking=false
EOF
start WESTON_PID weston weston --config="$RUN/weston.ini" --backend=x11-backend.so --width=1200 --height=900 \
    --socket=wayland-e2e
wait_for 10 test -S "$XDG_RUNTIME_DIR/wayland-e2e" || { check_fail "weston did not start"; exit 1; }
weston_window() { xwininfo -root -children | awk '/"Weston Compositor/ { print $1; exit }'; }
wait_for 10 sh -c "xwininfo -root -children | grep -q '\"Weston Compositor'" || { check_fail "no weston window"; exit 1; }
WESTON=$(weston_window)
PROGRAM_ENV=(QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-e2e)
# The pointer to the compositor's bottom right corner, a strip that windows_box leaves out.
park() {
    xdotool mousemove 1185 885
    sleep 0.2
    xdotool mousemove 1195 895
    sleep 0.5
}

# compositor_shot NAME: the compositor's output as shots/NAME.png.
compositor_shot() {
    import -window "$WESTON" "$RUN/shots/$1.png"
    log "screenshot shots/$1.png"
}
# windows_box NAME: "WIDTH HEIGHT X Y" of everything in shots/NAME.png that is not the background, the strip of
# the parked pointer left out.
windows_box() {
    convert "$RUN/shots/$1.png" -crop 1150x850+0+0 +repage -fuzz 2% -trim -format '%w %h %X %Y' info: | tr -d '+'
}

# --- tallowmere: the board links panel inside the window ----------------------------------------------------------
park
(cd "$APP" && exec env "${PROGRAM_ENV[@]}" ./tallowmere) >"$RUN/logs/tallowmere.log" 2>&1 &
TALLOWMERE_PID=$!
PIDS+=("$TALLOWMERE_PID")
sleep 4
compositor_shot wayland-1-reminder
read -r w h x y <<<"$(windows_box wayland-1-reminder)"
check "the sign-in reminder is up (a box smaller than the window)" yes "$([ "$w" -gt 200 ] && [ "$w" -lt 500 ] && echo yes || echo "no: ${w}x$h")"
# 取消 (the reminder's Escape) opens the board links.
xdotool windowfocus --sync "$WESTON" key Escape
sleep 3
park
compositor_shot wayland-2-panel-inside
read -r wp hp xp yp <<<"$(windows_box wayland-2-panel-inside)"
log "window with the panel: ${wp}x$hp at $xp,$yp"
# The panel's close button, centred near its foot: 关 闭 lies 96 pixels left of the window's right edge.
xdotool mousemove $((xp + wp - 96)) $((yp + hp - 34)) click 1
sleep 2
park
compositor_shot wayland-3-panel-closed
read -r wc hc xc yc <<<"$(windows_box wayland-3-panel-closed)"
log "window without the panel: ${wc}x$hc at $xc,$yc"
check "the window widened for the panel by a panel's width" yes \
    "$([ $((wp - wc)) -ge 150 ] && [ $((wp - wc)) -le 260 ] && echo yes || echo "no: $wp against $wc")"
check "the window kept its place and height" "$xp $yp $hp" "$xc $yc $hc"
stop "$TALLOWMERE_PID" 5

# --- pennalux: dragged by its strip ---------------------------------------------------------------------------------
(cd "$APP" && exec env "${PROGRAM_ENV[@]}" ./pennalux) >"$RUN/logs/pennalux.log" 2>&1 &
PENNALUX_PID=$!
PIDS+=("$PENNALUX_PID")
sleep 4
park
compositor_shot wayland-4-pennalux
read -r w1 h1 x1 y1 <<<"$(windows_box wayland-4-pennalux)"
log "pennalux at $x1,$y1 (${w1}x$h1)"
# Pressed on the strip (the window's title line, 12 pixels down), moved by (-240, +360) in steps, let go.
xdotool mousemove $((x1 + 30)) $((y1 + 12)) mousedown 1
for i in $(seq 1 20); do
    xdotool mousemove $((x1 + 30 - 12 * i)) $((y1 + 12 + 18 * i))
    sleep 0.05
done
xdotool mouseup 1
sleep 1
park
compositor_shot wayland-5-pennalux-dragged
read -r w2 h2 x2 y2 <<<"$(windows_box wayland-5-pennalux-dragged)"
log "pennalux at $x2,$y2 (${w2}x$h2)"
check "pennalux followed the pointer" "-240 360 ${w1}x$h1" "$((x2 - x1)) $((y2 - y1)) ${w2}x$h2"
stop "$PENNALUX_PID" 5
