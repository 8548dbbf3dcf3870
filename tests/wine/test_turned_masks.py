"""Masks follow the head's tilt, under Wine.

The stage holds one test mask, "Bar": a magenta bar across a transparent square at the height
of the eyes, so the mask's own axis can be read back from the drawn pixels (the direction of the
magenta pixels' principal axis). Stand-in detector libraries give a face with a chosen roll (with
and without GetFaceRolls); the real Ondrix.dll is run on a photo turned by 30 degrees.
"""
from __future__ import annotations

import json
import math
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import winebench as wb
from test_commands import CLI, FACES, alpha, expected_masking, mismatch, outside

SPIES = wb.TEST_PROGRAMS / "spy"
MAGENTA = (255, 0, 255)
BAR = (300, 300, 30, 135, 270, 165)  # picture width, height; the bar's left, top, right, bottom (exclusive)
FACE = (300, 260, 380, 340)          # the stand-ins' face: its mask is (220, 180)-(460, 420)


def bar_stage(stage: Path) -> Path:
    """Leaves only the Bar mask (RGBA: per-pixel transparency) in the stage's Masks folder."""
    for png in (stage / "Masks").glob("*.png"):
        png.unlink()
    w, h, left, top, right, bottom = BAR
    subprocess.run(["convert", "-size", f"{w}x{h}", "xc:none", "-fill", "#ff00ff", "-draw",
                    f"rectangle {left},{top} {right - 1},{bottom - 1}", f"PNG32:{stage / 'Masks' / 'Bar.png'}"],
                   check=True, timeout=60)
    return stage


def bar_pixels(picture: np.ndarray) -> np.ndarray:
    return np.all(picture == MAGENTA, axis=-1)


def axis_degrees(pixels: np.ndarray) -> float:
    """The direction of the pixels' principal axis, degrees clockwise from the horizontal on screen."""
    ys, xs = np.nonzero(pixels)
    assert len(xs) > 500, "no bar drawn"
    dx, dy = xs - xs.mean(), ys - ys.mean()
    return 0.5 * math.degrees(math.atan2(2 * (dx * dy).sum(), (dx * dx).sum() - (dy * dy).sum()))


def turn_between(a: float, b: float) -> float:
    """The smallest turn between two axes (directions modulo 180 degrees)."""
    return abs((a - b + 90) % 180 - 90)


def upright_bar(shape, face) -> np.ndarray:
    """Where the upright drawing puts the bar for this face: mask rectangle three times the face,
    destination (x, y) taking picture column x * W // w and row y * H // h."""
    left, top, right, bottom = face
    fw, fh = right - left, bottom - top
    rl, rt, rw, rh = left - fw, top - fh, 3 * fw, 3 * fh
    w, h, bl, bt, br, bb = BAR
    ys, xs = np.mgrid[0:shape[0], 0:shape[1]]
    inside = (xs >= rl) & (xs < rl + rw) & (ys >= rt) & (ys < rt + rh)
    col, row = (xs - rl) * w // rw, (ys - rt) * h // rh
    return inside & (col >= bl) & (col < br) & (row >= bt) & (row < bb)


@pytest.fixture
def bar_tavvy(start_tavvy, stage_copy, show_picture, bench, tmp_path_factory):
    """bar_tavvy(library) -> App: Tavvy with the Bar mask and the given detector library (a
    stand-in's file name, or None for the real Ondrix.dll), over a full-screen backdrop."""
    def start(library: str | None):
        backdrop = tmp_path_factory.mktemp("backdrop") / "backdrop.png"
        subprocess.run(["convert", "-size", "1920x1080", "gradient:#5a7d9a-#c8d6e5", str(backdrop)], check=True,
                       timeout=60)
        show_picture(backdrop, 0, 0)
        stage = bar_stage(stage_copy)
        if library:
            shutil.copy(SPIES / library, stage / "Ondrix.dll")
        return start_tavvy(stage=stage)
    return start


def capture(app) -> np.ndarray:
    target = app.cwd / "Tavvy.png"
    target.unlink(missing_ok=True)
    app.bench.probe.set_caption(app.caption(), "Tavvy")
    wb.wait_for(lambda: app.caption() == "Tavvy", 20, what="the caption reset")
    app.click_control("Capture")
    wb.wait_for(lambda: target.exists() and app.caption().endswith("Detected"), 60, what="Tavvy.png")
    wb.wait_for(lambda: alpha(app.bench) == 255, 20, what="the window opaque again")
    return wb.read_picture(target)


