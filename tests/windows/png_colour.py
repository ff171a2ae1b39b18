#!/usr/bin/env python3
"""Checks that every pixel of an 8-bit RGB or RGBA PNG is one colour.

    png_colour.py FILE.png R,G,B

Prints one line: the size and the colour found, or how many pixels differ
and the first of them. Exit status 0 when every pixel is R,G,B (alpha is not
compared), 1 when not, 2 when the file is not a PNG this reads."""
import struct
import sys
import zlib


def fail(message):
    print(f"png_colour: {message}")
    sys.exit(2)


def rows(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        fail(f"cannot read {path}: {e.strerror}")
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG")
    pos, idat, header = 8, [], None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        fail(f"{path} has no header")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        fail(f"{path}: only 8-bit RGB or RGBA without interlacing is read")
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    prior = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                fail(f"{path}: unknown row filter {kind}")
        yield line[0::bpp], line[1::bpp], line[2::bpp]
        prior = line
    if y + 1 != height:
        fail(f"{path}: fewer rows than its header says")


def main():
    if len(sys.argv) != 3:
        fail("usage: png_colour.py FILE.png R,G,B")
    want = tuple(int(v) for v in sys.argv[2].split(","))
    width = height = differ = 0
    first = None
    for y, (r, g, b) in enumerate(rows(sys.argv[1])):
        width, height = len(r), y + 1
        for x, pixel in enumerate(zip(r, g, b)):
            if pixel != want:
                differ += 1
                if first is None:
                    first = (x, y, pixel)
    if differ:
        x, y, pixel = first
        print(f"png_colour: {differ} of {width * height} pixels are not {want}; "
              f"the first is {pixel} at ({x}, {y})")
        sys.exit(1)
    print(f"png_colour: all {width}x{height} pixels are {want}")


main()
