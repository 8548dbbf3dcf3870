#!/usr/bin/env python3
"""Hostile and careless picture files, and what tavvy-cli makes of each under /usr/bin/time -v.

    tools/bombs.py [--cli build/native/tools/tavvy-cli] [--dir /tmp/tavvy-bombs]

Writes each file into --dir (the large ones sparse), runs `tavvy-cli png decode FILE /dev/null`
(PNG, read and decoded as the program reads a mask), `tavvy-cli detect FILE` (BMP, and files
that are neither) or `tavvy-cli mask FILE out.png`, and prints one line per file: wall and CPU
(user + system) seconds, peak memory, exit status and message. Wall time is only meaningful on
an idle machine; CPU time is what the file costs. Named pipes (FIFOs) are made too: one that a
writer fills without end (a valid header, then zeros) and one with no writer at all; a run that
is still going after --timeout seconds is stopped and shown as "timeout".

    tools/bombs.py --only fifo     # the cases whose names contain "fifo"
"""
from __future__ import annotations

import argparse
import os
import re
import signal
import struct
import subprocess
import threading
import zlib
from pathlib import Path

SIGNATURE = b"\x89PNG\r\n\x1a\n"
MAX_MASK = (7680, 4320)  # the largest mask the program decodes (a screen's worth of pixels)


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width: int, height: int, idat: bytes, depth: int = 8, colour: int = 6) -> bytes:
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def deflate_zeros(n: int, level: int = 9) -> bytes:
    """The zlib stream of n zero bytes, made in pieces."""
    z, out, piece = zlib.compressobj(level), [], bytes(1 << 20)
    while n > 0:
        out.append(z.compress(piece[:min(n, len(piece))]))
        n -= len(piece)
    out.append(z.flush())
    return b"".join(out)


def junk(n: int) -> bytes:
    return bytes((i * 131 + 7) & 0xFF for i in range(n))


def filtered_size(width: int, height: int, bits_per_pixel: int) -> int:
    return height * (1 + (width * bits_per_pixel + 7) // 8)


def bmp_header(width: int, height: int, bpp: int, body: bytes = b"", offbits: int = 54) -> bytes:
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, 0, 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + len(body), 0, 0, offbits) + info + body


def sparse(path: Path, head: bytes, size: int) -> None:
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)


