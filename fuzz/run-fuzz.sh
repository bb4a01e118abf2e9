#!/bin/sh
# run-fuzz.sh BUILD_DIR [SECONDS]: fuzzes the local screen's interpreter for
# at most SECONDS (default 60) from a small seed corpus of ANSI and AVATAR
# samples. Exits non-zero when the fuzzer finds a crash, a hang or a leak;
# the input that caused it is left in BUILD_DIR as fuzz-interpreter-*.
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
fuzzer=$build/bin/fuzz_interpreter
if [ ! -x "$fuzzer" ]; then
    echo "run-fuzz.sh: $fuzzer is not built; configure with" >&2
    echo "  cmake -S . -B $build -DBUILD_FUZZERS=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang" >&2
    exit 2
fi

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT INT TERM

# Seeds: the first byte of each picks the window and the settings.
printf '\000\033[2J\033[1;33;44mHello\033[0m\r\n\033[7m\033[31mrev\033[27m\033[5;10H\033[K\033[s\033[u' >"$corpus/ansi"
printf '\000\033[10;20H\033[5A\033[255D\033[3C\033[2B\033[1L\033[2M\033[J\033[1J\033[2K\033[=1h\033[=3h' >"$corpus/moves"
printf '\000\026\001\036av\026\002\026\003\026\004\026\005\026\006\026\007\026\010\005\012\031*\005' >"$corpus/avatar"
printf '\000\026\031\002ab\003\026\031\005\026\031\001x\003\002\026\015\037#\002\003' >"$corpus/patterns"
printf '\000\033[MT120L8CDE.F#G-P4N34O9<>MSMLMN\016\007\t\b\f' >"$corpus/music"
printf '\021\033["a;b"p\033[?7h\033[0;0;0;0;0;0;0;0;0;31;32m\033[65567m\033x' >"$corpus/odd"

status=0
"$fuzzer" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=513 \
    -artifact_prefix="$build/fuzz-interpreter-" -print_final_stats=1 "$corpus" || status=$?
if [ "$status" -ne 0 ]; then
    echo "run-fuzz.sh: the interpreter fuzzer failed (exit $status); see $build/fuzz-interpreter-*" >&2
fi
exit "$status"
