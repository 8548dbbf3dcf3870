"""What Wine cannot show on the screen, one layer down: a stand-in face detector (detector_spy.dll
in place of Ondrix.dll) records the main window's opacity, the snapshot file and the program's
cursor at the moment the program asks for faces, right after the snapshot was taken, and the
cursor again once the command has ended; it can make the detector fail."""
from __future__ import annotations

import shutil

import pytest

import winebench as wb
from test_commands import alpha, dismiss_error_box, error_box

SPY = wb.TEST_PROGRAMS / "spy" / "detector_spy.dll"


@pytest.fixture
def spied(start_tavvy, stage_copy):
    shutil.copy(SPY, stage_copy / "Ondrix.dll")
    app = start_tavvy(stage=stage_copy)
    return app


def record(app) -> dict:
    words = (app.cwd / "spy.txt").read_text().split()
    return {"alpha": int(words[1]), "snapshot": int(words[3]), "cursor": words[5]}


def cursor_after(app) -> str:
    """The program's cursor once its thread handles messages again after the command."""
    after = app.cwd / "spy-after.txt"
    wb.wait_for(after.exists, 60, what="the program's thread back in its message loop")
    return after.read_text().split()[1]


def run(app, button: str):
    (app.cwd / "spy.txt").unlink(missing_ok=True)
    (app.cwd / "spy-after.txt").unlink(missing_ok=True)
    app.bench.probe.set_caption(app.caption(), "Tavvy")
    app.click_control(button)
    wb.wait_for(lambda: (app.cwd / "spy.txt").exists(), 60, what="the detector to be asked")


def test_capture_hides_the_window_for_the_snapshot_and_draw_does_not(spied, bench):
    (spied.cwd / "spy.ini").write_text("face 100 100 140 150\n")
    screen_bytes = 54 + 1920 * 1080 * 4  # file header, information header, 32-bit rows

    run(spied, "Capture")
    assert record(spied) == {"alpha": 0, "snapshot": screen_bytes, "cursor": "wait"}
    wb.wait_for(lambda: (spied.cwd / "Tavvy.png").exists(), 60, what="Tavvy.png")
    wb.wait_for(lambda: alpha(bench) == 255, 20, what="the window opaque again")
    assert cursor_after(spied) == "arrow"

    run(spied, "Draw On Screen")
    assert record(spied) == {"alpha": 255, "snapshot": screen_bytes, "cursor": "wait"}
    assert cursor_after(spied) == "arrow"
    wb.wait_for(lambda: spied.caption() == "Tavvy 1 Face Detected", 20, what="the caption")
    assert not (spied.cwd / "Bitmap.bmp").exists()


@pytest.mark.parametrize("button", ["Capture", "Draw On Screen"])
def test_a_failing_detector_is_reported_and_the_command_cleans_up(spied, bench, button):
    (spied.cwd / "spy.ini").write_text("fail Bitmap image is invalid: the file is truncated\n")
    run(spied, button)
    box = wb.wait_for(lambda: error_box(bench), 60, what="the error box")
    assert "Static: Bitmap image is invalid: the file is truncated." in box
    assert record(spied)["cursor"] == "wait"
    assert cursor_after(spied) == "arrow", "the arrow is back while the error box shows"
    dismiss_error_box(bench)
    assert alpha(bench) == 255, "the window is visible again after a failed capture"
    assert not (spied.cwd / "Bitmap.bmp").exists()
    assert not (spied.cwd / "Tavvy.png").exists()
    assert spied.caption() == "Tavvy", "no count: the detector gave none"