def empty_idat_mask(chunks: int) -> bytes:
    """A valid 64x64 RGBA mask whose one real IDAT chunk is followed by `chunks` empty ones."""
    w = h = 64
    empty = chunk(b"IDAT", b"")
    return (SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", deflate_zeros(filtered_size(w, h, 32))) + empty * chunks + chunk(b"IEND", b""))


def make(out: Path) -> list[tuple[str, str]]:
    """Writes the files; returns (file name, tool) pairs in table order."""
    out.mkdir(parents=True, exist_ok=True)
    w, h = MAX_MASK
    rgba = filtered_size(w, h, 32)
    zeros = deflate_zeros(rgba)
    files: dict[str, bytes] = {
        # The reported cases.
        "junk_idat_16384x8192.png": png(16384, 8192, junk(520_000)),
        "onebit_16384x8192.png": png(16384, 8192, deflate_zeros(filtered_size(16384, 8192, 1)), 1, 0),
        "valid_20000x20000.png": png(20000, 20000, deflate_zeros(filtered_size(20000, 20000, 1)), 1, 0),
        "header_16384x16384.png": png(16384, 16384, b""),
        "header_100000x100000.png": png(100000, 100000, b""),
        # The same kinds of lie at the largest size allowed.
        f"junk_idat_{w}x{h}.png": png(w, h, junk(520_000)),
        f"cut_stream_{w}x{h}.png": png(w, h, zeros[: len(zeros) * 9 // 10]),
        f"bad_checksum_{w}x{h}.png": png(w, h, zeros[:-1] + bytes([zeros[-1] ^ 1])),
        f"inflates_500MB_{w}x{h}.png": png(w, h, deflate_zeros(500_000_000)),
        f"inflates_500MB_{w}x{h}_16bit.png": png(w, h, deflate_zeros(500_000_000), 16, 6),
        # Valid, at the largest size allowed: what a legitimate mask of that size costs.
        f"valid_onebit_{w}x{h}.png": png(w, h, deflate_zeros(filtered_size(w, h, 1)), 1, 0),
        f"valid_rgba_{w}x{h}.png": png(w, h, zeros),
        # BMP headers that lie.
        "bmp_16384x8192_in_100_bytes.bmp": bmp_header(16384, 8192, 32, bytes(46)),
        "bmp_100000x100000.bmp": bmp_header(100000, 100000, 32, bytes(46)),
        "bmp_height_minus_2e31.bmp": bmp_header(4, -(1 << 31), 32, bytes(46)),
        "bmp_offbits_past_end.bmp": bmp_header(4, 4, 32, bytes(64), offbits=0x7FFFFFFF),
        # Valid but made to cost: 20 million empty IDAT chunks (240 MB) behind a small mask.
        "empty_idat_x20M_64x64.png": empty_idat_mask(20_000_000),
    }
    for name, data in files.items():
        (out / name).write_bytes(data)
    sparse(out / "zeros_1GB.png", b"", 1 << 30)
    sparse(out / "signed_1GB.png", SIGNATURE, 1 << 30)
    sparse(out / "zeros_1GB.bmp", b"", 1 << 30)
    sparse(out / "bm_1GB.bmp", bmp_header(16384, 8192, 32), 1 << 30)
    # Below the caps, but the first bytes already decide.
    sparse(out / "chunk_250MB_behind_16384x16384.png",
           png(16384, 16384, b"")[:33] + struct.pack(">I", 250_000_000) + b"IDAT", 250_000_000 + 45)
    sparse(out / "zeros_280MB_behind_signature.png", SIGNATURE, 280_000_000)
    sparse(out / "bmp_500MB_needs_512MiB.bmp", bmp_header(16384, 8192, 32), 500_000_000)
    # 16 MiB of 1-bit pixels: the largest picture, in its smallest file.
    one_bit = bmp_header(16384, 8192, 1, bytes(8), offbits=62)
    sparse(out / "bmp_1bit_16384x8192.bmp", one_bit, 62 + 16384 * 8192 // 8)
    names = list(files) + ["zeros_1GB.png", "signed_1GB.png", "zeros_1GB.bmp", "bm_1GB.bmp",
                           "chunk_250MB_behind_16384x16384.png", "zeros_280MB_behind_signature.png",
                           "bmp_500MB_needs_512MiB.bmp", "bmp_1bit_16384x8192.bmp"]
    cases = [(n, "png" if n.endswith(".png") else "detect") for n in names]
    for name in FIFOS:
        path = out / name
        if path.exists():
            path.unlink()
        os.mkfifo(path)
    return cases + [(name, tool) for name, (tool, _) in FIFOS.items()]


# Named pipes: the tool that reads each and what a writer puts in it (None: no writer at all).
FIFOS: dict[str, tuple[str, bytes | None]] = {
    "fifo_endless.png": ("png", png(64, 64, b"")[:33]),
    "fifo_endless_mask.png": ("mask", png(64, 64, b"")[:33]),
    "fifo_endless.bmp": ("detect", bmp_header(64, 64, 32)),
    "fifo_no_writer.png": ("png", None),
}


def feed_endlessly(path: Path, head: bytes) -> None:
    """Writes head, then zeros until the reader goes away (or never comes)."""
    try:
        fd = os.open(path, os.O_WRONLY)
    except OSError:
        return
    try:
        os.write(fd, head)
        zeros = bytes(1 << 16)
        while True:
            os.write(fd, zeros)
    except OSError:
        pass
    finally:
        os.close(fd)


def measure(cli: Path, path: Path, tool: str, timeout: float) -> tuple[float, float, int, int | str, str]:
    args = {"png": [str(cli), "png", "decode", str(path), "/dev/null"],
            "detect": [str(cli), "detect", str(path)],
            "mask": [str(cli), "mask", str(path), str(path.parent / "masked.png"), "--masks",
                     str(path.parent / "masks")]}[tool]
    writer = None
    if path.name in FIFOS and FIFOS[path.name][1] is not None:
        writer = threading.Thread(target=feed_endlessly, args=(path, FIFOS[path.name][1]), daemon=True)
        writer.start()
    # Its own process group, so that a tool stuck in open() goes with /usr/bin/time on a timeout.
    proc = subprocess.Popen(["/usr/bin/time", "-v"] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, start_new_session=True)
    try:
        stdout, stderr = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        return timeout, -1.0, -1, "timeout", f"still running after {timeout:.0f} s"
    r = subprocess.CompletedProcess(args, proc.returncode, stdout, stderr)
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", r.stderr)
    seconds = (int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))) if wall else -1.0
    cpu = sum(float(m) for m in re.findall(r"(?:User|System) time \(seconds\): ([\d.]+)", r.stderr))
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    message = [line for line in r.stderr.splitlines() if not line.startswith("\t") and "Command" not in line]
    return seconds, cpu, int(rss.group(1)) if rss else -1, r.returncode, (message[0] if message else r.stdout.strip())[:150]


def main() -> None:
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", type=Path, default=root / "build/native/tools/tavvy-cli")
    parser.add_argument("--dir", type=Path, default=Path("/tmp/tavvy-bombs"))
    parser.add_argument("--only", default="", help="run only the cases whose names contain this")
    parser.add_argument("--timeout", type=float, default=20.0)
    args = parser.parse_args()
    (args.dir / "masks").mkdir(parents=True, exist_ok=True)
    (args.dir / "masks" / "Plain.png").write_bytes(png(8, 8, deflate_zeros(filtered_size(8, 8, 32))))
    for name, tool in make(args.dir):
        if args.only not in name:
            continue
        path = args.dir / name
        seconds, cpu, kb, status, message = measure(args.cli, path, tool, args.timeout)
        size = os.path.getsize(path) if path.is_file() else 0
        print(f"{name:36} {size:>10} B {tool:6} {seconds:5.2f} s wall {cpu:5.2f} s cpu {kb / 1024:6.1f} MB"
              f"  exit {status}  {message}", flush=True)


if __name__ == "__main__":
    main()
