"""The mask menu and the About window under Wine, as a user works them.

Wine's popup menus live in the program's own memory, so the bench reads them from the screen:
the menu's rectangle is what changes when it opens, its entries are the runs of text rows, the
check mark is the dark glyph in an entry's left margin, and entries are chosen with the keyboard."""
from __future__ import annotations

import shutil
from pathlib import Path

import numpy as np
import pytest

import winebench as wb
from test_commands import alpha, cmdprobe, expected_masking, mismatch, outside, show_layout

MASKS = wb.REPO / "Masks"
ADDRESS = "www.tavvy-project.org"


def masks_stage(stage: Path, names: list[str]) -> Path:
    """The stage with exactly these masks (shipped pictures under the given names)."""
    shipped = sorted(MASKS.glob("*.png"))
    folder = stage / "Masks"
    shutil.rmtree(folder)
    folder.mkdir()
    for i, name in enumerate(names):
        shutil.copy(shipped[i % len(shipped)], folder / f"{name}.png")
    return stage


def button_rect(app) -> tuple[int, int, int, int]:
    """Screen left, top, width, height of "Draw On Screen"."""
    ox, oy = app.client_origin()
    for c in app.info(app.caption())["controls"]:
        if c["text"] == "Draw On Screen":
            left, top, width, height = c["rect"]
            return ox + left, oy + top, width, height
    raise AssertionError("no Draw On Screen button")


def changed_box(before: np.ndarray, after: np.ndarray, below: int):
    """Bounding box (left, top, right, bottom) of what changed at or below y = below, if much did."""
    diff = np.any(before != after, axis=-1)
    diff[:below] = False
    ys, xs = np.nonzero(diff)
    if len(xs) < 200:
        return None
    return int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1


class Menu:
    def __init__(self, box, shot):
        self.left, self.top, self.right, self.bottom = box
        self.shot = shot.astype(int)

    @property
    def height(self):
        return self.bottom - self.top

    def _dark_rows(self, x0, x1) -> np.ndarray:
        area = self.shot[self.top + 2:self.bottom - 2, self.left + x0:self.right + x1].sum(axis=-1)
        return self.top + 2 + np.nonzero((area < 300).any(axis=1))[0]

    def entries(self) -> list[tuple[int, int]]:
        """Top and bottom rows of each entry's text (separators are grey lines, not dark)."""
        runs: list[list[int]] = []
        for y in self._dark_rows(17, -4):
            if runs and y - runs[-1][1] <= 3:  # an accelerator's underline belongs to its text
                runs[-1][1] = y
            else:
                runs.append([y, y])
        return [(a, b) for a, b in runs]

    def checked(self) -> list[int]:
        """Indexes of the entries with a check mark in their margin."""
        glyph = set(self._dark_rows(3, 16 - (self.right - self.left)).tolist())
        return [i for i, (a, b) in enumerate(self.entries()) if any(a - 3 <= y <= b + 3 for y in glyph)]


