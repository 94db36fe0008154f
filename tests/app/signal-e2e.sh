#!/usr/bin/env bash
# The real program ended by signals as a session ends, on an X server, against the
# torvex-instrument program on a line paced at 9600 bit/s: SIGTERM during a run sends the break,
# keeps the values in the journal and exits with 143 asking nothing; the next start offers the
# run back, and SIGHUP while that question is shown exits with 129 without answering it, so the
# run is offered again at the start after. Run inside with-xvfb.sh.
set -uo pipefail
torvex=$(realpath "$1")
instrument=$(realpath "$2")
command -v xdotool >/dev/null || { echo "xdotool is not installed (scripts/install-deps)"; exit 77; }
source "$(dirname "$0")/e2e-common.sh"
fail() { echo "FAIL: $*"; echo "instrument log:"; cat "$tmp/instrument.log"; exit 1; }
runs="$XDG_DATA_HOME/torvex/runs"

"$instrument" --link "$tmp/com1" --line-rate 9600 --verbose >/dev/null 2>"$tmp/instrument.log" &
pids+=($!)
retry 100 test -e "$tmp/com1" || fail "torvex-instrument made no link"

# Starts the window and waits for it; $pid and $wid name it.
start() {
    TORVEX_COM1="$tmp/com1" "$torvex" &
    pid=$!
    pids+=("$pid")
    wid=$(timeout 30 xdotool search --sync --onlyvisible --name "$caption" | head -n1)
    [ -n "$wid" ] || fail "no window captioned $caption"
}
# Sends signal $1 and checks that the program ends by itself with status $2.
end_by() {
    kill -"$1" "$pid"
    retry 100 bash -c "! kill -0 $pid 2>/dev/null" || fail "SIG$1 did not end the program"
    wait "$pid"
    local status=$?
    [ "$status" -eq "$2" ] || fail "exit status $status after SIG$1, not $2"
}
journal() { ls "$runs"/*.run 2>/dev/null | head -n1; }
values() { grep -c '^v ' "$(journal)" 2>/dev/null; }
offered() { xdotool search --onlyvisible --name '^復元確認$' >/dev/null; }

start
xdotool windowfocus --sync "$wid"
xdotool key Return # the start button has the focus: 100 values, one each 50 ms
retry 100 bash -c "[ \"\$(grep -c '^v ' \"\$(ls $runs/*.run 2>/dev/null | head -n1)\" 2>/dev/null)\" -ge 20 ]" ||
    fail "no values journaled"
end_by TERM 143
file=$(journal)
grep -qF 'received "B\r"' "$tmp/instrument.log" || fail "the instrument got no break"
grep -qx 'end stopped' "$file" || fail "the journal has no end: $(cat "$file")"
grep -qx 'closed' "$file" && fail "the journal says the program ended normally"
kept=$(values)
[ "$kept" -ge 20 ] && [ "$kept" -lt 100 ] || fail "$kept values journaled"

start
retry 100 offered || fail "the next start did not offer the run back"
end_by HUP 129
grep -qx 'closed' "$file" && fail "the question was answered by the signal"

start
retry 100 offered || fail "the run was not offered again"
end_by TERM 143
[ "$(values)" -eq "$kept" ] || fail "the journal changed"
echo "PASS: SIGTERM mid-run: break sent, $kept values journaled, status 143; offered back twice"
