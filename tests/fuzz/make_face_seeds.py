#!/usr/bin/env python3
"""Writes the detect_bmp fuzz target's seed pictures with faces (tests/fuzz/corpus/detect_bmp):
small 24 bpp BMP crops of the annotated test photos, each with a face the detector finds, so
that mutations start from inputs that reach the network's decoding and merging.

    tests/fuzz/make_face_seeds.py        (rewrites the files; the output is the same every time)

Reads 8-bit RGB/RGBA PNG (non-interlaced) with zlib alone; scales by averaging the source pixels
each output pixel covers.
"""
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FACES = os.path.join(ROOT, "tests", "data", "faces")
OUT = os.path.join(ROOT, "tests", "fuzz", "corpus", "detect_bmp")

# (output name, photo, crop left, top, right, bottom, output width, height)
SEEDS = [
    ("face_astronaut_96x96.bmp", "skimage_astronaut.png", 134, 37, 310, 213, 96, 96),      # face ~48 px
    ("face_astronaut_160x120.bmp", "skimage_astronaut.png", 112, 26, 332, 191, 160, 120),  # face ~64 px
    ("face_messi_160x120.bmp", "opencv_messi5.png", 164, 56, 324, 176, 160, 120),         # face ~37 px, as is
    ("faces_tracking_160x120.bmp", "tracking_faces.png", 0, 0, 461, 346, 160, 120),       # two faces ~34 px
]


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, path
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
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
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        prev = line
    return rows


def crop_scaled(rows, left, top, right, bottom, width, height):
    out = []
    for y in range(height):
        y0 = top + y * (bottom - top) // height
        y1 = max(y0 + 1, top + (y + 1) * (bottom - top) // height)
        line = []
        for x in range(width):
            x0 = left + x * (right - left) // width
            x1 = max(x0 + 1, left + (x + 1) * (right - left) // width)
            n = (y1 - y0) * (x1 - x0)
            line.append(tuple((sum(rows[yy][xx][c] for yy in range(y0, y1) for xx in range(x0, x1)) + n // 2) // n
                              for c in range(3)))
        out.append(line)
    return out


def bmp24(rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    bits = bytearray()
    for line in reversed(rows):  # bottom-up
        for r, g, b in line:
            bits += bytes((b, g, r))
        bits += bytes(stride - width * 3)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(bits), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(bits), 2835, 2835, 0, 0)
    return header + info + bytes(bits)


def main():
    os.makedirs(OUT, exist_ok=True)
    photos = {}
    for name, photo, left, top, right, bottom, width, height in SEEDS:
        if photo not in photos:
            photos[photo] = read_png(os.path.join(FACES, photo))
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(bmp24(crop_scaled(photos[photo], left, top, right, bottom, width, height)))
        print(os.path.join(OUT, name))


if __name__ == "__main__":
    main()
