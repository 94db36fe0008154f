#!/usr/bin/env bash
# Builds the reply-parser fuzz target with clang's libFuzzer (the main build uses g++) and runs
# it for a bounded time over a copy of the seed corpus.
# Usage: run-fuzz.sh <source dir> <work dir> <seconds> <library>...
set -euo pipefail

src=$1
work=$2
seconds=$3
shift 3

if ! command -v clang++ >/dev/null; then
    echo "clang++ is not installed (scripts/install-deps installs it)" >&2
    exit 77
fi

mkdir -p "$work"
binary=$work/reply_parser_fuzz
inputs=("$src/tests/fuzz/ReplyParser_fuzz.cpp" "$src/measurement/ReceiveLoops.cpp" "$@")
stale=0
[ -x "$binary" ] || stale=1
for f in "${inputs[@]}" "$src/measurement/ReceiveLoops.h" "$src/measurement/MeasurementPort.h"; do
    [ "$f" -nt "$binary" ] && stale=1
done
if [ $stale -eq 1 ]; then
    # The loops are compiled here with coverage; the libraries they call are linked as built.
    clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -I"$src" -o "$binary.tmp" "${inputs[@]}" -lpthread
    mv "$binary.tmp" "$binary"
fi

corpus=$work/corpus
mkdir -p "$corpus"
cp -n "$src"/tests/fuzz/corpus/* "$corpus"/
cd "$work"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus"
