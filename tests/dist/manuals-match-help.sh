#!/usr/bin/env bash
# Fails when a program's --help names an option or an exit status that its manual page does not,
# so that the manuals cannot fall behind the programs. The programs run without a display.
# Usage: manuals-match-help.sh PROGRAM MANPAGE [PROGRAM MANPAGE]...
set -euo pipefail

failures=0
# grep -o that finds nothing is no error here.
matches() { grep -oE -- "$@" || true; }

while [ $# -ge 2 ]; do
    program=$1
    page=$2
    shift 2
    name=$(basename "$program")
    help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help) || {
        echo "FAIL: $name --help exits with status $?" >&2
        failures=$((failures + 1))
        continue
    }
    # The page as a reader sees it: roff's escaped hyphens and font changes undone.
    text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(em/--/g' "$page")
    status_section=$(awk '/^\.SH /{on = ($0 ~ /EXIT STATUS/)} on' <<<"$text")

    # Every long option and every short option at the start of an option column.
    options=$( (matches '(^|[^A-Za-z0-9-])--[a-z0-9][a-z0-9-]*' <<<"$help" | sed -E 's/^[^-]*//'
        matches '^ +-[A-Za-z0-9]\b' <<<"$help" | tr -d ' ') | sort -u)
    for option in $options; do
        if ! grep -qE -- "(^|[^A-Za-z0-9-])${option}([^A-Za-z0-9-]|\$)" <<<"$text"; then
            echo "FAIL: $name --help names option $option, which $(basename "$page") does not" >&2
            failures=$((failures + 1))
        fi
    done

    # Exit statuses: the text after "Exit status:", as a table ("  4  the connection ...") or
    # as a sentence ("0 after SIGINT, 1 when ..., 2 for ...").
    block=$(awk 'tolower($0) ~ /^exit status:/{on = 1} on' <<<"$help")
    if [ -z "$block" ]; then
        echo "FAIL: $name --help says nothing of its exit status" >&2
        failures=$((failures + 1))
        continue
    fi
    statuses=$( (matches '^ +[0-9]+ +[A-Za-z(]' <<<"$block"
        matches '(:|,|;) *[0-9]+ +[A-Za-z(]' <<<"$block") | matches '[0-9]+' | sort -un)
    if [ -z "$statuses" ]; then
        echo "FAIL: no exit status found in the exit status part of $name --help" >&2
        failures=$((failures + 1))
    fi
    for status in $statuses; do
        if ! grep -qE "(^|[^0-9.+-])${status}([^0-9]|\$)" <<<"$status_section"; then
            echo "FAIL: $name --help names exit status $status, which the EXIT STATUS" \
                "section of $(basename "$page") does not" >&2
            failures=$((failures + 1))
        fi
    done
    echo "$name: options $(echo $options), exit statuses $(echo $statuses)"
done
[ "$failures" -eq 0 ]
