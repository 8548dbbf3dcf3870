#!/usr/bin/env python3
"""Writes the structure-aware PNG cases into tests/fuzz/corpus/png: small pictures mutated at
the chunk level, every CRC recomputed, so that the reader meets each fault past the CRC check.
The unit tests read the same files (PngDecode.ChunkLevelMutations) and the PNG fuzzer starts
from them. Usage: make_png_seeds.py [OUT_DIR]"""
from __future__ import annotations

import struct
import sys
import zlib
from pathlib import Path

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def ihdr(width: int, height: int, depth: int, colour: int, interlace: int = 0) -> bytes:
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace))


def rows(width: int, height: int, channels: int) -> bytes:
    """Filtered rows (filter type cycling 0..4) of made-up 8-bit samples."""
    out = bytearray()
    for y in range(height):
        out.append(y % 5)
        out += bytes((x * 37 + y * 11 + c * 71) & 0xFF for x in range(width) for c in range(channels))
    return bytes(out)


def adam7_rows(width: int, height: int, channels: int) -> bytes:
    out = bytearray()
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
        if x0 >= width or y0 >= height:
            continue  # an empty pass: no rows at all, not even filter bytes
        out += rows((width - x0 + dx - 1) // dx, (height - y0 + dy - 1) // dy, channels)
    return bytes(out)


def cases() -> dict[str, bytes]:
    rgb = zlib.compress(rows(4, 3, 3))
    idat = chunk(b"IDAT", rgb)
    end = chunk(b"IEND", b"")
    plte = chunk(b"PLTE", bytes(range(12)))
    # 4 x 2 at 4 bits: two rows of a filter byte and two bytes of indices into a 4-colour palette.
    pal_idat = chunk(b"IDAT", zlib.compress(bytes([0, 0x01, 0x23, 1, 0x10, 0x02])))
    half = len(rgb) // 2
    return {
        "trailing_after_iend.png": SIGNATURE + ihdr(4, 3, 8, 2) + idat + end + b"junk after the end",
        "trailing_in_idat.png": SIGNATURE + ihdr(4, 3, 8, 2) + chunk(b"IDAT", rgb + b"\0\0\0") + end,
        "plte_after_idat_palette.png": SIGNATURE + ihdr(4, 2, 4, 3) + pal_idat + plte + end,
        "plte_after_idat_rgb.png": SIGNATURE + ihdr(4, 3, 8, 2) + idat + plte + end,
        "duplicate_plte.png": SIGNATURE + ihdr(4, 2, 4, 3) + plte + plte + pal_idat + end,
        "unknown_critical_after_idat.png": SIGNATURE + ihdr(4, 3, 8, 2) + idat + chunk(b"ABCD", b"x") + end,
        "unknown_ancillary.png": SIGNATURE + ihdr(4, 3, 8, 2) + chunk(b"zzZz", b"x") + idat + end,
        "interlaced_1x1.png": SIGNATURE + ihdr(1, 1, 8, 6, 1) + chunk(b"IDAT", zlib.compress(adam7_rows(1, 1, 4))) + end,
        "interlaced_3x2.png": SIGNATURE + ihdr(3, 2, 8, 2, 1) + chunk(b"IDAT", zlib.compress(adam7_rows(3, 2, 3))) + end,
        "interlaced_9x1_grey.png": SIGNATURE + ihdr(9, 1, 8, 0, 1) + chunk(b"IDAT", zlib.compress(adam7_rows(9, 1, 1))) + end,
        "zero_length_idats.png": SIGNATURE + ihdr(4, 3, 8, 2) + chunk(b"IDAT", b"") + chunk(b"IDAT", rgb[:half])
        + chunk(b"IDAT", b"") + chunk(b"IDAT", rgb[half:]) + chunk(b"IDAT", b"") + end,
        "only_empty_idat.png": SIGNATURE + ihdr(4, 3, 8, 2) + chunk(b"IDAT", b"") + end,
    }


def main() -> None:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent / "corpus" / "png"
    out.mkdir(parents=True, exist_ok=True)
    for name, data in cases().items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
