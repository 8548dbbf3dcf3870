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

import os
import re
import subprocess
import time
from pathlib import Path

import numpy as np
import pytest

import winebench as wb
from test_commands import expected_masking, mismatch, outside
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
    """The astronaut's face centre and size on the screen, for the picture shown at shown x shown
    (window_rect: its window's position, and maybe its size)."""
    x, y = window_rect[:2]
    scale = shown / 512
    left, top, right, bottom = ASTRONAUT_FACE
    return x + (left + right) / 2 * scale, y + (top + bottom) / 2 * scale, (right - left) * scale


def mask_window_over_the_mask(app) -> dict:
    """The mask window as Win32 sees it, once it lies over the live mask on the screen (magenta
    left on the screen by an earlier "Draw On Screen" does not count)."""
    def over():
        box = magenta_box(app.screenshot())
        info = app.bench.probe.read("", "TavvyLiveMasks")
        if not box or not info or "client" not in info:
            return None
        (x, y), (w, h) = info["origin"], info["client"]
        return info if x <= box[0] and y <= box[1] and box[2] <= x + w and box[3] <= y + h else None
    return wb.wait_for(over, 60, what="the mask window over the live mask")


@pytest.fixture
def live_tavvy(start_tavvy, stage_copy):
    # Tests show their pictures before "Draw On Screen" makes the mask window: with no window
    # manager, X stacks a window shown later above it, whatever Win32's topmost band says.
    # Traced: how long each stop of following took ("Tavvy Stop following: total ... ms").
    app = start_tavvy(stage=block_stage(stage_copy), env={"TAVVY_TRACE": "1", "WINEDEBUG": "+debugstr"})
    follow_faces(app)
    return app


def stop_traced(tmp_path) -> float:
    """Milliseconds the last stop of following took, the follow thread and the mask window gone,
    from the program's trace."""
    def traced():
        found = re.findall(r"Stop following: total ([\d.]+) ms", (tmp_path / "tavvy.log").read_text(errors="replace"))
        return found[-1] if found else None
    return float(wb.wait_for(traced, 20, what="the stop of following in the trace"))


def test_masks_follow_a_photo_moving_across_the_screen(live_tavvy, show_picture, bench):
    app = live_tavvy
    # The photo starts still; the follow loop finds its face; then it moves 3 px every 66 ms.
    moving = show_picture(ASTRONAUT, 60, 200, 600, 600, move=(3, 0, 300))
    app.click_control("Draw On Screen")
    wb.wait_for(lambda: app.caption() == "Tavvy 1 Face Detected", 60, what="the face followed")
    wb.wait_for(lambda: magenta_box(app.screenshot()) is not None, 30, what="the live mask")
    show_picture.start_moves()
    # Many looks at the screen, each a few milliseconds (not a program started for the photo's
    # place): a loaded machine still takes enough for the share of them that shows the masks.
    on_face, off_face, samples = 0, [], 0
    while True:
        before = bench.screen.window_position(moving)
        shot = app.screenshot()
        after = bench.screen.window_position(moving)
        if before[0] == after[0] and after[0] >= 60 + 3 * 300:
            break  # the move has ended
        samples += 1
        box = magenta_box(shot)
        if box is None:
            continue  # the masks were off the screen for a snapshot
        # Where the face was while the screenshot was taken, and how far the mask's centre was. The
        # screenshot reads the screen row by row while the mask moves: its width and centre are
        # read on its middle row alone.
        fx0, fy, size = face_on_screen(before)
        fx1, _, _ = face_on_screen(after)
        my = (box[1] + box[3]) / 2
        row = np.nonzero(np.all(shot[int(my)] == MAGENTA, axis=-1))[0]
        box = (int(row.min()), box[1], int(row.max()) + 1, box[3]) if len(row) else box
        mx = (box[0] + box[2]) / 2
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


def head_picture(tmp_path: Path) -> Path:
    """The astronaut's head alone (168 x 170 pixels, the face in its middle)."""
    out = tmp_path / "head.png"
    subprocess.run(["convert", str(ASTRONAUT), "-crop", "168x170+138+40", "+repage", str(out)], check=True, timeout=60)
    return out


def control_rect(app, text: str) -> tuple[int, int, int, int]:
    """Screen left, top, right, bottom of a control of Tavvy's window."""
    ox, oy = app.client_origin()
    for c in app.info(app.caption())["controls"]:
        if c["text"] == text:
            left, top, width, height = c["rect"]
            return ox + left, oy + top, ox + left + width, oy + top + height
    raise AssertionError(f"no control {text!r}")


