"""The phase trace: with TAVVY_TRACE=1 each command writes its phases and their milliseconds with
OutputDebugString, which Wine prints on the program's standard error under WINEDEBUG=+debugstr
(no debugger needed). Without the variable nothing is written."""
from __future__ import annotations

import re

import winebench as wb
from test_commands import LAYOUT, show_layout, single_mask_stage

LINE = re.compile(r'Tavvy (Capture|Draw On Screen): ([A-Za-z. ]+?) (\d+\.\d) ms')
CAPTURE_PHASES = ["repaint", "snapshot", "write Bitmap.bmp", "copy snapshot", "detect", "draw", "encode",
                  "write Tavvy.png", "open", "total"]
DRAW_PHASES = ["repaint", "snapshot", "write Bitmap.bmp", "detect", "draw", "total"]


def phases(log, command: str) -> list[tuple[str, float]]:
    text = log.read_text(errors="replace") if log.exists() else ""
    return [(m[2], float(m[3])) for m in LINE.finditer(text) if m[1] == command]


def traced(log, command: str) -> list[tuple[str, float]]:
    """The phases of the command's last run, once its total is written."""
    return wb.wait_for(lambda: (p := phases(log, command)) and p[-1][0] == "total" and p, 60,
                       what=f"the {command} trace")


def test_each_command_traces_its_phases_and_milliseconds(start_tavvy, stage_copy, show_picture, bench, tmp_path):
    show_layout(show_picture, bench.screen, LAYOUT[:2])
    app = start_tavvy(stage=single_mask_stage(stage_copy), env={"TAVVY_TRACE": "1", "WINEDEBUG": "-all,+debugstr"})
    log = tmp_path / "tavvy.log"

    app.click_control("Capture")
    capture = traced(log, "Capture")
    assert [name for name, _ in capture] == CAPTURE_PHASES
    assert all(ms >= 0 for _, ms in capture)
    assert capture[-1][1] >= sum(ms for _, ms in capture[:-1]) - 1, "the total covers the phases"
    assert capture[CAPTURE_PHASES.index("repaint")][1] >= 100, "the program waits 100 ms for repaints"

    wb.wait_for(lambda: app.caption().endswith("Detected"), 60, what="the face count")
    app.click_control("Draw On Screen")
    draw = traced(log, "Draw On Screen")
    assert [name for name, _ in draw] == DRAW_PHASES


def test_without_the_variable_nothing_is_traced(start_tavvy, stage_copy, bench, tmp_path):
    app = start_tavvy(stage=single_mask_stage(stage_copy), env={"WINEDEBUG": "-all,+debugstr"})
    app.click_control("Capture")
    wb.wait_for(lambda: (app.cwd / "Tavvy.png").exists(), 60, what="Tavvy.png")
    wb.wait_for(lambda: app.caption().endswith("Detected"), 60, what="the face count")
    assert "Tavvy Capture" not in (tmp_path / "tavvy.log").read_text(errors="replace")
