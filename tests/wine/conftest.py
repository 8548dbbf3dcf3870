"""Fixtures of the Wine bench (see winebench.py for the machinery).

Session: one Xvfb screen of 1920x1080 on a free display, one Wine prefix of the run's own
(a cheap copy of the machine's cached prefix), a persistent wineserver for it.
Per test: a copy of the staged program, a working directory of the test's own, the program
started there and found by its window; pictures placed on the screen with showpic.exe.
Everything is stopped by process id at the end.
"""
from __future__ import annotations

import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
import pytest

import winebench as wb


def pytest_configure(config):
    config.addinivalue_line("markers", "long: one of the bench's longest tests, handed out first")


def pytest_collection_modifyitems(items):
    """The longest tests first (in their files' order), the rest as collected: the bench runs in
    several sessions at once (pytest-xdist), each taking the next test as it finishes one, and a
    long test handed out last would keep its session running alone at the end."""
    items.sort(key=lambda item: item.get_closest_marker("long") is None)


@dataclass
class Bench:
    xvfb: wb.Xvfb
    wine: wb.Wine
    screen: wb.Screen
    probe: wb.Probe


@pytest.fixture(scope="session")
def bench():
    for needed in (wb.STAGE / "Tavvy.exe", wb.TEST_PROGRAMS / "showpic.exe", wb.TEST_PROGRAMS / "winprobe.exe"):
        if not needed.exists():
            pytest.fail(f"{needed} is missing: run scripts/build first")
    with wb.session() as (xvfb, wine):
        yield Bench(xvfb, wine, wb.Screen(xvfb), wb.Probe(wine))


@dataclass
class App:
    """The running Tavvy of one test."""
    bench: Bench
    proc: subprocess.Popen
    wid: str            # its X window
    exe: Path           # the program in its stage copy
    cwd: Path           # its working directory
    title: str = "Tavvy"

    def info(self, caption: str | None = None) -> dict:
        """What Win32 knows of the program's window. Wine's FindWindow now and then misses a
        window that is on the screen (a test once failed so right after the window was found):
        ask again for a few seconds before calling it missing."""
        caption = caption or self.title
        return wb.wait_for(lambda: self.bench.probe.read(caption), 10, what=f"a window captioned {caption!r}")

    def caption(self) -> str:
        return self.bench.screen.window_name(self.wid)

    def client_origin(self) -> tuple[int, int]:
        return self.info(self.caption())["origin"]

    def click(self, x: int, y: int, button=1):
        """Clicks at client coordinates of the main window."""
        ox, oy = self.client_origin()
        self.bench.screen.click(ox + x, oy + y, button)

    def click_control(self, text: str, button=1):
        """Clicks the middle of the control with this caption (its main part for a split button)."""
        for c in self.info(self.caption())["controls"]:
            if c["text"] == text:
                left, top, width, height = c["rect"]
                x = left + (width - 22 if c["style"] & 0xF == 0xC else width) // 2  # BS_SPLITBUTTON
                return self.click(x, top + height // 2, button)
        raise AssertionError(f"no control {text!r}")

    def screenshot(self, path=None) -> np.ndarray:
        return self.bench.screen.screenshot(path)


@pytest.fixture
def stage_copy(tmp_path) -> Path:
    """A copy of the staged program (Tavvy.exe, Ondrix.dll, Masks/) that a test may change."""
    dest = tmp_path / "stage"
    shutil.copytree(wb.STAGE, dest)
    return dest


@pytest.fixture
def start_tavvy(bench, tmp_path, stage_copy):
    """start_tavvy(stage=None, cwd=None, exe="Tavvy.exe", env=None) -> App: starts the program from a
    stage copy with a working directory of the test's own (and env added to its environment; its
    output goes to tavvy.log in the test's folder) and waits until its window is on the screen."""
    started: list[subprocess.Popen] = []

    def start(stage: Path | None = None, cwd: Path | None = None, exe: str = "Tavvy.exe",
              env: dict | None = None) -> App:
        stage = Path(stage or stage_copy)
        cwd = Path(cwd or tmp_path / "work")
        cwd.mkdir(parents=True, exist_ok=True)
        proc = bench.wine.start(stage / exe, cwd=cwd, log=tmp_path / "tavvy.log", env=env)
        started.append(proc)
        wid = bench.screen.wait_window("^Tavvy$")
        app = App(bench, proc, wid, stage / exe, cwd)
        wb.wait_for(lambda: bench.probe.read("Tavvy"), 30, what="Tavvy's window through Win32")
        return app

    yield start
    for proc in started:
        wb.stop_process(proc)
    # Wine windows go away asynchronously; the next test starts from an empty screen, without the
    # masks this one painted on the bare root (they would be part of its "screen as it was").
    wb.wait_for(lambda: not bench.screen.find_windows("^Tavvy$"), 20, what="Tavvy's window to close")
    bench.screen.clear_root()


@pytest.fixture
def tavvy(start_tavvy) -> App:
    return start_tavvy()


@pytest.fixture
def show_picture(bench, tmp_path):
    """show_picture(picture, x, y, width=None, height=None, move=None) -> X window id: shows a picture
    (any format ImageMagick reads) at a screen position in a Wine window that repaints itself; with
    move=(dx, dy, steps) the window moves by (dx, dy) every 66 ms, steps times (back and forth for
    ever, -steps each way, with a negative steps), once show_picture.start_moves() has been
    called."""
    started: list[subprocess.Popen] = []

    def show(picture: Path, x: int, y: int, width: int | None = None, height: int | None = None,
             move: tuple[int, int, int] | None = None) -> str:
        picture = Path(picture)
        bmp = wb.to_bmp(picture, tmp_path / f"{picture.stem}-{len(started)}.bmp")
        args = [bmp.name, x, y] + ([width, height] if width else []) + (list(move) if move else [])
        # showpic takes the BMP relative to its working directory, so the path needs no Wine mapping
        proc = bench.wine.start(wb.TEST_PROGRAMS / "showpic.exe", *args, cwd=tmp_path)
        started.append(proc)
        return bench.screen.wait_window(f"^showpic {bmp.name}$")

    def start_moves():
        for bmp in tmp_path.glob("*.bmp"):
            bmp.with_name(bmp.name + ".go").touch()

    show.start_moves = start_moves
    yield show
    for proc in started:
        wb.stop_process(proc)
