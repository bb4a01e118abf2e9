#!/usr/bin/env python3
"""The benchmark's door, run by doorhost --door on a raw line (--line socket):
each key the caller sends is drawn at the screen's top left corner (a
change of one cell); "A" shows the ANSI art of $BENCH_ART as fast as the
line takes it, "P" paced, 2 kB every 2 ms (about 1 MB a second), each then
"ART SHOWN" alone on a cleared screen; "M" plays a short tune (ANSI music,
one 15 ms note). "Q" or the line's end ends it."""
import os
import sys
import time

line = os.environ.get("DOOR_LINE", "")
if not line.startswith("socket:"):
    sys.stderr.write("benchdoor.py: needs DOOR_LINE=socket:N (doorhost --line socket)\n")
    sys.exit(2)
fd = int(line.split(":", 1)[1])


def send(data):
    while data:
        n = os.write(fd, data)
        data = data[n:]


send(b"\x1b[2J\x1b[Hbenchdoor ready")
while True:
    keys = os.read(fd, 1024)
    if not keys:
        break
    for key in keys:
        if key == ord("Q"):
            sys.exit(0)
        if key == ord("M"):
            send(b"\x1b[MT255L64C\x0e")
        elif key in (ord("A"), ord("P")):
            with open(os.environ["BENCH_ART"], "rb") as art:
                data = art.read()
            if key == ord("A"):
                send(data)
            else:
                for at in range(0, len(data), 2048):
                    send(data[at:at + 2048])
                    time.sleep(0.002)
            send(b"\x1b[0m\x1b[2J\x1b[HART SHOWN")
        elif 0x20 < key < 0x7F:
            send(b"\x1b[H" + bytes([key]))
