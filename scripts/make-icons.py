#!/usr/bin/env python3
"""Draws the door's icon, a door in the 16 VGA colours, as web/common/favicon.ico
(16, 32 and 48 pixels) and web/common/apple-touch-icon.png (180 pixels), the
files a browser asks every site for. Run again after changing the picture:
scripts/make-icons.py (writes beside this checkout's web/common)."""
import os
import struct
import zlib

PICTURE = """\
................
...FFFFFFFFFF...
...FDDDDDDDDF...
...FDWWWWWWDF...
...FDWWWWWWDF...
...FDDDDDDDDF...
...FDDDDDDDDF...
...FDDDDDDDDF...
...FDDDDDDKDF...
...FDDDDDDKDF...
...FDDDDDDDDF...
...FDDDDDDDDF...
...FDDDDDDDDF...
...FDDDDDDDDF...
..FFFFFFFFFFFF..
................"""
# Transparent, the frame (dark grey), the door (brown), its window (light
# cyan) and its knob (yellow): colours of the VGA palette.
COLOURS = {".": (0, 0, 0, 0), "F": (85, 85, 85, 255), "D": (170, 85, 0, 255),
           "W": (85, 255, 255, 255), "K": (255, 255, 85, 255)}


def png(size, background=None):
    rows = PICTURE.splitlines()
    scale = size // len(rows)
    margin = (size - scale * len(rows)) // 2
    raw = bytearray()
    for y in range(size):
        raw.append(0)  # no filter
        for x in range(size):
            gy, gx = (y - margin) // scale, (x - margin) // scale
            inside = 0 <= gy < len(rows) and 0 <= gx < len(rows) and y >= margin and x >= margin
            c = COLOURS[rows[gy][gx]] if inside else COLOURS["."]
            if background is not None and c[3] == 0:
                c = background
            raw.extend(c)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico(sizes):
    images = [png(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "common")
    with open(os.path.join(here, "favicon.ico"), "wb") as f:
        f.write(ico([16, 32, 48]))
    # A phone's home screen shows no transparency: the door on black.
    with open(os.path.join(here, "apple-touch-icon.png"), "wb") as f:
        f.write(png(180, background=(0, 0, 0, 255)))


if __name__ == "__main__":
    main()
