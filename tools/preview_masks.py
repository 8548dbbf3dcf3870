#!/usr/bin/python3
"""Composite the mask pack onto the test photos to judge how the masks sit on real faces.

    preview_masks.py [OUTDIR] [--mask NAME ...] [--photo FILE ...]

For each face box (L, T, R, B) of the chosen photos in tests/data/faces/faces.json (by
default the astronaut, Messi and the bald guys) the mask fills (L - w, T - h, L + 2w,
T + 2h), w = R - L, h = B - T, scaled nearest-neighbour and alpha-blended, the way the
program draws it. Writes OUTDIR/<photo>-<mask>.png and a
sheet OUTDIR/sheet-<photo>.png per photo with every mask in turn (faces cycle through masks).
Needs Debian's python3-numpy; PNG I/O through ImageMagick's convert.
"""
import json
import os
import subprocess
import sys

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PHOTOS = ["skimage_astronaut.png", "opencv_messi5.png", "dlib_bald_guys.png"]


def read_rgba(path):
    out = subprocess.run(["convert", path, "-depth", "8", "-format", "%w %h", "info:"],
                         check=True, capture_output=True, text=True).stdout.split()
    w, h = int(out[0]), int(out[1])
    raw = subprocess.run(["convert", path, "-depth", "8", "RGBA:-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(h, w, 4).copy()


def write_rgb(path, img):
    h, w = img.shape[:2]
    subprocess.run(["convert", "-size", f"{w}x{h}", "-depth", "8", "RGB:-", path],
                   input=np.ascontiguousarray(img[:, :, :3]).tobytes(), check=True)


def blend(dst, mask, box):
    L, T, R, B = box
    w, h = R - L, B - T
    x0, y0, x1, y1 = L - w, T - h, L + 2 * w, T + 2 * h
    mw, mh = x1 - x0, y1 - y0
    if mw <= 0 or mh <= 0:
        return
    sy = (np.arange(mh) * mask.shape[0]) // mh
    sx = (np.arange(mw) * mask.shape[1]) // mw
    scaled = mask[sy][:, sx].astype(np.float32)
    # clip to the picture
    cx0, cy0 = max(x0, 0), max(y0, 0)
    cx1, cy1 = min(x1, dst.shape[1]), min(y1, dst.shape[0])
    if cx0 >= cx1 or cy0 >= cy1:
        return
    part = scaled[cy0 - y0:cy1 - y0, cx0 - x0:cx1 - x0]
    a = part[:, :, 3:4] / 255.0
    region = dst[cy0:cy1, cx0:cx1, :3].astype(np.float32)
    dst[cy0:cy1, cx0:cx1, :3] = (part[:, :, :3] * a + region * (1 - a) + 0.5).astype(np.uint8)


def main(argv):
    outdir = "/tmp/art-check"
    names = []
    photos = []
    args = iter(argv[1:])
    for a in args:
        if a == "--mask":
            names.append(next(args))
        elif a == "--photo":
            photos.append(next(args))
        else:
            outdir = a
    os.makedirs(outdir, exist_ok=True)
    mask_dir = os.path.join(ROOT, "Masks")
    if not names:
        names = sorted(f[:-4] for f in os.listdir(mask_dir) if f.lower().endswith(".png"))
    masks = {n: read_rgba(os.path.join(mask_dir, n + ".png")) for n in names}
    data = os.path.join(ROOT, "tests", "data", "faces")
    with open(os.path.join(data, "faces.json")) as f:
        entries = {e["file"]: e for e in json.load(f)["images"]}
    for photo in photos or PHOTOS:
        base = read_rgba(os.path.join(data, photo))
        faces = entries[photo]["faces"]
        stem = photo[:-4]
        for n, m in masks.items():
            img = base.copy()
            for box in faces:
                blend(img, m, box)
            write_rgb(os.path.join(outdir, f"{stem}-{n}.png"), img)
        img = base.copy()
        for i, box in enumerate(faces):
            blend(img, masks[names[i % len(names)]], box)
        write_rgb(os.path.join(outdir, f"sheet-{stem}.png"), img)
    print(f"preview_masks: wrote {outdir}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
