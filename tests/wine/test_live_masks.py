"""Live masks ("Follow Faces") under Wine: masks that follow a photo moving across the screen,
clicks through the mask window, "Clear", a still screen's CPU, and the program's exit.

The stage holds one opaque mask, "Block" (plain magenta), so a live mask shows on the screen as a
magenta rectangle three times the face; Wine shows per-pixel alpha only as cut out (alpha 0) or
opaque, so the bench checks where masks are, not how they blend: the blend of the mask layer is
checked natively against the drawing "Draw On Screen" uses (tests/unit/follow). Wine 8 refuses
SetWindowDisplayAffinity (a stub returning FALSE), so these tests run the path that takes the
mask window off the screen for each snapshot; the capture exclusion of Windows 10 2004 and later
cannot be shown here."""
from __future__ import annotations

import subprocess
import time
from pathlib import Path

import numpy as np
import pytest

import winebench as wb
from test_menu_about import choose, open_menu

ASTRONAUT = wb.REPO / "tests" / "data" / "faces" / "skimage_astronaut.png"
ASTRONAUT_FACE = (178, 80, 266, 170)  # annotated face box in the 512x512 picture
MAGENTA = (255, 0, 255)


def block_stage(stage: Path) -> Path:
    """Leaves one mask, "Block": an opaque magenta square."""
    for png in (stage / "Masks").glob("*.png"):
        png.unlink()
    subprocess.run(["convert", "-size", "60x60", "xc:#ff00ff", f"PNG24:{stage / 'Masks' / 'Block.png'}"], check=True,
                   timeout=60)
    return stage


def follow_faces(app):
    """Turns "Follow Faces" on: Random, Block, About, Follow Faces (separators do not count)."""
    choose(app, open_menu(app), 3)


def magenta_box(shot: np.ndarray):
    """Bounding box (left, top, right, bottom) of the magenta pixels, if there are many."""
    ys, xs = np.nonzero(np.all(shot == MAGENTA, axis=-1))
    if len(xs) < 2000:
        return None
    return int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1


def face_on_screen(window_rect, shown=600):
    """The astronaut's face centre and size on the screen, for the picture shown at shown x shown."""
    x, y = window_rect[:2]
    scale = shown / 512
    left, top, right, bottom = ASTRONAUT_FACE
    return x + (left + right) / 2 * scale, y + (top + bottom) / 2 * scale, (right - left) * scale


@pytest.fixture
def live_tavvy(start_tavvy, stage_copy):
    # Tests show their pictures before "Draw On Screen" makes the mask window: with no window
    # manager, X stacks a window shown later above it, whatever Win32's topmost band says.
    app = start_tavvy(stage=block_stage(stage_copy))
    follow_faces(app)
    return app


def test_masks_follow_a_photo_moving_across_the_screen(live_tavvy, show_picture, bench):
    app = live_tavvy
    # The photo starts still; the follow loop finds its face; then it moves 5 px every 66 ms.
    moving = show_picture(ASTRONAUT, 60, 200, 600, 600, move=(5, 0, 200))
    app.click_control("Draw On Screen")
    wb.wait_for(lambda: app.caption() == "Tavvy 1 Face Detected", 60, what="the face followed")
    wb.wait_for(lambda: magenta_box(app.screenshot()) is not None, 30, what="the live mask")
    show_picture.start_moves()
    on_face, off_face, samples = 0, [], 0
    while True:
        before = bench.screen.window_rect(moving)
        shot = app.screenshot()
        after = bench.screen.window_rect(moving)
        if before[0] == after[0] and after[0] >= 60 + 5 * 200:
            break  # the move has ended
        samples += 1
        box = magenta_box(shot)
        if box is None:
            continue  # the masks were off the screen for a snapshot
        # Where the face was while the screenshot was taken, and how far the mask's centre was.
        fx0, fy, size = face_on_screen(before)
        fx1, _, _ = face_on_screen(after)
        mx, my = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
        lag = max(0.0, min(abs(mx - fx0), abs(mx - fx1)) if not fx0 <= mx <= fx1 else 0.0)
        # (The detector's box is a little larger than the annotated one: the mask's width within 30%.)
        if lag < 0.75 * size and abs(my - fy) < 0.25 * size and abs((box[2] - box[0]) / (3 * size) - 1) < 0.3:
            on_face += 1
        else:
            off_face.append((before, after, box))
    assert samples >= 4, "screenshots during the move"
    assert on_face >= max(3, samples // 2), (on_face, samples, off_face)
    assert not off_face, off_face
    assert app.caption() == "Tavvy 1 Face Detected"


def test_zz_diag(start_tavvy, stage_copy, show_picture, bench, tmp_path):
    app = start_tavvy(stage=block_stage(stage_copy), env={"TAVVY_TRACE": "1", "WINEDEBUG": "+debugstr"})
    follow_faces(app)
    show_picture(ASTRONAUT, 60, 200, 600, 600, move=(8, 0, 150))
    app.click_control("Draw On Screen")
    time.sleep(8)
    print((tmp_path / "tavvy.log").read_text()[-6000:])
    assert False
