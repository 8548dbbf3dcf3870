"""An 8K screen (7680x4320) of its own: "Capture" right after "Draw On Screen" finds the faces a
Capture on the clean screen finds, and saves the same picture. The repaint that wipes the drawn
masks takes longer than 100 ms on a screen this large; the program waits until the windows have
repainted, not a fixed time.

Its own screen, Wine prefix and wineserver (winebench.session), stopped at the end.
"""
from __future__ import annotations

import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

import winebench as wb
from conftest import App, Bench
from test_commands import FACES

SIZE = (7680, 4320)
TRACE = re.compile(r"Tavvy (Capture|Draw On Screen): (repaint|total) (\d+\.\d) ms")


@pytest.fixture(scope="module")
def bench8k():
    with wb.session(*SIZE) as (xvfb, wine):
        yield Bench(xvfb, wine, wb.Screen(xvfb), wb.Probe(wine))


def settle(bench: Bench) -> None:
    """Waits until two grabs of the screen in a row agree."""
    wb.settled_screenshot(bench.screen, 300, interval=0.5)


def traced(log: Path) -> list[tuple[str, str, float]]:
    text = log.read_text(errors="replace") if log.exists() else ""
    return [(m[1], m[2], float(m[3])) for m in TRACE.finditer(text)]


@pytest.mark.long
def test_capture_after_draw_on_an_8k_screen_finds_the_clean_screens_faces(bench8k, stage_copy, tmp_path):
    # A photo of three faces tiled over the whole screen, in a window that repaints itself.
    tiled = tmp_path / "tiled.bmp"
    subprocess.run(["convert", "-size", f"{SIZE[0]}x{SIZE[1]}", f"tile:{FACES / 'dlib_2008_001322.png'}",
                    "-type", "TrueColor", f"BMP3:{tiled}"], check=True, timeout=120)
    started = [bench8k.wine.start(wb.TEST_PROGRAMS / "showpic.exe", tiled.name, 0, 0, cwd=tmp_path)]
    try:
        bench8k.screen.wait_window(f"^showpic {tiled.name}$")
        for png in (stage_copy / "Masks").glob("*.png"):
            if png.stem != "Cat":
                png.unlink()
        work, log = tmp_path / "work", tmp_path / "tavvy.log"
        work.mkdir()
        proc = bench8k.wine.start(stage_copy / "Tavvy.exe", cwd=work, log=log,
                                  env={"TAVVY_TRACE": "1", "WINEDEBUG": "-all,+debugstr"})
        started.append(proc)
        app = App(bench8k, proc, bench8k.screen.wait_window("^Tavvy$"), stage_copy / "Tavvy.exe", work)
        wb.wait_for(lambda: bench8k.probe.read("Tavvy"), 30, what="Tavvy's window through Win32")
        target = work / "Tavvy.png"

        def run(command: str) -> None:
            runs = len([t for t in traced(log) if t[0] == command and t[1] == "total"])
            app.click_control(command)
            wb.wait_for(lambda: len([t for t in traced(log) if t[0] == command and t[1] == "total"]) > runs, 300,
                        what=f"{command} to end")

        settle(bench8k)
        run("Capture")
        clean_caption, clean = app.caption(), wb.read_picture(target)
        faces = int(re.match(r"Tavvy (\d+) Faces? Detected", clean_caption)[1])
        assert faces > 300, clean_caption
        # Tavvy's own window is in the captures too (Wine does not apply its transparency), and
        # its caption differs after the first run: a face it overlaps may be found a few pixels
        # off, and its mask (three times the face) drawn there. Left out: the window and a mask's
        # reach around it.
        x, y, w, h = bench8k.screen.window_rect(app.wid)
        reach = 3 * 150
        keep = np.ones(clean.shape[:2], bool)
        keep[max(y - reach, 0):y + h + reach, max(x - reach, 0):x + w + reach] = False

        run("Draw On Screen")
        run("Capture")
        assert app.caption() == clean_caption
        after = wb.read_picture(target)
        differ = np.any(after != clean, axis=-1) & keep
        ys, xs = np.nonzero(differ)
        where = f"{len(xs)} pixels in x {xs.min()}..{xs.max()}, y {ys.min()}..{ys.max()}" if len(xs) else "none"
        assert not differ.any(), f"the same masked picture as on the clean screen; differing: {where}; " \
                                 f"Tavvy's window at {x}, {y}, {w} x {h}"
        repaints = [ms for command, phase, ms in traced(log) if phase == "repaint"]
        assert all(ms >= 100 for ms in repaints), repaints
        print(f"{faces} faces; repaint ms per command: {repaints}")
    finally:
        for proc in started:
            wb.stop_process(proc)
