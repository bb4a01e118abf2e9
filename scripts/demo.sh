#!/usr/bin/env bash
# demo.sh [MKBBS-OPTIONS...]: builds the door and mkbbs, makes a demo BBS and
# runs the door on it in this terminal. See --help.
set -euo pipefail

usage() {
  cat <<'TEXT'
Usage: scripts/demo.sh [MKBBS-OPTIONS...]
Builds the door (trivolozenda) and mkbbs only, makes a demo BBS with mkbbs and runs
the door on it in this terminal, as the BBS would for a caller at the local keyboard.

The demo BBS is made in $DEMO_DIR, by default build/demo-bbs in this checkout (yours
alone). A demo BBS that demo.sh made before (it leaves the marker file
.made-by-demo.sh in it) is removed first; any other directory there is left alone and
the script stops. Options are passed to mkbbs (build/bin/mkbbs --help), for example
--users 500, --avatar, --minutes 5, --seed 7.

JOBS=N sets the number of build jobs (default: every core).

In the door: the space bar turns the pages; F1-F10 switch the status bar's pages,
cursor up/down give or take a minute. Afterwards try the tools on the same BBS:
  set -a; . build/demo-bbs/bbs.env; set +a
  build/bin/kalimore "$RA"          (then see KALIMORE.TXT)
TEXT
}

for arg in "$@"; do
  case $arg in
    --help|-h|'/?') usage; exit 0 ;;
  esac
done
jobs=${JOBS:-$(nproc)}
case $jobs in
  ''|*[!0-9]*|0*) echo "demo.sh: JOBS takes a number of jobs from 1 up, not '$jobs'" >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
scripts/install-deps.sh --build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only the programs the demo runs: no tests, no benchmarks.
cmake --build build -j "$jobs" --target trivolozenda mkbbs

demo=${DEMO_DIR:-$PWD/build/demo-bbs}
marker=$demo/.made-by-demo.sh
if [ -e "$demo" ] || [ -L "$demo" ]; then
  if [ -d "$demo" ] && [ ! -L "$demo" ] && [ -f "$marker" ]; then
    rm -rf -- "$demo"
  else
    echo "demo.sh: $demo is there and was not made by demo.sh; it is left alone." >&2
    echo "Remove it yourself, or choose another directory with DEMO_DIR=..." >&2
    exit 1
  fi
fi
mkdir -p -- "$demo"
touch -- "$marker"
# The directory is new and holds only the marker: --force lets mkbbs write beside it.
build/bin/mkbbs --force "$demo" "$@"

set -a
# shellcheck source=/dev/null
. "$demo/bbs.env"
set +a
case " $* " in
  *" --baud "*) export DOOR_LINE=stdio ;;
esac
door=$PWD/build/bin/trivolozenda
cd "$demo/node1"
exec "$door"