def draw_on_screen(app, expected: np.ndarray, keep: np.ndarray):
    """Draw On Screen, then waits until the screen shows expected (outside Tavvy's window)."""
    app.bench.probe.set_caption(app.caption(), "Tavvy")
    wb.wait_for(lambda: app.caption() == "Tavvy", 20, what="the caption reset")
    app.click_control("Draw On Screen")
    wb.wait_for(lambda: app.caption().endswith("Detected"), 60, what="the face count")
    wb.wait_for(lambda: mismatch(app.screenshot(), expected, keep) == 0, 30, what="the masks on the screen")


@pytest.mark.parametrize("roll", [30.0, -45.0, 90.0])
def test_the_mask_turns_by_the_reported_roll_on_screen_and_in_the_capture(bar_tavvy, roll):
    app = bar_tavvy("detector_spy_roll.dll")
    (app.cwd / "spy.ini").write_text("face %d %d %d %d %g\n" % (*FACE, roll))
    before = wb.settled_screenshot(app.bench.screen)
    captured = capture(app)
    assert app.caption() == "Tavvy 1 Face Detected"
    bar = bar_pixels(captured)
    assert turn_between(axis_degrees(bar), roll) < 1.0
    ys, xs = np.nonzero(bar)
    assert abs(xs.mean() - 339.5) < 1 and abs(ys.mean() - 299.5) < 1, "turned about the face's centre"
    # The bar's area: its pixels' coverage, read from the green that magenta (green 0) took away
    # from the backdrop (the turned edges are blended, sampled between the mask's pixels).
    green_before, green = before[..., 1].astype(float), captured[..., 1].astype(float)
    coverage = np.clip(1 - green / np.maximum(green_before, 1), 0, 1) * outside(app, captured.shape)
    assert coverage.sum() == pytest.approx(upright_bar(captured.shape, FACE).sum(), rel=0.03), "the same bar, turned"
    # The screen gets the same pixels as the capture.
    draw_on_screen(app, captured, outside(app, captured.shape))


@pytest.mark.parametrize("library, roll", [("detector_spy.dll", 30.0), ("detector_spy_roll.dll", 5.0),
                                           ("detector_spy_roll.dll", -7.5)])
def test_masks_stay_upright_without_the_export_or_below_the_threshold(bar_tavvy, library, roll):
    """A library without GetFaceRolls (its roll in spy.ini goes nowhere), and small rolls: exactly
    the upright drawing."""
    app = bar_tavvy(library)
    (app.cwd / "spy.ini").write_text("face %d %d %d %d %g\n" % (*FACE, roll))
    before = wb.settled_screenshot(app.bench.screen)
    expected = before.copy()
    expected[upright_bar(before.shape, FACE)] = MAGENTA
    keep = outside(app, before.shape)
    captured = capture(app)
    assert mismatch(captured, expected, keep) == 0
    draw_on_screen(app, expected, keep)


def test_a_tilted_photo_gets_its_mask_along_the_eyes(bar_tavvy, show_picture, bench, tmp_path):
    """The real detector on a photo turned by 30 degrees: the mask's axis follows the face's roll
    that the detector reports, and Capture, Draw On Screen and tavvy-cli mask agree."""
    turned = tmp_path / "astronaut-30.png"
    subprocess.run(["convert", str(FACES / "skimage_astronaut.png"), "-background", "#808080", "-rotate", "30",
                    str(turned)], check=True, timeout=60)
    app = bar_tavvy(None)
    show_picture(turned, 60, 60)
    before = wb.settled_screenshot(bench.screen)
    shot = tmp_path / "before.png"
    bench.screen.screenshot(shot)
    found = json.loads(subprocess.run([str(CLI), "detect", "--json", str(shot)], check=True, capture_output=True,
                                      text=True, timeout=300).stdout.splitlines()[0])
    faces = [(f, r) for f, r in zip(found["faces"], (d["roll"] for d in found["details"])) if 60 <= f[0] and f[2] <= 60 + 700]
    if not faces:
        pytest.skip("the detector finds no face in the turned photo on this screen")
    assert len(faces) == 1, found
    face, roll = faces[0]
    assert abs(roll - 32.5) < 8, f"the photo's head is tilted about 32.5 degrees (2.5 + 30), detector: {roll}"

    caption, expected = expected_masking(before, app.exe.parent, app.cwd, mask="Bar")
    keep = outside(app, before.shape)
    captured = capture(app)
    assert app.caption() == caption
    assert mismatch(captured, expected, keep) == 0, "Capture and tavvy-cli mask draw the same pixels"
    left, top, right, bottom = face
    w, h = right - left, bottom - top
    near = np.zeros(before.shape[:2], bool)
    near[max(top - 2 * h, 0):bottom + 2 * h, max(left - 2 * w, 0):right + 2 * w] = True
    assert turn_between(axis_degrees(bar_pixels(captured) & near), roll) < 5
    draw_on_screen(app, expected, keep)
