"""Tavvy's windows at 96, 144 and 192 dpi under Wine.

Each dpi has a Wine session of its own (screen, prefix, wineserver), the prefix's screen set to
that dpi before the first program starts: a session keeps parts of a dpi change (a program started
after the setting went back has been seen at the old dpi), so the dpi is never changed in a session
that other tests share."""
from __future__ import annotations

import subprocess
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pytest

import winebench as wb
from conftest import Bench
from test_main_window import BUTTONS
from test_menu_about import ADDRESS, centred_over_main, choose, open_menu


@dataclass
class DpiBench(Bench):
    dpi: int = 96


@pytest.fixture(scope="module", params=[96, 144, 192])
def bench(request):
    """This module's own session, its screen at the dpi of the parameter."""
    with wb.session() as (xvfb, wine):
        r = wine.run("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                     str(request.param), "/f")
        assert r.returncode == 0, r.stderr
        yield DpiBench(xvfb, wine, wb.Screen(xvfb), wb.Probe(wine), request.param)


@pytest.fixture
def screen_dpi(bench) -> int:
    return bench.dpi


def test_layout_scales_with_the_screen_dpi(screen_dpi, start_tavvy):
    """Per-monitor dpi aware: the description's 96-dpi geometry scaled by dpi / 96 (1.5 at 150 %)."""
    info = start_tavvy().info()
    scale = lambda v: (v * screen_dpi + 48) // 96  # MulDiv rounding
    assert info["client"] == (scale(316), scale(80))
    assert [c["rect"] for c in info["controls"]] == [
        tuple(scale(v) for v in (l, t, w, h)) for _, _, l, t, w, h, _ in BUTTONS]

# The About window's labels and link as described (left, top, width, height at 96 dpi).
ABOUT_TEXTS = {
    "Tavvy 1.0": (92, 164, 76, 13),
    "This application uses OpenCV library ": (42, 185, 176, 13),
    "under a BSD license ": (81, 204, 97, 13),
    ADDRESS: (73, 226, 114, 17),
}


def test_about_labels_grow_to_fit_their_text_at_any_dpi(screen_dpi, start_tavvy, bench):
    """Each label and the link is as large as described or as its text in the window's font,
    whichever is larger, at 96, 144 and 192 dpi: nothing is clipped or wrapped."""
    start_tavvy()
    info = wb.wait_for(lambda: bench.probe.read("About", "TAboutForm"), 10, what="the About window through Win32")
    scale = lambda v: (v * screen_dpi + 48) // 96  # MulDiv rounding
    assert info and info["client"] == (scale(260), scale(251)), "laid out for this dpi"
    font_height = -((11 * screen_dpi + 48) // 96)
    seen = set()
    for c in info["controls"]:
        text = ADDRESS if c["class"] == "SysLink" else c["text"]
        if text not in ABOUT_TEXTS:
            continue
        seen.add(text)
        r = bench.wine.run(wb.TEST_PROGRAMS / "winprobe.exe", "--text-size", "Tahoma", font_height, text)
        tw, th = map(int, r.stdout.split())
        left, top, width, height = ABOUT_TEXTS[text]
        assert c["rect"] == (scale(left), scale(top), max(scale(width), tw), max(scale(height), th)), text
    assert seen == set(ABOUT_TEXTS)


def art_box(png: Path) -> tuple[int, int, int, int]:
    """Left, top, width, height of a rendering's visible art (alpha above a quarter)."""
    out = subprocess.run(["convert", str(png), "-alpha", "extract", "-threshold", "25%", "-format", "%@", "info:"],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    size, x, y = out.split("+")
    w, h = size.split("x")
    return int(x), int(y), int(w), int(h)


def test_about_logo_grows_with_the_window_and_stays_centred(screen_dpi, start_tavvy, bench):
    """At 96, 144 and 192 dpi the logo is the rendering made for that size (not the 96-dpi picture
    in a grown frame), and its art sits in the middle of the window, as at 96 dpi."""
    tavvy = start_tavvy()
    choose(tavvy, open_menu(tavvy), 12 + 1)  # About
    wb.wait_for(lambda: centred_over_main(bench), 20, what="About shown")
    info = wb.wait_for(lambda: bench.probe.read("About", "TAboutForm"), 10, what="the About window through Win32")
    shot = wb.settled_screenshot(bench.screen).astype(int)
    (left, top, width, height), = [c["rect"] for c in info["controls"] if c["style"] & 0x1F == 0x0E]  # SS_BITMAP
    ox, oy = info["origin"]
    picture = shot[oy + top:oy + top + height, ox + left:ox + left + width]
    background = picture[0, 0]
    # The art: pixels well away from the window's colour (the soft edge's faintest steps aside).
    ys, xs = np.nonzero(np.abs(picture - background).sum(axis=-1) > 3 * 64)
    assert len(xs) > 100, "no logo drawn"
    drawn = (int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1))
    rendering = wb.REPO / "resources" / {96: "logo.png", 144: "logo-144.png", 192: "logo-192.png"}[screen_dpi]
    _, _, art_w, art_h = art_box(rendering)
    assert abs(drawn[0] - art_w) <= 2 and abs(drawn[1] - art_h) <= 2, (drawn, (art_w, art_h))
    _, _, w96, h96 = art_box(wb.REPO / "resources" / "logo.png")
    assert abs(art_w - w96 * screen_dpi / 96) <= 2 and abs(art_h - h96 * screen_dpi / 96) <= 2, "scaled with the window"
    centre = left + (xs.min() + xs.max() + 1) / 2
    assert abs(centre - info["client"][0] / 2) <= 1.5, "in the middle of the window"
