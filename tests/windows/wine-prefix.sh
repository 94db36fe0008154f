#!/usr/bin/env bash
# Makes the Wine prefix that the `windows` tests run in, once per build folder:
#   wine-prefix.sh PREFIX
# COM1 of the prefix is the fixed path PREFIX/com1, which a test points at the pseudo-terminal
# of its instrument (ln -sfn /dev/pts/N PREFIX/com1) before it starts a program; COM2 is
# PREFIX/com2, for the tests that serve a port from a Windows program too. (Wine rewrites its
# dosdevices/com1 link whenever the wine server starts, but it keeps the registry's port
# names.) Prints nothing; exit 77 when Wine is not installed.
set -euo pipefail
prefix=$1
wine=$(command -v wine64 || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
[ -n "$wine" ] || exit 77
# The marker names what the prefix has: a prefix made before COM2 gets it added.
ready=$prefix/.torvex-ready-com2
[ -f "$ready" ] && exit 0

mkdir -p "$prefix"
exec 9>"$prefix.lock"
flock 9
[ -f "$ready" ] && exit 0
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's wine server would otherwise take the caller's terminal as its own.
server=$(dirname "$wine")/wineserver
[ -x "$server" ] || server=wineserver
"$wine" wineboot -i </dev/null >"$prefix.log" 2>&1
for port in COM1 COM2; do
    "$wine" reg add 'HKLM\Software\Wine\Ports' /v $port /t REG_SZ /d "$prefix/${port,,}" /f \
        </dev/null >>"$prefix.log" 2>&1
done
"$server" -w
touch "$ready"
