#!/usr/bin/env bash
# The real program under a window manager (openbox) on virtual screens of 1280 x 1024 and
# 1024 x 768: the main window's outer frame has the layout's size 479 x 386 at 276, 106, and
# the graph window (Ctrl+G) opens where it covers none of the main window, inside the screen.
# Usage: window-manager-e2e.sh <torvex>
set -uo pipefail
torvex=$(realpath "$1")
for tool in Xvfb openbox xdotool xwininfo xprop; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps)"; exit 77; }
done
source "$(dirname "$0")/e2e-common.sh"
fail() { echo "FAIL ($screen): $*"; exit 1; }
# Outer frame of a window as "x y width height": the window and its frame extents.
frame_of() {
    local id=$1 x y w h extents left right top bottom
    read -r x y w h < <(xwininfo -id "$id" | awk '/Absolute upper-left X:/ {x=$4}
        /Absolute upper-left Y:/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
    extents=$(xprop -id "$id" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ' ')
    [ -n "$extents" ] || return 1
    IFS=, read -r left right top bottom <<<"$extents"
    echo "$((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))"
}

for screen in 1280x1024 1024x768; do
    Xvfb -displayfd 3 -screen 0 "${screen}x24" -dpi 96 -nolisten tcp 3>"$tmp/display" \
        2>"$tmp/xvfb.log" &
    xvfb=$!
    pids+=("$xvfb")
    retry 100 test -s "$tmp/display" || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$tmp/display")" QT_QPA_PLATFORM=xcb
    openbox >"$tmp/openbox.log" 2>&1 &
    wm=$!
    pids+=("$wm")
    retry 150 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window' ||
        fail "openbox did not start"
    sleep 1 # as on a desktop, where the window manager has long been running

    # A first start on this desktop: no window places remembered from another run.
    XDG_CONFIG_HOME="$tmp/config-$screen" "$torvex" &
    app=$!
    pids+=("$app")
    wid=$(timeout 30 xdotool search --sync --onlyvisible --name "$caption" | head -n1)
    [ -n "$wid" ] || fail "no window captioned $caption"
    retry 150 frame_of "$wid" >/dev/null || fail "openbox gave no frame extents"
    sleep 0.5
    read -r mx my mw mh < <(frame_of "$wid")
    [ "$mw $mh" = "479 386" ] || fail "outer frame is ${mw}x${mh}, not 479x386"
    [ "$mx $my" = "276 106" ] || fail "outer frame is at $mx,$my, not 276,106"

    # The key goes again until the window has the focus to take it.
    gid=
    for _ in $(seq 20); do
        xdotool windowfocus --sync "$wid" 2>/dev/null
        xdotool key ctrl+g
        sleep 0.3
        gid=$(xdotool search --onlyvisible --name '^グラフ$' 2>/dev/null | head -n1)
        [ -n "$gid" ] && break
    done
    [ -n "$gid" ] || fail "Ctrl+G showed no graph window"
    sleep 0.5
    read -r gx gy gw gh < <(frame_of "$gid") || fail "no frame for the graph window"
    sw=${screen%x*}
    sh=${screen#*x}
    if [ $((gx + gw)) -gt "$mx" ] && [ "$gx" -lt $((mx + mw)) ] &&
        [ $((gy + gh)) -gt "$my" ] && [ "$gy" -lt $((my + mh)) ]; then
        fail "the graph ($gx,$gy ${gw}x$gh) covers the main window ($mx,$my ${mw}x$mh)"
    fi
    [ "$gx" -ge 0 ] && [ "$gy" -ge 0 ] && [ $((gx + gw)) -le "$sw" ] && [ $((gy + gh)) -le "$sh" ] ||
        fail "the graph ($gx,$gy ${gw}x$gh) leaves the screen"
    echo "$screen: main window $mx,$my ${mw}x$mh; graph $gx,$gy ${gw}x$gh"

    kill "$app" "$wm" "$xvfb" 2>/dev/null
    wait "$app" "$wm" "$xvfb" 2>/dev/null
    pids=()
    rm -f "$tmp/display"
done
