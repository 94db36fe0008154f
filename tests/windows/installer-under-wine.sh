#!/usr/bin/env bash
# The installer and the zip of scripts/package-windows under Wine: the installer, run silently
# in a Wine prefix of its own, puts the programs, Qt's DLLs, the platform plugin, the Japanese
# translation, the help and the icon in place, with the Start-menu entry; the programs run from
# the installed folder and from the unpacked zip with nothing but their own DLLs.
#   installer-under-wine.sh BUILD
# Exit 77 (skipped) without Wine or without the packages (no mingw-w64 or NSIS).
set -euo pipefail
windows=$1/windows
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
[ -n "$wine" ] || exit 77
setup=$(ls "$windows"/torvex-*-windows-x64-setup.exe 2>/dev/null | head -1 || true)
zip=$(ls "$windows"/torvex-*-windows-x64.zip 2>/dev/null | head -1 || true)
[ -n "$setup" ] && [ -n "$zip" ] || exit 77
work=$windows/installer-under-wine
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$wine" wineboot -i </dev/null >"$work/wineboot.log" 2>&1
"$wine" "$setup" /S </dev/null >"$work/setup.log" 2>&1
"$(dirname "$wine")/wineserver" -w
installed="$WINEPREFIX/drive_c/Program Files/TORVEX"
for file in torvex.exe torvex-run.exe torvex-instrument.exe torvex.ico Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll qt.conf \
    plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll \
    translations/qtbase_ja.qm help/index.html uninstall.exe; do
    [ -f "$installed/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
[ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TORVEX サンプリングプログラム.lnk" ] ||
    { echo "no Start-menu entry" >&2; exit 1; }
# No WINEPATH: the installed folder holds every DLL the programs need.
[ "$("$wine" "$installed/torvex-run.exe" --version </dev/null | tr -d '\r')" = "torvex-run $(
    sed -n 's/^project(torvex VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")" ]
# The simulated instrument needs no DLL of its own either, and refuses to start without a port.
[ "$("$wine" "$installed/torvex-instrument.exe" --version </dev/null | tr -d '\r')" = \
    "torvex-instrument $(sed -n 's/^project(torvex VERSION \([0-9.]*\).*/\1/p' \
        "$(dirname "$0")/../../CMakeLists.txt")" ]
status=0
"$wine" "$installed/torvex-instrument.exe" </dev/null >/dev/null 2>"$work/instrument.err" ||
    status=$?
[ "$status" -eq 2 ] && grep -q -- '--port is needed' "$work/instrument.err" ||
    { echo "torvex-instrument.exe without --port: status $status" >&2; exit 1; }
mkdir -p "$work/zip"
(cd "$work/zip" && unzip -q "$zip")
"$wine" "$work"/zip/*/torvex-run.exe --dry-run --interval 5 --count 3 </dev/null | tr -d '\r' |
    grep -qx 'command: @C,1,,,,5,3,'
"$wine" "$work"/zip/*/torvex-instrument.exe --help </dev/null | tr -d '\r' |
    grep -- '--port COMn' >/dev/null
# The uninstaller takes everything away again.
"$wine" "$installed/uninstall.exe" /S _?="$(echo "Z:$installed" | sed 's#/#\\#g')" </dev/null \
    >"$work/uninstall.log" 2>&1
"$(dirname "$wine")/wineserver" -w
[ ! -e "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TORVEX サンプリングプログラム.lnk" ] ||
    { echo "the uninstaller left the Start-menu entry" >&2; exit 1; }
"$(dirname "$wine")/wineserver" -k || true
echo "installed, run and uninstalled: $setup; unpacked and run: $zip"
