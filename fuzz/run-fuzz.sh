#!/bin/sh
# run-fuzz.sh BUILD_DIR [SECONDS]: runs every fuzz target built in
# BUILD_DIR/bin (fuzz_<name>, from fuzz/<name>/) side by side for at most
# SECONDS (default 60), each from its seeds in fuzz/<name>/seeds/. Exits
# non-zero when a fuzzer finds a crash, a hang or a leak; the input that
# caused it is left in BUILD_DIR as fuzz-<name>-*, the log as fuzz-<name>.log.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: run-fuzz.sh BUILD_DIR [SECONDS]" >&2
    exit 2
fi
build=$1
seconds=${2:-60}
case $seconds in
    ''|*[!0-9]*) echo "run-fuzz.sh: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
found=0
for fuzzer in "$build"/bin/fuzz_*; do
    [ -x "$fuzzer" ] && found=1
done
if [ "$found" -eq 0 ]; then
    echo "run-fuzz.sh: no fuzz target is built in $build/bin; configure with" >&2
    echo "  cmake -S . -B $build -DBUILD_FUZZERS=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang" >&2
    exit 2
fi

# The limits are far from what a healthy input needs, so that a report is a
# fault, not a slow or busy machine. -timeout: the slowest inputs seen take
# 0.2 s (from ten-minute runs' corpora) to 0.7 s (the heaviest input the
# interpreter's repetition credit allows) with the sanitizers, six targets
# running side by side; 10 s leaves room for a slower machine with fewer
# cores than targets. -rss_limit_mb: a target peaks at 460 MB in ten
# minutes. -max_len: where a long input would be slow, the targets cut it
# shorter themselves (the interpreter 512 bytes, the picture 256, prompt
# keys 2048).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

pids=""
for fuzzer in "$build"/bin/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=${fuzzer##*/fuzz_}
    corpus=$work/$name
    mkdir -p "$corpus"
    if [ -d "$here/$name/seeds" ]; then cp "$here/$name/seeds/"* "$corpus/" 2>/dev/null || true; fi
    (
        status=0
        "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
            -artifact_prefix="$build/fuzz-$name-" -print_final_stats=1 "$corpus" \
            >"$build/fuzz-$name.log" 2>&1 || status=$?
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$name.log" | tail -n 1)
        cov=$(grep -o 'cov: [0-9]*' "$build/fuzz-$name.log" | tail -n 1 | sed 's/cov: //')
        if [ "$status" -eq 0 ]; then
            echo "fuzz $name: ${runs:-?} runs, coverage ${cov:-?}, no crash"
        else
            echo "fuzz $name: FAILED (exit $status) after ${runs:-?} runs; see $build/fuzz-$name.log and $build/fuzz-$name-*"
        fi
        exit "$status"
    ) &
    pids="$pids $!"
done

status=0
for pid in $pids; do
    wait "$pid" || status=1
done
exit "$status"
