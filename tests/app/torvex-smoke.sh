#!/usr/bin/env bash
# The real program on an X server: it starts, shows its main window at the layout's size, and
# ends cleanly with exit status 0 when the operator chooses File > Exit from the keyboard.
# Prints the time from start to the window on screen. Run inside with-xvfb.sh.
set -uo pipefail
torvex=$1
command -v xdotool >/dev/null || { echo "xdotool is not installed (scripts/install-deps)"; exit 77; }
caption='TORVEX　Sampling Program'

start=$(date +%s%N)
"$torvex" &
pid=$!
trap 'kill "$pid" 2>/dev/null' EXIT
wid=$(timeout 30 xdotool search --sync --onlyvisible --name "$caption" | head -n1)
[ -n "$wid" ] || { echo "FAIL: no window captioned $caption"; exit 1; }
shown=$(date +%s%N)
echo "start-up to window shown: $(((shown - start) / 1000000)) ms"

size=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = "479x386" ] || { echo "FAIL: window is $size, not 479x386"; exit 1; }

# Alt+F opens the file menu, X chooses Exit; the keys are sent again if the menu was not up yet.
for _ in $(seq 10); do
    xdotool windowfocus --sync "$wid" 2>/dev/null
    xdotool key --clearmodifiers alt+f
    sleep 0.3
    xdotool key x
    for _ in $(seq 20); do
        kill -0 "$pid" 2>/dev/null || break 2
        sleep 0.1
    done
    xdotool key Escape
done
if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: File > Exit did not end the program"
    exit 1
fi
wait "$pid"
status=$?
trap - EXIT
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; exit 1; }
echo "PASS: window shown and closed by File > Exit, exit status 0"
