"""The main window under Wine: what a user sees and can do before any command runs."""
import numpy as np
import pytest

import winebench as wb

WS_MAXIMIZEBOX, WS_MINIMIZEBOX, WS_THICKFRAME, WS_SYSMENU, WS_CAPTION, WS_POPUP = (
    0x00010000, 0x00020000, 0x00040000, 0x00080000, 0x00C00000, 0x80000000)
WS_EX_TOPMOST, WS_EX_LAYERED, WS_EX_TOOLWINDOW, WS_EX_APPWINDOW = 0x8, 0x80000, 0x80, 0x40000
BS_TYPEMASK, BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_SPLITBUTTON = 0xF, 0x0, 0x1, 0xC

# id, caption, left, top, width, height, button type, in tab order
BUTTONS = [
    (101, "Draw On Screen", 20, 27, 113, 25, BS_SPLITBUTTON),
    (102, "Capture", 140, 27, 75, 25, BS_PUSHBUTTON),
    (103, "Clear", 222, 27, 75, 25, BS_PUSHBUTTON),
]


def test_window_has_its_caption_size_frame_and_place(tavvy):
    info = tavvy.info()
    assert tavvy.caption() == "Tavvy"
    assert info["class"] == "TMainForm"
    assert info["client"] == (316, 80)
    assert info["dpi"] == 96
    style, exstyle = info["style"], info["exstyle"]
    assert style & WS_CAPTION == WS_CAPTION and style & WS_SYSMENU and style & WS_MINIMIZEBOX
    assert not style & (WS_MAXIMIZEBOX | WS_THICKFRAME | WS_POPUP), "fixed single border, no maximise"
    assert exstyle & WS_EX_TOPMOST and exstyle & WS_EX_LAYERED
    # The main window owns its taskbar button: unowned, app-window style, no tool-window style.
    assert not info["owned"] and exstyle & WS_EX_APPWINDOW and not exstyle & WS_EX_TOOLWINDOW

    # Centred in the work area (the whole screen here: Xvfb has no panels).
    x, y, w, h = tavvy.bench.screen.window_rect(tavvy.wid)
    assert (w, h) > (316, 80)
    assert abs((x + w / 2) - 1920 / 2) <= 1 and abs((y + h / 2) - 1080 / 2) <= 1


def test_buttons_with_their_captions_at_their_places_in_tab_order(tavvy):
    controls = tavvy.info()["controls"]
    assert [(c["id"], c["text"], *c["rect"], c["style"] & BS_TYPEMASK) for c in controls] == [
        (i, text, l, t, w, h, kind) for i, text, l, t, w, h, kind in BUTTONS]
    assert all(c["class"].lower() == "button" for c in controls)


def test_tab_moves_the_focus_through_the_buttons_in_tab_order(tavvy):
    screen, probe = tavvy.bench.screen, tavvy.bench.probe
    tavvy.click(5, 5)  # activates the window; the focus goes to the first control
    wb.wait_for(lambda: probe.focus("Tavvy") == "Draw On Screen", 10, what="focus on the first button")
    for expected in ["Capture", "Clear", "Draw On Screen", "Capture"]:
        screen._run("xdotool", "key", "Tab")
        wb.wait_for(lambda: probe.focus("Tavvy") == expected, 10, what=f"focus on {expected!r}")
    screen._run("xdotool", "key", "shift+Tab")
    wb.wait_for(lambda: probe.focus("Tavvy") == "Draw On Screen", 10, what="focus back with shift+Tab")


def _button_drawn(shot, background, left, top, width, height):
    """A button is drawn at exactly this rectangle: plain background just outside it, a border on
    its edges and dark text pixels inside."""
    outside = np.concatenate([shot[top - 2, left:left + width], shot[top + height + 1, left:left + width],
                              shot[top:top + height, left - 2], shot[top:top + height, left + width + 1]])
    edges = np.concatenate([shot[top, left + 3:left + width - 3], shot[top + height - 1, left + 3:left + width - 3],
                            shot[top + 3:top + height - 3, left], shot[top + 3:top + height - 3, left + width - 1]])
    inside = shot[top + 4:top + height - 4, left + 4:left + width - 4]
    is_bg = lambda px: np.all(px == background, axis=-1)
    return (is_bg(outside).all(), (~is_bg(edges)).mean() > 0.9,
            (inside.astype(int).sum(axis=-1) < 3 * 100).sum() > 20)


