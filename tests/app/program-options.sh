#!/usr/bin/env bash
# torvex --help and --version answer on a machine without a display, as scripts and package
# checks call them; a write that fails is no success.
# Usage: program-options.sh <torvex> <version>
set -uo pipefail
torvex=$1
version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

out=$(nodisplay "$torvex" --version 2>&1) || fail "--version exits with status $?: $out"
[ "$out" = "torvex $version" ] || fail "--version printed: $out"
for option in --help -h; do
    out=$(nodisplay "$torvex" "$option" 2>&1) || fail "$option exits with status $?: $out"
    [[ $out == "Usage: torvex "* ]] || fail "$option printed: $out"
    grep -q -- '--version' <<<"$out" || fail "$option does not name --version"
done
if [ -w /dev/full ]; then
    nodisplay "$torvex" --version >/dev/full 2>/dev/null && fail "--version into a full disk exits with 0"
fi
echo "torvex --help and --version: exit 0 without a display"
