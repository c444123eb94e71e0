#!/usr/bin/env python3
"""Draws the wire of a VCD file written by vboard as a PNG: one trace per
signal (SCLK, MOSI, MISO, CE0, CE1), time left to right, with the signal
names. Python's standard library only.

    scripts/vcd-to-png.py wire.vcd wire.png [WIDTH]
"""
import struct
import sys
import zlib

SIGNALS = ["CE0", "SCLK", "MOSI", "MISO", "CE1"]
# 5x7 glyphs of the letters the names use, one string of 7 rows each.
FONT = {
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
}


def read_vcd(path):
    names, initial, changes, now, dump = {}, {}, [], 0, False
    words = open(path).read().split()
    i = 0
    while i < len(words):
        w = words[i]
        if w == "$var":
            names[words[i + 3]] = words[i + 4]
            i += 5
            continue
        if w == "$dumpvars":
            dump = True
        elif w == "$end":
            dump = False
        elif w.startswith("#"):
            now = int(w[1:])
        elif w[0] in "01" and w[1:] in names:
            if dump:
                initial[names[w[1:]]] = w[0] == "1"
            else:
                changes.append((now, names[w[1:]], w[0] == "1"))
        i += 1
    return initial, changes, now


def write_png(path, pixels, width, height):
    raw = b"".join(b"\x00" + bytes(pixels[y * width:(y + 1) * width]) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


def main():
    vcd, out = sys.argv[1], sys.argv[2]
    width = int(sys.argv[3]) if len(sys.argv) > 3 else 960
    initial, changes, end = read_vcd(vcd)
    label, lane, high, margin = 48, 28, 16, 8
    height = margin * 2 + lane * len(SIGNALS)
    pixels = [255] * (width * height)
    span = max(end, 1)

    def x_of(t):
        return label + (width - label - margin) * t // span

    def put(x, y, v=0):
        if 0 <= x < width and 0 <= y < height:
            pixels[y * width + x] = v

    for row, name in enumerate(SIGNALS):
        top = margin + row * lane
        for k, ch in enumerate(name):
            for gy, bits in enumerate(FONT[ch]):
                for gx, b in enumerate(bits):
                    if b == "1":
                        put(4 + k * 6 + gx, top + 4 + gy)
        level, last = initial.get(name, False), 0
        events = [(t, v) for t, n, v in changes if n == name] + [(end, None)]
        for t, v in events:
            y = top + (2 if level else 2 + high)
            for x in range(x_of(last), x_of(t) + 1):
                put(x, y)
            if v is not None and v != level:
                for yy in range(top + 2, top + 3 + high):
                    put(x_of(t), yy)
                level = v
            last = t
    write_png(out, pixels, width, height)


if __name__ == "__main__":
    main()
