"""The pixels of a PNG as the browser's screenshots are (8 bits a sample,
RGB or RGBA, not interlaced), for tests that look at what a page showed."""
import struct
import zlib


class Picture:
    def __init__(self, data):
        assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
        at, idat = 8, b""
        while at < len(data):
            length, kind = struct.unpack(">I4s", data[at:at + 8])
            body = data[at + 8:at + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
                assert depth == 8 and colour in (2, 6) and interlace == 0, "a PNG of another kind"
                self.channels = 3 if colour == 2 else 4
            elif kind == b"IDAT":
                idat += body
            at += 12 + length
        self.raw = zlib.decompress(idat)
        self.rows = []

    def row(self, y):
        """Row y's samples; the rows are unfiltered as far as they are asked for."""
        n, stride = self.channels, self.width * self.channels
        while len(self.rows) <= y:
            start = len(self.rows) * (stride + 1)
            kind, row = self.raw[start], bytearray(self.raw[start + 1:start + 1 + stride])
            previous = self.rows[-1] if self.rows else bytes(stride)
            for i in range(stride):
                a = row[i - n] if i >= n else 0
                b = previous[i]
                c = previous[i - n] if i >= n else 0
                if kind == 1:
                    row[i] = (row[i] + a) & 255
                elif kind == 2:
                    row[i] = (row[i] + b) & 255
                elif kind == 3:
                    row[i] = (row[i] + (a + b) // 2) & 255
                elif kind == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            self.rows.append(bytes(row))
        return self.rows[y]

    def pixel(self, x, y):
        at = x * self.channels
        return tuple(self.row(y)[at:at + 3])

    def colours(self, left, top, right, bottom):
        """The colours in the rectangle (device pixels, right and bottom excluded)."""
        return {self.pixel(x, y) for y in range(top, bottom) for x in range(left, right)}
