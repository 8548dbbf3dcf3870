"""The second half of scripts/run (after setup and build): starts the staged Tavvy under Wine."""
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "wine"))
import winebench as wb  # noqa: E402

OUT = REPO / "build" / "run"
PHOTO = REPO / "resources" / "demo" / "astronaut.png"


class Stop(Exception):
    pass


def on_signal(signum, frame):
    raise Stop()


def press(screen, info, caption):
    """Clicks the main part of a button of Tavvy's window, as a user would."""
    ox, oy = info["origin"]
    for c in info["controls"]:
        if c["text"] == caption:
            left, top, width, height = c["rect"]
            screen.click(ox + left + min(width, 80) // 2, oy + top + height // 2)
            return
    raise RuntimeError(f"Tavvy has no button {caption!r}")


def button_points(probe, caption) -> list[tuple[str, tuple[int, int]]]:
    """Where to click for each of Tavvy's buttons, in screen pixels, with what the click does."""
    info = wb.wait_for(lambda: probe.read(caption, "TMainForm"), 60, what="Tavvy's buttons")
    ox, oy = info["origin"]
    points = []
    for c in info["controls"]:
        left, top, width, height = c["rect"]
        y = oy + top + height // 2
        if c["style"] & 0xF == 0xC:  # BS_SPLITBUTTON: the main part, then the arrow at its right end
            points.append((f"presses \"{c['text']}\"", (ox + left + (width - 22) // 2, y)))
            points.append((f"opens the mask menu (the arrow of \"{c['text']}\")", (ox + left + width - 8, y)))
        else:
            points.append((f"presses \"{c['text']}\"", (ox + left + width // 2, y)))
    return points


def press_commands(wine, screen, wid):
    """The main job, done once for the newcomer: "Draw On Screen", then "Capture"."""
    probe = wb.Probe(wine)
    info = wb.wait_for(lambda: probe.read("Tavvy"), 60, what="Tavvy's buttons")
    (OUT / "Tavvy.png").unlink(missing_ok=True)

    press(screen, info, "Draw On Screen")
    caption = wb.wait_for(lambda: (lambda c: c if c.endswith("Detected") else None)(screen.window_name(wid)), 120,
                          what="the face count in Tavvy's caption")
    # The masks are drawn right after the caption changes: wait until the screen holds still.
    masked = OUT / "masked-screen.png"
    last = [None]

    def settled():
        shot = screen.screenshot(masked)
        same = last[0] is not None and (shot == last[0]).all()
        last[0] = shot
        return same

    wb.wait_for(settled, 60, interval=0.3, what="the masks on the screen")
    print(f"run: pressed \"Draw On Screen\": caption \"{caption}\"; masks on the screen, see {masked.relative_to(REPO)}")

    info = wb.wait_for(lambda: probe.read(caption), 60, what="Tavvy's buttons")
    press(screen, info, "Capture")
    capture = OUT / "Tavvy.png"
    wb.wait_for(lambda: capture.exists(), 120, what="Tavvy.png")  # put in place whole, by a rename
    print(f"run: pressed \"Capture\": the masked snapshot is {capture.relative_to(REPO)} "
          "(Wine has no picture viewer to open it with)")


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    exe = wb.STAGE / "Tavvy.exe"
    signal.signal(signal.SIGTERM, on_signal)
    own_display = not os.environ.get("DISPLAY")
    xvfb = wine = None
    try:
        if own_display:
            xvfb = wb.Xvfb()
            print(f"run: no display; started a virtual 1920x1080 screen on {xvfb.display} (Xvfb pid {xvfb.pid})")
        else:
            xvfb = type("Existing", (), {"display": os.environ["DISPLAY"], "env": lambda self: dict(os.environ)})()
            print(f"run: using your display {xvfb.display}")
        print("run: preparing the Wine prefix (the first time takes a minute) ...", flush=True)
        prefix = wb.private_prefix(xvfb.display)
        wine = wb.Wine(xvfb, prefix)
        screen = wb.Screen(xvfb)

        if own_display:
            # A full-screen window under the photo, as a desktop would be: it repaints itself when
            # Tavvy asks every window to (before each snapshot, and on "Clear"), so the part of a
            # mask that hangs over the photo's edge never stays painted on the bare X root.
            backdrop = OUT / "backdrop.bmp"
            subprocess.run(["convert", "-size", "%dx%d" % wb.SCREEN, "gradient:#5a7d9a-#c8d6e5", "-type", "TrueColor",
                            f"BMP3:{backdrop}"], check=True, timeout=60)
            wine.start(wb.TEST_PROGRAMS / "showpic.exe", backdrop.name, 0, 0, cwd=OUT)
            screen.wait_window("^showpic backdrop.bmp$", 60)
            bmp = wb.to_bmp(PHOTO, OUT / "astronaut.bmp")
            wine.start(wb.TEST_PROGRAMS / "showpic.exe", bmp.name, 40, 28, 1024, 1024, cwd=OUT)
            screen.wait_window("^showpic astronaut.bmp$", 60)
            print(f"run: showing the demo photo {PHOTO.relative_to(REPO)} at 40,28 (1024x1024)")

        tavvy = wine.start(exe, cwd=OUT, log=OUT / "wine.log")
        wid = screen.wait_window("^Tavvy$", 60)
        print(f"run: Tavvy is running (pid {tavvy.pid}, working directory {OUT.relative_to(REPO)}, "
              f"Wine messages in {(OUT / 'wine.log').relative_to(REPO)})")

        if not own_display:
            print("run: close Tavvy's window (or press Ctrl+C) to stop")
            tavvy.wait()
            print("run: Tavvy has ended")
            return 0

        shot = OUT / "screen.png"
        screen.screenshot(shot)
        x, y, w, h = screen.window_rect(wid)
        print(f"run: screenshot in {shot.relative_to(REPO)}; Tavvy's window is at {x},{y} ({w}x{h})")
        press_commands(wine, screen, wid)
        print("run: drive it from another terminal; each command presses what it says:")
        for what, (bx, by) in button_points(wb.Probe(wine), screen.window_name(wid)):
            print(f"       DISPLAY={xvfb.display} xdotool mousemove {bx} {by} click 1   # {what}")
        print(f"run: the screenshot is refreshed every 5 seconds; press Ctrl+C to stop")
        while tavvy.poll() is None:
            time.sleep(5)
            screen.screenshot(shot)
        print("run: Tavvy has ended")
        return 0
    except (KeyboardInterrupt, Stop):
        print("\nrun: stopping")
        return 0
    finally:
        if wine:
            wine.stop()
            wine.kill_server()
            wb.remove_prefix(wine.prefix)
        if own_display and xvfb:
            xvfb.stop()
        if own_display:
            print("run: stopped Tavvy, Wine and the virtual screen")


if __name__ == "__main__":
    sys.exit(main())
