#!/usr/bin/env bash
# checkout-files.sh DIR: copies this checkout's own files into DIR, as a
# clean checkout of the work tree would hold them: the tracked and the new
# files, not what git ignores (without git: everything but .git and the
# build directories).
set -euo pipefail
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: checkout-files.sh DIR (an existing directory)" >&2
  exit 2
fi
dest=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # A tracked file deleted in the work tree is left out.
  git ls-files -z --cached --others --exclude-standard |
    tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$dest"
else
  tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$dest"
fi