def test_screenshot_shows_the_three_buttons_where_described(tavvy):
    ox, oy = tavvy.client_origin()
    tavvy.bench.screen.click(5, 5)  # the pointer away from the buttons: no hover highlight

    def drawn():
        shot = tavvy.screenshot()
        client = shot[oy:oy + 80, ox:ox + 316]
        background = client[5, 5]
        return all(all(_button_drawn(shot, background, ox + l, oy + t, w, h)) for _, _, l, t, w, h, _ in BUTTONS)

    wb.wait_for(drawn, 20, what="the three buttons on the screen")
    # The same check fails for a rectangle that is off by a few pixels.
    shot = tavvy.screenshot()
    background = shot[oy + 5, ox + 5]
    assert not all(_button_drawn(shot, background, ox + 140 + 3, oy + 27, 75, 25))


def test_stays_above_a_window_opened_later(tavvy, show_picture, tmp_path):
    """Win32's z-order keeps Tavvy above a window shown and raised after it. (Without a window
    manager, Wine leaves the X stacking to the X server, so the screen pixels cannot show it.)"""
    x, y, w, h = tavvy.bench.screen.window_rect(tavvy.wid)
    red = tmp_path / "red.png"
    wb.subprocess.run(["convert", "-size", f"{w + 200}x{h + 200}", "xc:#ff0000", str(red)], check=True)
    show_picture(red, x - 100, y - 100)
    probe = tavvy.bench.probe
    assert probe.raise_window("showpic red-0.bmp")
    assert probe.window_at(x - 50, y - 50) == "showpic red-0.bmp"  # the later window is there
    ox, oy = tavvy.client_origin()
    for cx, cy in [(5, 5), (158, 40), (310, 75)]:
        assert probe.window_at(ox + cx, oy + cy) == "Tavvy"


def test_clear_puts_the_caption_back(tavvy):
    assert tavvy.bench.probe.set_caption("Tavvy", "3 faces")
    wb.wait_for(lambda: tavvy.caption() == "3 faces", 10, what="the changed caption")
    tavvy.click_control("Clear")
    wb.wait_for(lambda: tavvy.caption() == "Tavvy", 10, what="caption back to Tavvy")
    assert tavvy.proc.poll() is None


def test_clear_repaints_windows_over_what_was_drawn_on_the_screen(tavvy, show_picture, tmp_path):
    """Something painted straight onto the screen over another window is wiped by "Clear", as
    the windows repaint themselves."""
    blue = tmp_path / "blue.png"
    wb.subprocess.run(["convert", "-size", "300x200", "xc:#0000ff", str(blue)], check=True)
    show_picture(blue, 100, 100)
    wb.wait_for(lambda: tuple(tavvy.screenshot()[200, 250]) == (0, 0, 255), 20, what="the blue picture")
    # Paint over it through the screen's device context, as "Draw On Screen" does.
    assert tavvy.bench.probe.paint_screen(200, 150, 100, 100, (0, 255, 0))
    wb.wait_for(lambda: tuple(tavvy.screenshot()[200, 250]) == (0, 255, 0), 10, what="green on the screen")
    tavvy.click_control("Clear")
    wb.wait_for(lambda: tuple(tavvy.screenshot()[200, 250]) == (0, 0, 255), 20, what="the picture repainted")


@pytest.mark.parametrize("how", ["alt+F4", "close button"])
def test_closing_the_window_ends_the_program(tavvy, how):
    screen = tavvy.bench.screen
    tavvy.click(5, 5)  # the window gets the keyboard focus
    if how == "alt+F4":
        screen._run("xdotool", "key", "alt+F4")
    else:
        # The close button at the caption bar's right end (Wine draws the frame itself here).
        x, y, w, _ = screen.window_rect(tavvy.wid)
        ox, oy = tavvy.client_origin()
        screen.click(x + w - (ox - x) - 8, y + (oy - y) // 2)
    tavvy.proc.wait(timeout=20)
    assert tavvy.proc.returncode == 0
    wb.wait_for(lambda: not screen.exists(tavvy.wid), 10, what="the window gone")
