#!/usr/bin/env bash
# The window (torvex.exe) under Wine on a virtual X server: started with settings that save
# each run by themselves, F5 starts a run against the simulated instrument on COM1 (the Linux
# torvex-instrument on a pseudo-terminal that the Wine prefix maps to COM1), and the files it
# saves must be byte for byte those of the Linux torvex-run for the same reply. A picture of
# the Wine desktop after the run goes to BUILD/windows/window-under-wine.png.
#   window-under-wine.sh BUILD SHIM PREFIX_SCRIPT
# Exit 77 (skipped) without Wine, mingw-w64 or Xvfb.
set -euo pipefail
build=$1
shim=$2
prefix_script=$3
windows=$build/windows
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
[ -n "$wine" ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v xvfb-run >/dev/null &&
    command -v xdotool >/dev/null || exit 77
[ -f "$windows/torvex.exe" ] || { echo "the Windows build is missing: make windows" >&2; exit 1; }
prefix=$windows/wineprefix
"$prefix_script" "$prefix"

work=$windows/window-under-wine
rm -rf "$work"
mkdir -p "$work/config/torvex" "$work/data" "$work/auto" "$work/linux"
win() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
# Ten values a run (count box 1 × 10) at an interval of 1 (10 ms); each run saved as run.csv.
cat >"$work/config/torvex/torvex.conf" <<CONF
[MainWindow]
Interval=1
Count=1

[AutoSave]
Enabled=true
Folder=$(win "$work/auto" | sed 's/\\/\//g')
Pattern=run
CONF
values=1001,1002.5,1003,999,1234,2047,0,17,1500,1600

instrument=$build/instrument/torvex-instrument
"$instrument" --link "$prefix/com1" --fast --values "$values" >"$work/instrument.log" 2>&1 &
instrument_pid=$!
trap 'kill $instrument_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$prefix/com1" ] && break; sleep 0.1; done

qt=$(cat "$windows/qt-prefix")
cat >"$work/session.sh" <<SESSION
#!/usr/bin/env bash
set -u
export WINEPREFIX='$prefix' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
export WINEPATH='$(win "$qt/bin");Z:\\usr\\lib\\gcc\\x86_64-w64-mingw32\\12-posix;Z:\\usr\\x86_64-w64-mingw32\\lib'
export QT_PLUGIN_PATH='$(win "$qt/plugins")'
export XDG_CONFIG_HOME='$(win "$work/config")' XDG_DATA_HOME='$(win "$work/data")'
export LD_PRELOAD='$shim'
# A wine server that an earlier test left running serves this prefix with that test's
# surroundings, without this session's display: the window gets a server of its own.
'$(dirname "$wine")/wineserver' -k 2>/dev/null || true
'$(dirname "$wine")/wineserver' -w 2>/dev/null || true
'$wine' '$windows/torvex.exe' >'$work/torvex.log' 2>&1 &
# The first window of a new prefix waits for Wine to take stock of the fonts, which on a busy
# machine took over a minute; a program that shows no window in two minutes is started again.
for attempt in 1 2; do
    for _ in \$(seq 240); do xdotool search --onlyvisible --name TORVEX >/dev/null 2>&1 && break 2; sleep 0.5; done
    echo "no window after attempt \$attempt" >>'$work/torvex.log'
    '$(dirname "$wine")/wineserver' -k || true
    sleep 1
    '$wine' '$windows/torvex.exe' >>'$work/torvex.log' 2>&1 &
done
window=\$(xdotool search --onlyvisible --name TORVEX | head -1)
# F5 again while no run has begun: a key that reaches the window before it takes keys is lost.
for _ in \$(seq 6); do
    sleep 2
    xdotool windowactivate --sync "\$window" 2>/dev/null || xdotool windowfocus "\$window"
    xdotool key --window "\$window" F5
    for _ in \$(seq 40); do
        [ -n "\$(ls '$work/data/torvex/runs' 2>/dev/null)" ] && break 2
        sleep 0.5
    done
done
for _ in \$(seq 120); do [ -s '$work/auto/run.std' ] && break; sleep 0.5; done
sleep 1
'$wine' '$windows/screen_grab.exe' '$(win "$windows/window-under-wine.png")'
xdotool key --window "\$window" ctrl+q
sleep 2
'$(dirname "$wine")/wineserver' -k || true
SESSION
chmod +x "$work/session.sh"
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96 -nolisten tcp" "$work/session.sh"
kill $instrument_pid 2>/dev/null || true
wait $instrument_pid 2>/dev/null || true
trap - EXIT

[ -s "$work/auto/run.csv" ] && [ -s "$work/auto/run.std" ] ||
    { echo "the window saved no files:" >&2; ls -la "$work/auto" >&2; cat "$work/torvex.log" >&2; exit 1; }

# The Linux torvex-run on the same reply.
"$instrument" --link "$work/linux/tty" --fast --values "$values" >/dev/null 2>&1 &
instrument_pid=$!
for _ in $(seq 50); do [ -e "$work/linux/tty" ] && break; sleep 0.1; done
LC_ALL=C.UTF-8 "$build/cli/torvex-run" --port "$work/linux/tty" --no-journal --interval 1 \
    --count 1 --out "$work/linux/run.csv" >"$work/linux/out.txt" 2>&1 || true
kill $instrument_pid
wait $instrument_pid 2>/dev/null || true
cmp "$work/auto/run.csv" "$work/linux/run.csv"
cmp "$work/auto/run.std" "$work/linux/run.std"
[ -s "$windows/window-under-wine.png" ]
echo "the window's files are the Linux ones; picture: $windows/window-under-wine.png"
