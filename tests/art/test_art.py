"""Checks of the shipped artwork and of the .ico packer (tools/make_ico.py).

Run by ctest (tests/art/CMakeLists.txt) or directly: /usr/bin/python3 -m pytest tests/art
"""
import os
import struct
import sys
import zlib

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import make_ico  # noqa: E402


# --- a small independent PNG encoder, using every filter type --------------------------------

def _predict(ftype, a, b, c):
    if ftype == 0:
        return 0
    if ftype == 1:
        return a
    if ftype == 2:
        return b
    if ftype == 3:
        return (a + b) >> 1
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def encode_png(width, height, rows, colour=6, depth=8):
    """rows: list of bytes (RGBA or RGB). Row y uses filter type y % 5."""
    channels = 4 if colour == 6 else 3
    raw = bytearray()
    prev = bytes(width * channels)
    for y, row in enumerate(rows):
        ftype = y % 5
        raw.append(ftype)
        for i, v in enumerate(row):
            a = row[i - channels] if i >= channels else 0
            c = prev[i - channels] if i >= channels else 0
            raw.append((v - _predict(ftype, a, prev[i], c)) & 0xFF)
        prev = row

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return (make_ico.PNG_SIGNATURE + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))


def pattern(size):
    """Distinct RGBA pixels, with fully transparent ones scattered over the image."""
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            alpha = 0 if (x * 7 + y * 3) % 5 == 0 else (x * 37 + y * 11) % 256 or 1
            row += bytes(((x * 13 + y) % 256, (y * 29 + x) % 256, (x * y) % 256, alpha))
        rows.append(bytes(row))
    return rows


def parse_ico(data):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1)
    entries = []
    for i in range(count):
        w, h, colours, res, planes, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        entries.append(dict(w=w or 256, h=h or 256, colours=colours, planes=planes, bpp=bpp,
                            body=data[offset:offset + size], offset=offset, size=size))
    return entries


# --- the packer ----------------------------------------------------------------------------

def test_png_decoder_undoes_every_filter_type():
    rows = pattern(23)
    w, h, got = make_ico.read_png_rgba(encode_png(23, 23, rows))
    assert (w, h) == (23, 23)
    assert got == rows
    rgb = [bytes(b for i, b in enumerate(r) if i % 4 != 3) for r in rows]
    _, _, got = make_ico.read_png_rgba(encode_png(23, 23, rgb, colour=2))
    assert got == [bytes(b if i % 4 != 3 else 255 for i, b in enumerate(r)) for r in rows]


def test_ico_layout_png_entry_and_bmp_entries():
    big = encode_png(256, 256, [bytes(256 * 4)] * 256)
    sizes = [20, 16]        # 20 px: AND-mask rows need padding to 32 bits
    smalls = {s: pattern(s) for s in sizes}
    ico = make_ico.make_ico([big] + [encode_png(s, s, smalls[s]) for s in sizes])
    entries = parse_ico(ico)
    assert [e["w"] for e in entries] == [256, 20, 16]
    assert ico[6] == 0 and ico[7] == 0           # 256 is written as 0
    offset = 6 + 16 * 3
    for e in entries:
        assert (e["planes"], e["bpp"], e["colours"]) == (1, 32, 0)
        assert e["offset"] == offset             # bodies follow the directory back to back
        offset += e["size"]
    assert offset == len(ico)
    assert entries[0]["body"] == big             # the 256 px image is the PNG itself

    for e in entries[1:]:
        s, body, rows = e["w"], e["body"], smalls[e["w"]]
        hdr = struct.unpack_from("<IiiHHIIiiII", body, 0)
        assert hdr[:6] == (40, s, 2 * s, 1, 32, 0)
        mask_stride = ((s + 31) // 32) * 4
        assert len(body) == 40 + s * s * 4 + s * mask_stride
        assert hdr[6] == s * s * 4 + s * mask_stride
        for y in range(s):
            src = rows[s - 1 - y]                 # DIBs are stored bottom-up
            line = body[40 + y * s * 4:40 + (y + 1) * s * 4]
            mask = body[40 + s * s * 4 + y * mask_stride:40 + s * s * 4 + (y + 1) * mask_stride]
            for x in range(s):
                r, g, b, a = src[x * 4:x * 4 + 4]
                assert line[x * 4:x * 4 + 4] == bytes((b, g, r, a))
                assert bool(mask[x // 8] & (0x80 >> (x % 8))) == (a == 0)
            assert all(bit == 0 for bit in _bits(mask)[s:])   # padding stays clear


def _bits(data):
    return [(byte >> (7 - k)) & 1 for byte in data for k in range(8)]


@pytest.mark.parametrize("png, message", [
    (lambda: encode_png(4, 4, [bytes(16)] * 4, depth=16), "8-bit"),
    (lambda: encode_png(4, 2, [bytes(16)] * 2), "square"),
    (lambda: b"GIF89a" + bytes(40), "not a PNG"),
])
def test_packer_rejects_unsupported_images(png, message):
    with pytest.raises(ValueError, match=message):
        make_ico.make_ico([png()])


# --- the shipped artwork -----------------------------------------------------------------------

def load(path):
    with open(os.path.join(ROOT, path), "rb") as f:
        return make_ico.read_png_rgba(f.read())


def alpha(rows, x0, y0, x1, y1):
    return [row[x * 4 + 3] for row in rows[y0:y1] for x in range(x0, x1)]


MASKS = sorted(f[:-4] for f in os.listdir(os.path.join(ROOT, "Masks")) if f.endswith(".png"))


def test_mask_pack_is_complete_and_has_sources():
    assert len(MASKS) >= 10
    sources = sorted(f[:-4] for f in os.listdir(os.path.join(ROOT, "masks-src")) if f.endswith(".svg"))
    assert sources == MASKS


@pytest.mark.parametrize("name", MASKS)
def test_mask_covers_the_face_third_and_leaves_the_edges_clear(name):
    w, h, rows = load(f"Masks/{name}.png")
    assert w == h and 384 <= w <= 768
    third = w // 3
    face = alpha(rows, third, third, 2 * third, 2 * third)
    assert sum(a == 255 for a in face) >= 0.95 * len(face), "the face must be hidden"
    border = w // 25
    edge = (alpha(rows, 0, 0, w, border) + alpha(rows, 0, h - border, w, h)
            + alpha(rows, 0, 0, border, h) + alpha(rows, w - border, 0, w, h))
    assert max(edge) == 0, "art touching the edge would look cut off"
    everything = alpha(rows, 0, 0, w, h)
    assert sum(a == 0 for a in everything) >= 0.5 * len(everything), "the surroundings stay visible"


@pytest.mark.parametrize("name, size", [("logo.png", (115, 148)), ("logo-144.png", (173, 222)),
                                        ("logo-192.png", (230, 296))])
def test_logo_renderings_size_and_alpha(name, size):
    """The About logo at its picture control's size for 96, 144 and 192 dpi (115 x 148 scaled by
    MulDiv), with transparency."""
    w, h, rows = load(f"resources/{name}")
    assert (w, h) == size
    everything = alpha(rows, 0, 0, w, h)
    assert 0 in everything and 255 in everything


def test_program_icon_sizes():
    with open(os.path.join(ROOT, "resources", "Tavvy.ico"), "rb") as f:
        entries = parse_ico(f.read())
    assert sorted(e["w"] for e in entries) == [16, 24, 32, 48, 256]
    assert all(e["w"] == e["h"] and e["bpp"] == 32 for e in entries)
    big = next(e for e in entries if e["w"] == 256)
    assert make_ico.read_png_rgba(big["body"])[:2] == (256, 256)