def test_a_click_through_a_mask_reaches_the_window_under_it_and_clear_leaves_the_screen_as_it_was(
        live_tavvy, show_picture, bench, tmp_path):
    app = live_tavvy
    # A head just above Tavvy's window, so that its mask (three times the face) covers "Clear".
    left, top, right, bottom = control_rect(app, "Clear")
    cx, cy = (left + right) // 2, (top + bottom) // 2
    window_top = bench.screen.window_rect(app.wid)[1]
    show_picture(head_picture(tmp_path), cx - 84, window_top + 15 - 170)
    before = wb.settled_screenshot(bench.screen)
    keep = outside(app, before.shape)
    app.click_control("Draw On Screen")
    wb.wait_for(lambda: app.caption() == "Tavvy 1 Face Detected", 60, what="the face followed")
    wb.wait_for(lambda: tuple(app.screenshot()[cy, cx]) == MAGENTA, 30, what="the live mask over Clear")
    assert bench.probe.window_at(cx, cy) == app.caption(), "Win32 finds Tavvy's window under the mask"

    bench.screen.click(cx, cy)  # on the mask's opaque pixels, over "Clear"
    wb.wait_for(lambda: app.caption() == "Tavvy", 20, what="Clear to get the click")
    assert stop_traced(tmp_path) < 1000, "Clear stops following at once"
    wb.wait_for(lambda: magenta_box(app.screenshot()) is None, 20, what="the live mask gone")
    wb.wait_for(lambda: mismatch(app.screenshot(), before, keep) == 0, 30, what="the screen as it was")


def test_turning_the_item_off_stops_following(live_tavvy, show_picture, bench, tmp_path):
    app = live_tavvy
    show_picture(ASTRONAUT, 60, 200, 600, 600)
    before = wb.settled_screenshot(bench.screen)
    keep = outside(app, before.shape)
    app.click_control("Draw On Screen")
    mask_window_over_the_mask(app)
    wb.wait_for(lambda: app.caption() == "Tavvy 1 Face Detected", 30, what="the face count")
    follow_faces(app)  # off again
    assert stop_traced(tmp_path) < 1000, "turning the item off stops following at once"
    wb.wait_for(lambda: mismatch(app.screenshot(), before, keep) == 0, 30, what="the screen as it was")
    wb.wait_for(lambda: app.caption() == "Tavvy", 10, what="the caption as after Clear")
    # "Draw On Screen" paints once again, as without the item.
    app.click_control("Draw On Screen")
    wb.wait_for(lambda: magenta_box(app.screenshot()) is not None, 60, what="the painted mask")
    assert bench.probe.read("", "TavvyLiveMasks") is None, "no mask window"


def tavvy_cpu_seconds(app) -> float:
    """User and system CPU of the Tavvy process so far (all its threads)."""
    fields = Path(f"/proc/{app.proc.pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_a_still_screen_costs_less_than_a_quarter_of_a_core_and_the_mask_window_stays_out_of_the_way(
        live_tavvy, show_picture, bench):
    app = live_tavvy
    show_picture(ASTRONAUT, 60, 200, 600, 600)
    app.click_control("Draw On Screen")
    # The mask window: over the masks (never the whole screen: Wine would hand a popup covering
    # it to the window manager and wait for one on each hide), topmost, click-through, no
    # taskbar button.
    info = mask_window_over_the_mask(app)
    assert info["client"][0] < 1920 and info["client"][1] < 1080, info
    WS_EX_TOPMOST, WS_EX_TRANSPARENT, WS_EX_TOOLWINDOW, WS_EX_LAYERED, WS_EX_NOACTIVATE = (
        0x8, 0x20, 0x80, 0x80000, 0x8000000)
    wanted = WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE
    assert info["exstyle"] & wanted == wanted, hex(info["exstyle"])
    assert not info["owned"]

    wb.settled_screenshot(bench.screen)  # the screen still, masks on
    cpu, start = tavvy_cpu_seconds(app), time.monotonic()
    wb.wait_for(lambda: time.monotonic() - start >= 6, 10, what="six seconds of a still screen")
    used = (tavvy_cpu_seconds(app) - cpu) / (time.monotonic() - start)
    assert used < 0.25, f"{used:.2f} of a core"
    assert magenta_box(app.screenshot()) is not None, "the mask still on the face"
    # Wine keeps the mask window from a window manager (an override-redirect X window): one it
    # handed to the manager would be stacked as the manager likes, and wait for it on each hide.
    assert "Override Redirect State: yes" in bench.screen._run("xwininfo", "-id", mask_x_window(app))


