#!/usr/bin/env bash
# Builds the reply-parser fuzz target with clang's libFuzzer (the main build uses g++) and runs
# it for a bounded time over a copy of the seed corpus.
# Usage: run-fuzz.sh <source dir> <work dir> <seconds> <library>...
set -euo pipefail

src=$1
work=$2
seconds=$3
shift 3

mkdir -p "$work"
binary=$work/reply_parser_fuzz
inputs=("$src/tests/fuzz/ReplyParser_fuzz.cpp" "$src/measurement/ReceiveLoops.cpp" "$@")
stale=0
[ -x "$binary" ] || stale=1
for f in "${inputs[@]}" "$src/measurement/ReceiveLoops.h" "$src/measurement/MeasurementPort.h"; do
    [ "$f" -nt "$binary" ] && stale=1
done
if [ $stale -eq 1 ]; then
    # Any installed clang whose libFuzzer runtime links will do: the plain name first, then
    # the versioned names, newest first.
    probe=$work/probe.cpp
    echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' >"$probe"
    compiler=
    for candidate in clang++ $(compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -t- -k2,2rn -u); do
        if command -v "$candidate" >/dev/null &&
            "$candidate" -fsanitize=fuzzer -o "$work/probe" "$probe" 2>/dev/null; then
            compiler=$candidate
            break
        fi
    done
    rm -f "$probe" "$work/probe"
    if [ -z "$compiler" ]; then
        echo "no clang++ with libFuzzer is installed (scripts/install-deps installs one)" >&2
        exit 77
    fi
    # The loops are compiled here with coverage; the libraries they call are linked as built.
    "$compiler" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -I"$src" -o "$binary.tmp" "${inputs[@]}" -lpthread
    mv "$binary.tmp" "$binary"
fi

corpus=$work/corpus
mkdir -p "$corpus"
cp -n "$src"/tests/fuzz/corpus/* "$corpus"/
cd "$work"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus"
