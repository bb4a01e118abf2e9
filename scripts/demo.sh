#!/usr/bin/env bash
# demo.sh [MKBBS-OPTIONS...]: builds the suite's programs, makes a demo BBS
# and runs the door on it in this terminal, then tells what to try next.
# See --help.
set -euo pipefail

usage() {
  cat <<'TEXT'
Usage: scripts/demo.sh [MKBBS-OPTIONS...]
Builds the suite's ten programs into build/bin (no tests, no benchmarks), makes a demo
BBS with mkbbs and runs the door (trivolozenda) on it in this terminal, as the BBS
would for a caller at the local keyboard. When the call ends it prints what to try
next: the tools on the demo BBS, and doorhost for calls over telnet, SSH and the web.

The demo BBS is made in $DEMO_DIR, by default build/demo-bbs in this checkout (yours
alone). A demo BBS that demo.sh made before (it leaves the marker file
.made-by-demo.sh in it) is removed first, all but its SSH host key
(ssh_host_ed25519_key, made by doorhost --ssh), which the new one keeps: ssh callers'
known_hosts stay right. Any other directory there is left alone and the
script stops. Options are passed to mkbbs (build/bin/mkbbs --help), for example
--users 500, --avatar, --minutes 5, --seed 7.

JOBS=N sets the number of build jobs (default: every core).

In the door: the space bar turns the pages; F1-F10 switch the status bar's pages,
cursor up/down give or take a minute. Afterwards try the tools on the same BBS:
  set -a; . build/demo-bbs/bbs.env; set +a
  build/bin/kalimore "$RA"          (then see KALIMORE.TXT)
TEXT
}

# What to try after the call, with the demo BBS's own paths.
next_steps() {
  local d b
  d=$(printf %q "$1") b=$(printf %q "$2")
  cat <<TEXT

The call has ended. Next, on the same demo BBS, in a shell:
  The tools: the settings first, then a report of the subscriptions (KALIMORE.TXT,
  written here), a text file as the door shows it, the subscriptions of levels up to 20:
    set -a; . $d/bbs.env; set +a
    $b/kalimore "\$RA" && less KALIMORE.TXT
    $b/ansirender "\$RA/txt/WELCOME.ANS"
    $b/prolven "\$RA" 12/31/27 20
  Calls over the network (Ctrl-C ends doorhost):
    $b/doorhost $d --port 2323 --ssh 2222 --web 8080
  then, in another terminal, telnet localhost 2323 or ssh -p 2222 bbs@127.0.0.1, or
  http://127.0.0.1:8080/ in a browser; the sysop's console of node 1's call:
    $b/doorwatch --host 2323 1
  Each program's --help and man page (man/NAME.1) tell more, and the README.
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
# Every program a hint names: no tests, no benchmarks.
cmake --build build -j "$jobs" --target trivolozenda mkbbs kalimore prolven zephroda dorquell tambrix \
  ansirender doorwatch doorhost

demo=${DEMO_DIR:-$PWD/build/demo-bbs}
marker=$demo/.made-by-demo.sh
if [ -e "$demo" ] || [ -L "$demo" ]; then
  if [ -d "$demo" ] && [ ! -L "$demo" ] && [ -f "$marker" ]; then
    # All but the SSH host key, which outlives the remake as it is.
    find "$demo" -mindepth 1 -maxdepth 1 ! -name ssh_host_ed25519_key -exec rm -rf -- {} +
  else
    echo "demo.sh: $demo is there and was not made by demo.sh; it is left alone." >&2
    echo "Remove it yourself, or choose another directory with DEMO_DIR=..." >&2
    exit 1
  fi
fi
mkdir -p -- "$demo"
touch -- "$marker"
# The directory holds only the marker (and a kept key): --force lets mkbbs write beside them.
build/bin/mkbbs --force "$demo" "$@"

set -a
# shellcheck source=/dev/null
. "$demo/bbs.env"
set +a
case " $* " in
  *" --baud "*) export DOOR_LINE=stdio ;;
esac
bin=$PWD/build/bin
cd "$demo/node1"
status=0
"$bin/trivolozenda" || status=$?
next_steps "$demo" "$bin"
exit "$status"