def open_menu(app, at=None, button=1, below=None) -> Menu:
    """Opens the menu (by default with a click on the split button's arrow) and reads it."""
    screen = app.bench.screen
    left, top, width, height = button_rect(app)
    screen.click(5, 1075)  # the pointer away from everything: no hover highlight in the pictures
    before = wb.settled_screenshot(screen)
    x, y = at or (left + width - 8, top + height // 2)
    screen.click(x, y, button)
    floor = below if below is not None else top + height
    (shot,) = wb.wait_for(lambda: (lambda s: (s,) if changed_box(before, s, floor) else None)(
        wb.settled_screenshot(screen)), 20, what="the menu on the screen")
    return Menu(changed_box(before, shot, floor), shot)


def choose(app, menu: Menu, entry: int):
    """Chooses the entry-th entry (separators do not count) with the arrow keys and Enter."""
    run = app.bench.screen._run
    run("xdotool", "key", "--delay", "50", *(["Down"] * (entry + 1)), "Return")
    wb.wait_for(lambda: changed_box(menu.shot.astype(np.uint8), app.screenshot(), menu.top) is not None, 20,
                what="the menu to close")


def dismiss(app, menu: Menu):
    app.bench.screen._run("xdotool", "key", "Escape")
    wb.wait_for(lambda: changed_box(menu.shot.astype(np.uint8), app.screenshot(), menu.top) is not None, 20,
                what="the menu to close")


@pytest.mark.long
def test_menu_opens_below_the_button_with_random_checked_and_stray_separators_hidden(start_tavvy, stage_copy,
                                                                                        tmp_path):
    heights = {}
    for count in (0, 1, 2, 12):
        stage = masks_stage(shutil.copytree(stage_copy, tmp_path / f"stage{count}"), [f"M{i}" for i in range(count)])
        app = start_tavvy(stage=stage, cwd=tmp_path / f"work{count}")
        menu = open_menu(app)
        left, top, width, height = button_rect(app)
        assert (menu.left, menu.top) == (left, top + height), "directly below the button, left edges aligned"
        assert len(menu.entries()) == count + 3, "Random, the masks, About, Follow Faces"
        assert menu.checked() == [0], "Random is checked at start"
        heights[count] = menu.height
        dismiss(app, menu)
        wb.stop_process(app.proc)
        wb.wait_for(lambda: not app.bench.screen.find_windows("^Tavvy$"), 20, what="Tavvy to close")

    row = heights[2] - heights[1]               # one more mask entry
    separator = heights[1] - heights[0] - row   # with a mask, the second separator shows as well
    assert 10 < row < 40 and 0 < separator < row, heights
    assert heights[12] == heights[2] + 10 * row


@pytest.mark.long
def test_chosen_mask_goes_on_every_face_and_random_brings_the_mix_back(start_tavvy, stage_copy, show_picture, bench):
    # A&B shows its ampersand and loads A&B.png; "-" is an ordinary entry, not a separator.
    names = ["A&B", "-", "Cat"]
    stage = masks_stage(stage_copy, names)
    show_layout(show_picture, bench.screen)
    app = start_tavvy(stage=stage)
    before = wb.settled_screenshot(bench.screen)
    keep = outside(app, before.shape)
    target = app.cwd / "Tavvy.png"
    # The menu lists the masks in the order the system lists the folder: match each entry's
    # result against every mask.
    expected = {name: expected_masking(before, stage, app.cwd, mask=name)[1] for name in names}

    menu = open_menu(app)
    assert len(menu.entries()) == len(names) + 3, "the entry named - is not a separator"
    dismiss(app, menu)

    def capture() -> np.ndarray:
        first = target.stat().st_mtime_ns if target.exists() else None
        app.click_control("Capture")
        wb.wait_for(lambda: target.exists() and target.stat().st_mtime_ns != first, 60, what="Tavvy.png")
        wb.wait_for(lambda: alpha(bench) == 255, 20, what="the window opaque again")
        return wb.read_picture(target)

    worn = []
    for entry in (1, 2, 3):
        choose(app, open_menu(app), entry)
        captured = capture()
        worn += [name for name in names if mismatch(captured, expected[name], keep) == 0]
        menu = open_menu(app)
        assert menu.checked() == [entry], "the check mark moved to the chosen mask"
        dismiss(app, menu)
    assert sorted(worn) == sorted(names), "each entry puts its own mask on every face"

    choose(app, open_menu(app), 0)  # Random
    random = capture()
    last = expected[worn[-1]]
    assert mismatch(random, last, keep) > 0, "nine faces, three masks: random picks again"
    menu = open_menu(app)
    assert menu.checked() == [0]
    dismiss(app, menu)


def about_rect(bench):
    r = cmdprobe(bench, "--rect", "About", "TAboutForm")
    left, top, right, bottom, visible = map(int, r.stdout.decode().split())
    return left, top, right, bottom, bool(visible)


def main_rect(bench):
    left, top, right, bottom, _ = map(int, cmdprobe(bench, "--rect", "*", "TMainForm").stdout.decode().split())
    return left, top, right, bottom


def centred_over_main(bench) -> bool:
    l, t, r, b, visible = about_rect(bench)
    ml, mt, mr, mb = main_rect(bench)
    div = lambda a, b: int(a / b)  # integer division towards zero: About is taller than Tavvy
    return visible and l == ml + div((mr - ml) - (r - l), 2) and t == mt + div((mb - mt) - (b - t), 2)


@pytest.mark.long
def test_about_is_centred_over_the_main_window_every_time_and_closing_it_only_hides_it(tavvy, bench):
    l, t, r, b, visible = about_rect(bench)
    assert not visible, "created hidden"
    choose(tavvy, open_menu(tavvy), 12 + 1)  # About, after Random and the twelve masks
    wb.wait_for(lambda: centred_over_main(bench), 20, what="About centred over Tavvy")
    l, t, r, b, _ = about_rect(bench)
    assert (r - l, b - t) > (260, 251), "client 260x251 plus its frame"

    about = bench.screen.wait_window("^About$")
    bench.screen._run("xdotool", "windowmove", "--sync", about, "50", "60")
    wb.wait_for(lambda: not centred_over_main(bench), 20, what="About moved away")
    choose(tavvy, open_menu(tavvy), 13)
    wb.wait_for(lambda: centred_over_main(bench), 20, what="About centred again")

    assert cmdprobe(bench, "--close", "About", "TAboutForm").returncode == 0  # its close button
    wb.wait_for(lambda: not about_rect(bench)[4], 20, what="About hidden")
    assert tavvy.proc.poll() is None and bench.screen.exists(tavvy.wid), "the program goes on"

    choose(tavvy, open_menu(tavvy), 13)
    wb.wait_for(lambda: centred_over_main(bench), 20, what="About shown again")
    assert cmdprobe(bench, "--close", "*", "TMainForm").returncode == 0
    assert tavvy.proc.wait(timeout=30) == 0, "closing the main window ends the program, About open or not"


@pytest.fixture
def browser_recorder(bench, tmp_path):
    """Points Wine's browser launcher at a script that writes down what it was asked to open."""
    record = tmp_path / "opened.txt"
    script = tmp_path / "browser.sh"
    script.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{record}'\n")
    script.chmod(0o755)
    key = r"HKCU\Software\Wine\WineBrowser"
    bench.wine.run("reg", "add", key, "/v", "Browsers", "/d", str(script), "/f")
    try:
        yield record
    finally:
        bench.wine.run("reg", "delete", key, "/v", "Browsers", "/f")


def test_link_opens_the_address_over_https_on_a_click_but_not_on_enter(tavvy, bench, browser_recorder):
    choose(tavvy, open_menu(tavvy), 13)
    wb.wait_for(lambda: about_rect(bench)[4], 20, what="About")
    about = bench.screen.wait_window("^About$")
    info = wb.wait_for(lambda: bench.probe.read("About"), 20, what="About's controls")
    link = next(c for c in info["controls"] if c["class"].lower() == "syslink")
    assert link["rect"] == (73, 226, 114, 17)
    assert link["text"] == f'<a href="{ADDRESS}">{ADDRESS}</a>'
    ox, oy = info["origin"]
    lx, ly, lw, lh = link["rect"]

    # Enter on the focused link (it is first in the tab order) does nothing.
    bench.screen.key(about, "Return")
    bench.screen.click(ox + 5, oy + 5)  # a click elsewhere in the window: nothing either
    # A click on the link text opens the address once, with its scheme.
    bench.screen.click(ox + lx + 10, oy + ly + lh // 2)
    wb.wait_for(lambda: browser_recorder.exists(), 30, what="the browser to be asked")
    wb.wait_for(lambda: f"https://{ADDRESS}" in browser_recorder.read_text(), 30, what="the address")
    # Wine's launcher hands the address on in its canonical form, with the root path's slash.
    assert [line.rstrip("/") for line in browser_recorder.read_text().splitlines()] == [f"https://{ADDRESS}"]


@pytest.fixture
def windows_xp(bench):
    """The Wine prefix reports Windows XP while the test runs."""
    key = r"HKCU\Software\Wine"
    bench.wine.run("reg", "add", key, "/v", "Version", "/d", "winxp64", "/f")
    try:
        yield
    finally:
        bench.wine.run("reg", "delete", key, "/v", "Version", "/f")


def test_before_vista_the_button_is_plain_and_its_right_click_menu_is_the_mask_menu(windows_xp, tavvy, bench):
    button = next(c for c in tavvy.info()["controls"] if c["text"] == "Draw On Screen")
    assert button["style"] & 0xF == 0x0, "a plain push button"
    left, top, width, height = button_rect(tavvy)
    at = (left + 30, top + 10)
    menu = open_menu(tavvy, at=at, button=3, below=top + 10)
    assert (menu.left, menu.top) == at, "the menu opens at the mouse"
    assert len(menu.entries()) == 12 + 3 and menu.checked() == [0]
    dismiss(tavvy, menu)
