#!/usr/bin/env bash
# Builds the suite, makes a demo BBS with mkbbs and runs the door on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
demo=${DEMO_DIR:-/tmp/demo-bbs}
rm -rf "$demo"
build/bin/mkbbs "$demo" "$@"
if [ -x build/bin/trivolozenda ]; then
  cd "$demo/node1"
  RA="$demo/ra" exec "$OLDPWD/build/bin/trivolozenda"
fi
