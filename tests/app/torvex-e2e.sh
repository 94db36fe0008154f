#!/usr/bin/env bash
# The real program on an X server, operated from the keyboard through the X server as an
# operator would: it shows its main window at the layout's size, measures from the
# torvex-instrument program on a pseudo-terminal (Enter presses the start button), saves the
# run through File > Save and the save dialog, and ends with exit status 0 on File > Exit.
# Prints the time from start to the window on screen. Run inside with-xvfb.sh.
# The window carries the program's icon for the window manager.
# A third argument is a locale to run the program under (de_DE.UTF-8: the files keep the ".").
set -uo pipefail
torvex=$(realpath "$1")
instrument=$(realpath "$2")
program_locale=${3:-}
command -v xdotool >/dev/null || { echo "xdotool is not installed (scripts/install-deps)"; exit 77; }
source "$(dirname "$0")/e2e-common.sh"
fail() { echo "FAIL: $*"; exit 1; }
# A locale that is not generated would leave the program in C without a word.
if [ -n "$program_locale" ]; then
    locale -a | grep -qix "${program_locale/.UTF-8/.utf8}" ||
        fail "$program_locale is not generated: run scripts/install-deps as root"
fi

"$instrument" --link "$tmp/com1" --fast --values 1.5,2,2.25 >/dev/null &
pids+=($!)
retry 100 test -e "$tmp/com1" || fail "torvex-instrument made no link"

# The save dialog starts in the program's folder, where the test types a bare name.
mkdir "$tmp/work"
start=$(date +%s%N)
(cd "$tmp/work" && export TORVEX_COM1="$tmp/com1" ${program_locale:+LC_ALL=$program_locale} && exec "$torvex") &
pid=$!
pids+=("$pid")
wid=$(timeout 30 xdotool search --sync --onlyvisible --name "$caption" | head -n1)
[ -n "$wid" ] || fail "no window captioned $caption"
echo "start-up to window shown: $((($(date +%s%N) - start) / 1000000)) ms"
size=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = "479x386" ] || fail "window is $size, not 479x386"
# The window carries the program's icon for the window manager (set after its first picture).
has_icon() { xprop -id "$wid" _NET_WM_ICON | grep -aq 'Icon (128 x 128)'; }
retry 50 has_icon || fail "the window has no 128 x 128 icon"
xdotool windowfocus --sync "$wid"

# Enter presses the start button, which has the focus.
xdotool key Return

# File > Save is enabled once the run has data; until then the keys open a menu that Escape
# closes again.
# Qt's own title of the save dialog, in Japanese like every text of the program.
save_dialog() { xdotool search --onlyvisible --name '^名前を付けて保存$' >/dev/null; }
for _ in $(seq 30); do
    xdotool windowfocus --sync "$wid" 2>/dev/null
    xdotool key --clearmodifiers alt+f
    sleep 0.3
    xdotool key s
    retry 10 save_dialog && break
    xdotool key Escape
done
save_dialog || fail "File > Save showed no save dialog"
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 50 run1
xdotool key Return
retry 100 test -s "$tmp/work/run1.std" || fail "no statistics file after the save"

expected_csv=$(printf '\x83\xca\x82\x93 , Value\r\n5000,1.5\r\n10000,2\r\n15000,2.25\r\n' | od -An -tx1)
expected_std=$(printf '\x95\xbd \x8b\xcf \x92\x6c 1.91666666666667\r\n\x95\x57\x8f\x80\x95\xce\x8d\xb7 0.311804782231162\r\n' | od -An -tx1)
[ "$(od -An -tx1 <"$tmp/work/run1.csv")" = "$expected_csv" ] || fail "run1.csv: $(od -c "$tmp/work/run1.csv")"
[ "$(od -An -tx1 <"$tmp/work/run1.std")" = "$expected_std" ] || fail "run1.std: $(od -c "$tmp/work/run1.std")"

# File > Exit: the data is saved, so the program ends without a question.
for _ in $(seq 10); do
    xdotool windowfocus --sync "$wid" 2>/dev/null
    xdotool key --clearmodifiers alt+f
    sleep 0.3
    xdotool key x
    retry 20 bash -c "! kill -0 $pid 2>/dev/null" && break
    xdotool key Escape
done
kill -0 "$pid" 2>/dev/null && fail "File > Exit did not end the program"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
echo "PASS: measured, saved run1.csv and run1.std, ended by File > Exit with status 0"
