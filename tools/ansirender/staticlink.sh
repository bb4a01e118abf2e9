#!/usr/bin/env bash
# staticlink.sh COMPILER ARGS...: links ansirender as a static PIE. A picture
# a process is mostly the process's start, and the dynamic loader's work
# (mapping libpng, zlib, libtelnet and libc, their relocations and symbol
# look-ups) is half of that start. Each shared library on the link line is
# replaced by its Debian static archive beside it (libpng.so -> libpng.a);
# when one has none, or the static link fails, the link is made as given,
# dynamically, with a note. The program stays position-independent (the
# address space is still laid out at random).
set -u
[ $# -ge 1 ] || { echo "usage: staticlink.sh COMPILER ARGS..." >&2; exit 2; }

static=("$@")
for i in "${!static[@]}"; do
  arg=${static[$i]}
  if [[ $arg == /*.so ]]; then
    if [ ! -f "${arg%.so}.a" ]; then
      echo "staticlink.sh: $arg has no static archive; linking with the shared libraries" >&2
      exec "$@"
    fi
    static[$i]=${arg%.so}.a
  fi
done

# libpng's archive needs libm, which its shared library brought along.
if "${static[@]}" -static-pie -Wl,-z,pack-relative-relocs -lm; then
  exit 0
fi
echo "staticlink.sh: the static link failed; linking with the shared libraries instead" >&2
exec "$@"
