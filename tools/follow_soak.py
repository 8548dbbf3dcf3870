#!/usr/bin/env python3
"""Memory of a long "Follow Faces" session under Wine: Tavvy.exe (build/win/stage, its shipped
masks) follows a photo that goes back and forth across a virtual screen of its own, and the
resident memory of the process running Tavvy.exe is read from /proc every few seconds.

    tools/follow_soak.py [--seconds 600] [--every 5]

Prints each sample, then the first (once following has started), peak and last figures, the
slope of a least-squares line through the samples after the first minute (kB a minute) and the
load average. Needs what the Wine bench needs (scripts/build program; wine, Xvfb, xdotool,
ImageMagick). Not a test: it takes as long as it is told to.
"""
from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "wine"))

import winebench as wb  # noqa: E402
from conftest import App, Bench  # noqa: E402
from test_menu_about import choose, open_menu  # noqa: E402

ASTRONAUT = wb.REPO / "tests" / "data" / "faces" / "skimage_astronaut.png"


def tavvy_pid(launched: int) -> int:
    """The process running Tavvy.exe: the one started, or the Wine process it started."""
    def runs_tavvy(pid: int) -> bool:
        try:
            return b"Tavvy.exe" in Path(f"/proc/{pid}/cmdline").read_bytes()
        except OSError:
            return False

    def children(pid: int) -> list[int]:
        found = []
        for task in Path(f"/proc/{pid}/task").iterdir():
            try:
                found += [int(c) for c in (task / "children").read_text().split()]
            except OSError:
                pass
        return found

    todo = [launched]
    while todo:
        pid = todo.pop()
        if runs_tavvy(pid) and Path(f"/proc/{pid}/exe").resolve().name != "wine":
            return pid
        todo += children(pid)
    return launched


def rss_kb(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for process {pid}")


def slope_kb_per_minute(samples: list[tuple[float, int]]) -> float:
    n = len(samples)
    if n < 2:
        return 0.0
    mt = sum(t for t, _ in samples) / n
    mr = sum(r for _, r in samples) / n
    var = sum((t - mt) ** 2 for t, _ in samples)
    return 60 * sum((t - mt) * (r - mr) for t, r in samples) / var if var else 0.0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=600, help="how long to follow (600)")
    parser.add_argument("--every", type=float, default=5, help="seconds between samples (5)")
    args = parser.parse_args()
    if not (wb.STAGE / "Tavvy.exe").exists():
        print(f"{wb.STAGE / 'Tavvy.exe'} is missing: run scripts/build program first", file=sys.stderr)
        return 2

    work = Path(tempfile.mkdtemp(prefix="follow-soak-"))
    try:
        with wb.session() as (xvfb, wine):
            bench = Bench(xvfb, wine, wb.Screen(xvfb), wb.Probe(wine))
            stage = work / "stage"
            shutil.copytree(wb.STAGE, stage)
            (work / "cwd").mkdir()
            # The photo first (X stacks a window shown later above the mask window), going 3 px
            # every 66 ms back and forth over 900 px.
            bmp = wb.to_bmp(ASTRONAUT, work / "astronaut.bmp")
            wine.start(wb.TEST_PROGRAMS / "showpic.exe", bmp.name, 60, 200, 600, 600, 3, 0, -300, cwd=work)
            bench.screen.wait_window(f"^showpic {bmp.name}$")
            proc = wine.start(stage / "Tavvy.exe", cwd=work / "cwd", log=work / "tavvy.log")
            app = App(bench, proc, bench.screen.wait_window("^Tavvy$"), stage / "Tavvy.exe", work / "cwd")
            wb.wait_for(lambda: bench.probe.read("Tavvy"), 30, what="Tavvy's window through Win32")
            # The menu: Random, one entry a mask, About, Follow Faces (the last).
            masks = len(list((stage / "Masks").glob("*.png")))
            choose(app, open_menu(app), masks + 2)
            app.click_control("Draw On Screen")
            wb.wait_for(lambda: app.caption() == "Tavvy 1 Face Detected", 120, what="the face followed")
            wb.wait_for(lambda: bench.probe.read("", "TavvyLiveMasks"), 30, what="the mask window")
            (work / "astronaut.bmp.go").touch()

            pid = tavvy_pid(proc.pid)
            print(f"following: Tavvy.exe is process {pid}; a sample every {args.every:g} s for "
                  f"{args.seconds:g} s", flush=True)
            samples: list[tuple[float, int]] = []
            start = time.monotonic()
            while True:
                t = time.monotonic() - start
                samples.append((t, rss_kb(pid)))
                print(f"{t:7.1f} s  {samples[-1][1] / 1024:8.1f} MB  {app.caption()}", flush=True)
                if t >= args.seconds:
                    break
                if proc.poll() is not None:
                    print("Tavvy ended", file=sys.stderr)
                    return 1
                time.sleep(min(args.every, max(0.0, args.seconds - t)))
            if not bench.probe.read("", "TavvyLiveMasks"):
                print("the mask window is gone: following stopped", file=sys.stderr)
                return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)

    rss = [r for _, r in samples]
    settled = [(t, r) for t, r in samples if t >= 60] or samples
    print(f"first {rss[0] / 1024:.1f} MB, at {settled[0][0]:.0f} s {settled[0][1] / 1024:.1f} MB, "
          f"peak {max(rss) / 1024:.1f} MB, last {rss[-1] / 1024:.1f} MB; "
          f"slope after the first minute {slope_kb_per_minute(settled):+.1f} kB/min over {len(samples)} samples")
    print("load average {:.2f} {:.2f} {:.2f}".format(*os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
