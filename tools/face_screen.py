#!/usr/bin/env python3
"""A made-up screen full of faces, for measuring a command with many faces:

    tools/face_screen.py WIDTH HEIGHT FACES OUT.png [--cli build/native/tools/tavvy-cli]

Crops the annotated faces of tests/data/faces (with some room around each), scales them
(nearest neighbour) into a grid of FACES cells over a WIDTH x HEIGHT screen and writes it as PNG
through tavvy-cli. Then, for instance:
    /usr/bin/time -v tavvy-cli mask OUT.png masked.png --masks Masks
"""
from __future__ import annotations

import argparse
import json
import math
import subprocess
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def read_pam(path: Path) -> tuple[int, int, int, bytes]:
    data = path.read_bytes()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    header = dict(line.split(" ", 1) for line in data[:end].decode().splitlines()[1:-1])
    return int(header["WIDTH"]), int(header["HEIGHT"]), int(header["DEPTH"]), data[end:]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("width", type=int)
    parser.add_argument("height", type=int)
    parser.add_argument("faces", type=int)
    parser.add_argument("out", type=Path)
    parser.add_argument("--cli", type=Path, default=ROOT / "build/native/tools/tavvy-cli")
    args = parser.parse_args()
    faces_dir = ROOT / "tests/data/faces"
    crops = []  # (width, height, rgb rows)
    with tempfile.TemporaryDirectory() as tmp:
        for image in json.loads((faces_dir / "faces.json").read_text())["images"]:
            pam = Path(tmp) / "in.pam"
            subprocess.run([str(args.cli), "png", "decode", str(faces_dir / image["file"]), str(pam)], check=True)
            w, h, depth, pixels = read_pam(pam)
            for left, top, right, bottom in image["faces"]:
                fw, fh = right - left, bottom - top
                if min(fw, fh) < 40:
                    continue
                l, t = max(0, left - fw // 2), max(0, top - fh // 2)
                r, b = min(w, right + fw // 2), min(h, bottom + fh // 2)
                rows = [bytes(v for x in range(l, r) for v in pixels[(y * w + x) * depth:(y * w + x) * depth + 3])
                        for y in range(t, b)]
                crops.append((r - l, b - t, rows))
        columns = math.ceil(math.sqrt(args.faces * args.width / args.height))
        lines = math.ceil(args.faces / columns)
        cw, ch = args.width // columns, args.height // lines
        screen = [bytearray(b"\x60\x60\x60" * args.width) for _ in range(args.height)]
        for i in range(args.faces):
            w, h, rows = crops[i % len(crops)]
            scale = min(cw / w, ch / h)
            tw, th = max(1, int(w * scale)), max(1, int(h * scale))
            x0, y0 = (i % columns) * cw + (cw - tw) // 2, (i // columns) * ch + (ch - th) // 2
            xs = [min(w - 1, int(x / scale)) * 3 for x in range(tw)]
            for y in range(th):
                src = rows[min(h - 1, int(y / scale))]
                screen[y0 + y][x0 * 3:(x0 + tw) * 3] = bytes(v for sx in xs for v in src[sx:sx + 3])
        pam = Path(tmp) / "screen.pam"
        head = f"P7\nWIDTH {args.width}\nHEIGHT {args.height}\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"
        pam.write_bytes(head.encode() + b"".join(screen))
        subprocess.run([str(args.cli), "png", "encode", str(pam), str(args.out)], check=True)


if __name__ == "__main__":
    main()
