#!/usr/bin/env bash
# Runs a command on a virtual X server of its own. Xvfb picks a free display itself, so tests
# of several builds on one machine never race for a display number. Exit 77 (skipped) when
# Xvfb is not installed. Settings live in a temporary folder.
set -uo pipefail
command -v Xvfb >/dev/null || { echo "Xvfb is not installed (scripts/install-deps)"; exit 77; }
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
for _ in $(seq 200); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$tmp/xvfb.log"; exit 1; }
    sleep 0.05
done
[ -s "$tmp/display" ] || { echo "Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"
export QT_QPA_PLATFORM=xcb
# The programs under test never see the operator's settings file.
export XDG_CONFIG_HOME="$tmp/config"
# The journal of runs of the programs under test stays in the temporary folder too.
export XDG_DATA_HOME="$tmp/data"
# In a sanitizer build the programs' windows meet the system libraries' lasting caches.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/../support" && pwd)/lsan-system-libraries.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
"$@"
