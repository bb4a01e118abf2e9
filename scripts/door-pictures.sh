#!/usr/bin/env bash
# door-pictures.sh BUILD_DIR OUT_DIR: pictures of the door's two fact pages
# and of the sysop's console, made by the project's own programs: mkbbs
# makes a demo BBS, the door runs on it headless with its screen dumped at
# each key wait and its local keys from a FIFO, and ansirender --png draws
# the dumps (OUT_DIR/door-page1.png, door-page2.png, and door-sysop.png: the
# second page as the sysop sees it after F9, the status bar showing the
# sysop's keys; 9-dot cells as a VGA shows them).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: door-pictures.sh BUILD_DIR OUT_DIR" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)/bin
mkdir -p -- "$2"
out=$(cd "$2" && pwd)
for program in mkbbs trivolozenda ansirender; do
  [ -x "$bin/$program" ] || { echo "door-pictures.sh: $bin/$program is not built" >&2; exit 2; }
done

work=$(mktemp -d)
door=""
cleanup() {
  [ -n "$door" ] && kill "$door" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf -- "$work"
}
trap cleanup EXIT

"$bin/mkbbs" "$work/bbs" --users 200 --seed 7 --today 2026-12-24 >/dev/null
mkfifo "$work/keys"
exec 3<>"$work/keys"   # held open, so the door never sees the keyboard's end
dump=$work/screen.txt

# Waits (at most 20 s) until the dump shows TEXT; the door writes it each
# time it starts to wait for a key.
wait_for() {
  for _ in $(seq 200); do
    if [ -f "$dump" ] && grep -q -- "$1" "$dump"; then return 0; fi
    sleep 0.1
  done
  echo "door-pictures.sh: the door's screen never showed \"$1\"" >&2
  [ -f "$dump" ] && head -n 25 "$dump" >&2
  exit 1
}

(
  set -a
  # shellcheck source=/dev/null
  . "$work/bbs/bbs.env"
  set +a
  cd "$work/bbs/node1"
  DOOR_SCREEN=headless DOOR_SCREEN_DUMP=$dump DOOR_KEYS=$work/keys exec "$bin/trivolozenda" >/dev/null 2>&1
) &
door=$!

draw() { "$bin/ansirender" --png "$out/$1" --nine --from-dump "$2"; }

wait_for "press SPACE for the next page"
cp "$dump" "$work/page1.txt"
printf ' ' >&3
wait_for "press SPACE to return to the BBS"
cp "$dump" "$work/page2.txt"
# F9 (a PC extended key: 0, then scan code 43h): the status bar's page of
# the sysop's keys.
printf '\0\103' >&3
wait_for "ALT: (C)hat"
cp "$dump" "$work/sysop.txt"
printf ' ' >&3
# The closing banner, and the door ends by itself.
for _ in $(seq 100); do kill -0 "$door" 2>/dev/null || break; sleep 0.1; done
draw door-page1.png "$work/page1.txt"
draw door-page2.png "$work/page2.txt"
draw door-sysop.png "$work/sysop.txt"
echo "door-pictures.sh: $out/door-page1.png, $out/door-page2.png and $out/door-sysop.png"
