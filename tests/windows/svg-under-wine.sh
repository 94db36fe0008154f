#!/usr/bin/env bash
# The SVG drawings of the Windows build under Wine against the Linux build's, from the same
# probe (tests/windows/SvgExportProbe.cpp):
# - drawing.svg, shapes and text at fixed places, must be byte for byte the Linux one but for
#   the font's families and where a text's second and later pieces begin (both from the fonts
#   each system has);
# - グラフ.svg, a graph laid out with each system's own fonts, must be well-formed with the
#   same title, description and caption, the same kinds of elements and a trace of as many
#   points. Its file name is Japanese, so the Windows build writes to a Unicode path.
#   svg-under-wine.sh BUILD LINUX_PROBE PREFIX_SCRIPT
# Exit 77 (skipped) without Wine or mingw-w64.
set -euo pipefail
build=$1
linux_probe=$2
prefix_script=$3
windows=$build/windows
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
[ -n "$wine" ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null || exit 77
[ -f "$windows/svg_export_probe.exe" ] || { echo "the Windows build is missing: make windows" >&2; exit 1; }
prefix=$windows/wineprefix
"$prefix_script" "$prefix"

work=$windows/svg-under-wine
rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"
win() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }

QT_QPA_PLATFORM=offscreen "$linux_probe" "$work/linux" </dev/null >"$work/linux.log" 2>&1 ||
    { cat "$work/linux.log" >&2; exit 1; }
qt=$(cat "$windows/qt-prefix")
# A session of its own: the wine server would take a terminal as its own.
WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    WINEPATH="$(win "$qt/bin");Z:\\usr\\lib\\gcc\\x86_64-w64-mingw32\\12-posix;Z:\\usr\\x86_64-w64-mingw32\\lib" \
    QT_PLUGIN_PATH="$(win "$qt/plugins")" QT_QPA_PLATFORM=offscreen \
    setsid "$wine" "$windows/svg_export_probe.exe" "$(win "$work/windows")" </dev/null \
    >"$work/windows.log" 2>&1 || { cat "$work/windows.log" >&2; exit 1; }

placed() { sed -E 's/ font-family="[^"]*"//g; s/(<text xml:space="preserve") x="[^"]*"/\1/g' "$1"; }
if ! diff <(placed "$work/linux/drawing.svg") <(placed "$work/windows/drawing.svg") >"$work/drawing.diff"; then
    echo "drawing.svg differs between the builds:" >&2
    cat "$work/drawing.diff" >&2
    exit 1
fi

python3 - "$work/linux/グラフ.svg" "$work/windows/グラフ.svg" <<'PY'
import sys
import xml.etree.ElementTree as ET

SVG = '{http://www.w3.org/2000/svg}'
CAPTION = 'メモ 試料 <A> & "B"    測定開始 2026/12/16 14:06:37'

def facts(path):
    root = ET.parse(path).getroot()
    texts = ''.join(e.text or '' for e in root.iter(SVG + 'text'))
    points = sum(len(e.get('points').split()) for e in root.iter(SVG + 'polyline'))
    return {
        'size': (root.get('width'), root.get('height'), root.get('viewBox')),
        'title': root.find(SVG + 'title').text,
        'desc': root.find(SVG + 'desc').text,
        'caption first': texts.startswith(CAPTION),
        'kinds': sorted({e.tag for e in root.iter()}),
        'trace points': points,
    }

linux, windows = facts(sys.argv[1]), facts(sys.argv[2])
wrong = [key for key in linux if linux[key] != windows[key]]
if not linux['caption first'] or linux['desc'] != CAPTION or linux['trace points'] != 300:
    wrong.append('the Linux drawing itself')
for key in wrong:
    print(f'グラフ.svg: {key}: Linux {linux.get(key)!r}, Windows {windows.get(key)!r}',
          file=sys.stderr)
sys.exit(1 if wrong else 0)
PY
echo "the Windows build's SVG drawings match the Linux build's"
