#!/usr/bin/env bash
# Installs the build into a temporary prefix and validates what a desktop and a package
# manager read, then builds the Debian package and checks its control data and contents.
# Usage: install-check.sh <build dir> <application id> <version>
set -euo pipefail
build=$1
id=$2
version=$3

for tool in desktop-file-validate appstreamcli dpkg-deb dpkg-shlibdeps man; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps)"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expected=(
    bin/torvex bin/torvex-run bin/torvex-instrument
    "share/applications/$id.desktop"
    "share/metainfo/$id.metainfo.xml"
    share/icons/hicolor/scalable/apps/torvex.svg
    share/man/man1/torvex.1.gz share/man/man1/torvex-run.1.gz
    share/man/man1/torvex-instrument.1.gz
    share/doc/torvex/copyright share/doc/torvex/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/torvex.png")
done

# The installed tree.
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in "${expected[@]}"; do
    [ -f "$prefix/$f" ] || fail "cmake --install did not install $f"
done
for size in 16 22 24 32 48 64 128 256; do
    file "$prefix/share/icons/hicolor/${size}x${size}/apps/torvex.png" |
        grep -q "PNG image data, $size x $size" || fail "the ${size}x${size} icon is not that size"
done
desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop entry"
grep -qx 'Name\[ja\]=.*' "$prefix/share/applications/$id.desktop" || fail "no Japanese name"
grep -qx 'Exec=torvex' "$prefix/share/applications/$id.desktop" || fail "Exec"
# Docks match the window (its WM_CLASS and its desktop file name) to the entry.
grep -qx 'StartupWMClass=torvex' "$prefix/share/applications/$id.desktop" || fail "StartupWMClass"
[[ $id =~ ^[a-z0-9]+(\.[a-z0-9_]+)+$ ]] || fail "the application id $id is not lowercase reverse-DNS"
grep -q "<id>$id</id>" "$prefix/share/metainfo/$id.metainfo.xml" || fail "AppStream id"
# Pedantic: any remark at all (a placeholder host, an id that is no reverse-DNS name) fails.
appstream=$(appstreamcli validate --pedantic --no-net "$prefix/share/metainfo/$id.metainfo.xml" 2>&1) ||
    fail "AppStream: $appstream"
grep -qE '^[EWIP]:' <<<"$appstream" && fail "AppStream (pedantic): $appstream"
# Validation without the network cannot see a placeholder host.
grep -E 'https?://[^<"]*(example\.(org|com|net)|\.local|\.invalid|localhost)' \
    "$prefix/share/metainfo/$id.metainfo.xml" && fail "the metadata points to a placeholder host"
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/$id.metainfo.xml" ||
    fail "no release entry for $version"
for page in torvex torvex-run torvex-instrument; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l \
        "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
done
[ "$("$prefix/bin/torvex-run" --version)" = "torvex-run $version" ] || fail "torvex-run --version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/torvex" --version)" = \
    "torvex $version" ] || fail "torvex --version without a display"
[ "$("$prefix/bin/torvex-instrument" --version)" = "torvex-instrument $version" ] ||
    fail "torvex-instrument --version"

# The package.
(cd "$build" && cpack -G DEB -B "$tmp/package" >/dev/null)
deb=$(ls "$tmp"/package/torvex_"$version"_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = torvex ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ "$(dpkg-deb -f "$deb" Section)" = science ] || fail "package section"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins \
    qt6-translations-l10n; do
    [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] ||
        fail "Depends lacks $needed: $depends"
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in "${expected[@]}"; do
    grep -qx "./usr/$f" <<<"$contents" || fail "the package lacks /usr/$f"
done
if grep -v -e '^\./usr/bin/' -e '^\./usr/share/' -e '^\./$' -e '^\./usr/$' <<<"$contents"; then
    fail "the package installs outside /usr/bin and /usr/share"
fi

# The licence, the changelog and the maintainer, as a packager and lintian look for them.
doc=$prefix/share/doc/torvex
head -1 "$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
grep -qx 'License: MIT' "$doc/copyright" || fail "the copyright file names no MIT licence"
licence=$(dirname "$0")/../../LICENSE
# The licence text of the top folder, as the copyright file folds it (one space in, "." for an
# empty line).
folded=$(sed -n '/^Permission is hereby granted/,$p' "$licence" | sed -e 's/^$/./' -e 's/^/ /')
grep -qF -- "$folded" "$doc/copyright" || fail "the copyright file lacks the licence text of LICENSE"
[ "$(gzip -dc "$doc/changelog.gz" | head -1)" = "torvex ($version) unstable; urgency=medium" ] ||
    fail "the changelog does not start with version $version"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
homepage=$(dpkg-deb -f "$deb" Homepage)
if grep -E '(example\.(org|com|net)|\.local|\.invalid|localhost)(/|$)' <<<"$homepage"; then
    fail "the package's homepage is a placeholder host"
fi
gzip -dc "$doc/changelog.gz" | grep -qF -- " -- $maintainer  " ||
    fail "the changelog's entry is not signed by the package's maintainer $maintainer"
[[ $maintainer =~ \<[^@\>]+@[^@\>]+\.[a-z]+\>$ ]] || fail "maintainer address: $maintainer"
if command -v lintian >/dev/null; then
    # Errors fail; warnings and remarks are shown for the record.
    lintian --display-level '>=info' --fail-on error "$deb" || fail "lintian reports errors"
else
    echo "lintian is not installed (scripts/install-deps): the package was not checked by it"
fi

echo "package $(basename "$deb"): $(stat -c %s "$deb") bytes"
echo "Depends: $depends"
echo "Maintainer: $maintainer"