def mask_x_window(app) -> str:
    """The X window of Tavvy's mask window: the one of Tavvy's process that lies where Win32 puts
    the mask window."""
    def found():
        info = app.bench.probe.read("", "TavvyLiveMasks")
        if not info or "client" not in info:
            return None
        where = (*info["origin"], *info["client"])
        ours = app.bench.screen._run("xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid), check=False)
        return next((wid for wid in ours.split() if app.bench.screen.window_rect(wid) == where), None)
    return wb.wait_for(found, 20, what="the mask window's X window")


def test_capture_while_following_has_each_mask_once(live_tavvy, show_picture, bench):
    app = live_tavvy
    show_picture(ASTRONAUT, 60, 200, 600, 600)
    before = wb.settled_screenshot(bench.screen)
    caption, expected = expected_masking(before, app.exe.parent, app.cwd, mask="Block")
    assert caption == "Tavvy 1 Face Detected"
    keep = outside(app, before.shape)
    app.click_control("Draw On Screen")
    wb.wait_for(lambda: app.caption() == "Tavvy 1 Face Detected", 60, what="the face followed")
    mask_window_over_the_mask(app)
    target = app.cwd / "Tavvy.png"
    app.click_control("Capture")
    wb.wait_for(lambda: target.exists(), 60, what="Tavvy.png")
    # Wine cannot leave a window out of a snapshot (SetWindowDisplayAffinity is refused): the
    # mask window is taken off the screen for it. A live mask in the snapshot would hide the face
    # from the detector or show beside the drawn one.
    assert mismatch(wb.read_picture(target), expected, keep) == 0
    wb.wait_for(lambda: magenta_box(app.screenshot()) is not None, 30, what="the live mask back")


def close_with_alt_f4(app) -> float:
    """Closes the program as a user does; the seconds until its process has ended."""
    app.click(5, 5)  # the window gets the keyboard focus
    closing = time.monotonic()
    app.bench.screen._run("xdotool", "key", "alt+F4")
    app.proc.wait(timeout=40)
    assert app.proc.returncode == 0
    return time.monotonic() - closing


# Wine's X11 driver option for a screen with no window manager, for Tavvy.exe alone.
TAVVY_UNMANAGED = (r"HKCU\Software\Wine\AppDefaults\Tavvy.exe\X11 Driver", "Managed", "N")


@pytest.fixture
def no_window_manager(bench):
    """Each Tavvy the test starts runs as Wine runs programs where there is no window manager, as
    on the bench: its windows are never handed to one. By default Wine hands a window with a
    caption (Tavvy's main window) to the manager and, hiding or destroying it, waits for the
    manager's answer: 2 s with none, at every exit. The prefix's setting comes back after the test."""
    with wb.registry_setting(bench.wine, *TAVVY_UNMANAGED):
        yield


def test_the_program_ends_within_a_second_after_following(no_window_manager, start_tavvy, stage_copy, show_picture,
                                                          bench, tmp_path, record_property):
    # Wine's debug channel says each time Wine waited for a window manager in vain.
    app = start_tavvy(stage=block_stage(stage_copy), env={"TAVVY_TRACE": "1", "WINEDEBUG": "+debugstr"})
    follow_faces(app)
    # Above Tavvy's window all the way (a picture shown later lies over it in X's stacking).
    moving = show_picture(ASTRONAUT, 60, 40, 400, 400, move=(4, 0, 150))
    app.click_control("Draw On Screen")
    wb.wait_for(lambda: app.caption() == "Tavvy 1 Face Detected", 60, what="the face followed")
    show_picture.start_moves()
    # Following all through the move (150 steps of 66 ms, longer on a loaded machine).
    wb.wait_for(lambda: bench.screen.window_rect(moving)[0] >= 60 + 4 * 150, 120, what="the end of the move")
    assert app.caption() == "Tavvy 1 Face Detected"
    elapsed = close_with_alt_f4(app)
    record_property("exit_seconds", round(elapsed, 3))
    log = (tmp_path / "tavvy.log").read_text(errors="replace")
    stopped = re.search(r"Stop following: follow thread ([\d.]+) ms", log)
    assert stopped and float(stopped[1]) < 1000, "the follow thread stops within its current update"
    assert "wait_for_withdrawn_state" not in log, "Wine waited for a window manager"
    assert elapsed < 1.0, (f"{elapsed:.2f} s", log.count("Tavvy Follow: total"))
