#!/usr/bin/python3
"""Repacks PNG files losslessly, in place, so that the packages carry fewer bytes for the same
pixels: the image data is deflated at zlib's strongest level, either with the rows' filters as
they are or with every row unfiltered (filter 0), whichever comes out smaller; every other chunk
stays as it was, in its place. The pixels are checked to come back the same before a file is
replaced, and a file that would not shrink is left alone. Standard library only; 8-bit and 16-bit
non-interlaced pictures (what rsvg-convert writes); anything else is left alone with a note.

Usage: repack_png.py FILE.png...
"""
from __future__ import annotations

import os
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}  # colour type -> samples per pixel (no palettes here)


class Skip(Exception):
    pass


def chunks(data: bytes) -> list[tuple[bytes, bytes]]:
    if not data.startswith(SIGNATURE):
        raise Skip("not a PNG file")
    out, at = [], len(SIGNATURE)
    while at < len(data):
        if at + 12 > len(data):
            raise Skip("cut short")
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if len(body) != length:
            raise Skip("cut short")
        out.append((kind, body))
        at += 12 + length
        if kind == b"IEND":
            break
    return out


def chunk(kind: bytes, body: bytes) -> bytes:
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def unfilter(raw: bytes, stride: int, bpp: int, height: int) -> bytes:
    """The pixel rows of a filtered image stream, without their filter bytes."""
    if len(raw) != height * (stride + 1):
        raise Skip("image data of the wrong size")
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for x in range(bpp, stride):
                line[x] = (line[x] + line[x - bpp]) & 0xFF
        elif kind == 2:
            for x in range(stride):
                line[x] = (line[x] + prev[x]) & 0xFF
        elif kind == 3:
            for x in range(stride):
                left = line[x - bpp] if x >= bpp else 0
                line[x] = (line[x] + ((left + prev[x]) >> 1)) & 0xFF
        elif kind == 4:
            for x in range(stride):
                a = line[x - bpp] if x >= bpp else 0
                b, c = prev[x], (prev[x - bpp] if x >= bpp else 0)
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        elif kind != 0:
            raise Skip("unknown row filter %d" % kind)
        out += line
        prev = line
    return bytes(out)


def deflate(data: bytes) -> bytes:
    z = zlib.compressobj(9, zlib.DEFLATED, 15, 9)
    return z.compress(data) + z.flush()


def repack(data: bytes) -> bytes:
    """The same picture, smaller; the input itself when nothing smaller was found."""
    parts = chunks(data)
    if not parts or parts[0][0] != b"IHDR" or len(parts[0][1]) != 13:
        raise Skip("no image header")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", parts[0][1])
    if colour not in CHANNELS or depth not in (8, 16) or interlace != 0:
        raise Skip("colour type %d, depth %d, interlace %d" % (colour, depth, interlace))
    bpp = CHANNELS[colour] * depth // 8
    stride = width * bpp
    raw = zlib.decompress(b"".join(body for kind, body in parts if kind == b"IDAT"))
    pixels = unfilter(raw, stride, bpp, height)
    unfiltered = b"".join(b"\0" + pixels[y * stride:(y + 1) * stride] for y in range(height))
    best = min((deflate(raw), deflate(unfiltered)), key=len)
    if unfilter(zlib.decompress(best), stride, bpp, height) != pixels:
        raise AssertionError("the repacked pixels differ")
    out, placed = [SIGNATURE], False
    for kind, body in parts:
        if kind == b"IDAT":
            if not placed:
                out.append(chunk(b"IDAT", best))
                placed = True
        else:
            out.append(chunk(kind, body))
    packed = b"".join(out)
    return packed if len(packed) < len(data) else data


def main(argv: list[str]) -> int:
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    for path in argv[1:]:
        data = open(path, "rb").read()
        try:
            packed = repack(data)
        except (Skip, zlib.error) as e:
            print("repack_png: %s left as it is: %s" % (path, e))
            continue
        if packed is not data:
            tmp = path + ".tmp"
            with open(tmp, "wb") as f:
                f.write(packed)
            os.replace(tmp, path)
        print("repack_png: %s %d -> %d bytes" % (path, len(data), len(packed)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
