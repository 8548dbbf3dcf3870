"""The error box, through the real window: a command fails naturally when its snapshot file
cannot be created (a folder named "Bitmap.bmp" is in the way, which no permission lets a file
replace), and the box shows the error the way every handler's error is shown."""
import pytest

import winebench as wb

MB_ICONERROR_STATIC = 0x3  # SS_ICON: the error icon is a static icon control
DIALOG_CLASS = "#32770"     # message boxes are dialogs
WS_VISIBLE = 0x10000000


@pytest.mark.parametrize("exe, caption", [("Tavvy.exe", "Tavvy"), ("MY.TOOL.EXE", "My")])
def test_failed_command_shows_the_error_box_and_the_program_goes_on(start_tavvy, stage_copy, tmp_path, exe, caption):
    if exe != "Tavvy.exe":
        (stage_copy / "Tavvy.exe").rename(stage_copy / exe)
    work = tmp_path / "work"
    (work / "Bitmap.bmp").mkdir(parents=True)
    tavvy = start_tavvy(cwd=work, exe=exe)
    screen, probe = tavvy.bench.screen, tavvy.bench.probe

    tavvy.click_control("Draw On Screen")
    # The box's template holds every button; the unused ones are hidden while it sets itself up,
    # before it is shown. So read it once it is on screen, and only what is visible.
    def shown_box():
        info = probe.read(caption, DIALOG_CLASS)
        return info if info and info.get("style", 0) & WS_VISIBLE else None

    info = wb.wait_for(shown_box, 30, what="the error box on screen")
    assert info["owned"], "owned by the main window"
    texts = [c["text"] for c in info["controls"] if c["style"] & WS_VISIBLE]
    message = next(t for t in texts if "Bitmap.bmp" in t)
    # The file's full path and the system's reason, with the full stop the box adds.
    assert message == f'Cannot create file "{wb.windows_path(work / "Bitmap.bmp")}". Access denied.'
    assert "OK" in texts
    assert not {"Cancel", "&Yes", "&No"} & set(texts)
    assert any(c["class"].lower() == "static" and c["style"] & 0x1F == MB_ICONERROR_STATIC for c in info["controls"])

    # The handler stopped; the program is still there and answers after the box is dismissed.
    assert tavvy.proc.poll() is None
    box = next(w for w in screen.find_windows(f"^{caption}$") if w != tavvy.wid)
    screen.key(box, "Return")
    wb.wait_for(lambda: not probe.read(caption, DIALOG_CLASS), 10, what="the box closed")
    assert tavvy.proc.poll() is None
    assert probe.set_caption("Tavvy", "2 faces")
    tavvy.click_control("Clear")
    wb.wait_for(lambda: tavvy.caption() == "Tavvy", 10, what="Clear still working")
    assert not (work / "Bitmap.bmp").is_file()
