#!/usr/bin/python3
"""Takes the README's screenshots on the Wine bench: a few face photos on a virtual 1920x1080
screen (the astronaut turned by 30 degrees, so a tilted head shows its turned mask), Tavvy
started from the staged build, "Draw On Screen" pressed.

  docs/screenshot-draw.png     the whole masked screen, downscaled to 960x540 (256 colours)
  docs/screenshot-window.png   Tavvy's window after the run, at full size

Usage (after scripts/build): /usr/bin/python3 tools/readme_screenshots.py [--out DIR]
TAVVY_WIN_BUILD names another Windows build directory, as for the bench.
"""
from __future__ import annotations

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path


sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "wine"))
import winebench as wb  # noqa: E402

FACES = wb.REPO / "tests" / "data" / "faces"
# (photo, x, y, degrees turned clockwise)
LAYOUT = [("skimage_astronaut.png", 60, 150, 30), ("dlib_2008_001322.png", 1290, 90, 0),
          ("tracking_faces.png", 1220, 640, 0)]


def wait_painted(screen):
    """Waits until every window has painted."""
    wb.settled_screenshot(screen)


def click_control(bench_screen, probe, text: str):
    info = probe.read("Tavvy")
    ox, oy = info["origin"]
    for c in info["controls"]:
        if c["text"] == text:
            left, top, width, height = c["rect"]
            main_part = width - 22 if c["style"] & 0xF == 0xC else width  # a split button's main part
            bench_screen.click(ox + left + main_part // 2, oy + top + height // 2)
            return info
    raise RuntimeError(f"no control {text!r}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=wb.REPO / "docs")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    if not (wb.STAGE / "Tavvy.exe").exists():
        print(f"{wb.STAGE / 'Tavvy.exe'} is missing: run scripts/build first", file=sys.stderr)
        return 1

    with wb.session() as (xvfb, wine):
        screen, probe = wb.Screen(xvfb), wb.Probe(wine)
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            for i, (name, x, y, degrees) in enumerate(LAYOUT):
                photo = FACES / name
                if degrees:
                    photo = tmp / f"turned{i}.png"
                    subprocess.run(["convert", str(FACES / name), "-background", "#808080", "-rotate", str(degrees),
                                    str(photo)], check=True)
                bmp = wb.to_bmp(photo, tmp / f"photo{i}.bmp")
                wine.start(wb.TEST_PROGRAMS / "showpic.exe", bmp.name, x, y, cwd=tmp)
                screen.wait_window(f"^showpic {bmp.name}$")
            work = tmp / "work"
            work.mkdir()
            wine.start(wb.STAGE / "Tavvy.exe", cwd=work)
            wid = screen.wait_window("^Tavvy$")
            wb.wait_for(lambda: probe.read("Tavvy"), 30, what="Tavvy's window")
            screen.click(5, 5)  # the pointer away from the buttons
            wait_painted(screen)
            click_control(screen, probe, "Draw On Screen")
            caption = wb.wait_for(lambda: (n := screen.window_name(wid)) != "Tavvy" and n, 60,
                                  what="the face count")
            screen.click(5, 5)
            wb.wait_for(lambda: not (work / "Bitmap.bmp").exists(), 20, what="the command to finish")
            full = tmp / "full.png"
            screen.screenshot(full)
            x, y, w, h = screen.window_rect(wid)
            # Wine draws the frame inside the X window; take it with its frame.
            draw, window = args.out / "screenshot-draw.png", args.out / "screenshot-window.png"
            # A 256-colour palette keeps the picture small enough for a README (about 110 KB).
            subprocess.run(["convert", str(full), "-resize", "960x540", "-dither", "FloydSteinberg", "-colors",
                            "256", "-strip", f"PNG8:{draw}"], check=True)
            subprocess.run(["convert", str(full), "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-strip",
                            str(window)], check=True)
        print(f"{caption}: {draw} ({draw.stat().st_size // 1024} KiB), {window}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
