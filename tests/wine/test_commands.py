"""The three commands under Wine, on a 1920x1080 screen with face photos: what the user sees and
the files the commands leave behind.

The expected picture comes from tavvy-cli, which runs the same detector and drawing code natively
on a screenshot taken just before the click. The program's stage here holds a single mask, so
random choice is predictable and the screen must match that picture exactly (outside Tavvy's own
window, whose button and caption change)."""
from __future__ import annotations

import os
import re
import shutil
import struct
import subprocess
import zlib
from pathlib import Path

import numpy as np
import pytest

import winebench as wb

FACES = wb.REPO / "tests" / "data" / "faces"
NATIVE_BUILD = Path(os.environ.get("TAVVY_NATIVE_BUILD") or wb.REPO / "build" / "native")
CLI = NATIVE_BUILD / "tools" / "tavvy-cli"

# Photos placed around the screen, away from Tavvy's window in the middle; the astronaut's mask
# runs over the top edge and the group on the right over the right edge.
LAYOUT = [("skimage_astronaut.png", 0, 0), ("dlib_2008_001322.png", 1400, 20),
          ("tracking_faces.png", 40, 700), ("dlib_2008_001009.png", 1500, 560)]


windows_path = wb.windows_path


def cmdprobe(bench, *args) -> subprocess.CompletedProcess:
    return bench.wine.run(wb.TEST_PROGRAMS / "cmdprobe.exe", *args)


def error_box(bench) -> list[str] | None:
    """The lines of the visible error box captioned "Tavvy" (its static text and buttons)."""
    r = cmdprobe(bench, "--dialog", "Tavvy")
    return r.stdout.decode("utf-8").splitlines() if r.returncode == 0 else None


def dismiss_error_box(bench):
    cmdprobe(bench, "--press-ok", "Tavvy")
    wb.wait_for(lambda: cmdprobe(bench, "--dialog", "Tavvy").returncode == 1, 20, what="the error box to close")


def alpha(bench) -> int:
    return int(cmdprobe(bench, "--alpha", "*", "TMainForm").stdout.decode().strip() or -1)


def single_mask_stage(stage: Path, name: str = "Cat") -> Path:
    """Leaves only one mask in the stage's Masks folder."""
    for png in (stage / "Masks").glob("*.png"):
        if png.stem != name:
            png.unlink()
    assert (stage / "Masks" / f"{name}.png").exists()
    return stage


@pytest.fixture(scope="module")
def backdrop(tmp_path_factory) -> Path:
    """A full-screen picture without faces: behind the photos, every pixel of the screen belongs to
    a window that repaints itself (the bare X root would keep painted masks)."""
    path = tmp_path_factory.mktemp("backdrop") / "backdrop.png"
    subprocess.run(["convert", "-size", "1920x1080", "gradient:#5a7d9a-#c8d6e5", str(path)], check=True, timeout=60)
    return path


def show_layout(show_picture, screen, layout=LAYOUT, backdrop: Path | None = None) -> np.ndarray:
    if backdrop:
        show_picture(backdrop, 0, 0)
    for name, x, y in layout:
        show_picture(FACES / name, x, y)
    return wb.settled_screenshot(screen)


def expected_masking(before: np.ndarray, stage: Path, work: Path, mask: str = "Cat") -> tuple[str, np.ndarray]:
    """What "Capture" should make of this screen: caption and picture, from tavvy-cli."""
    assert CLI.exists(), f"{CLI} is missing: run scripts/build"
    src, out = work.parent / "before.ppm", work.parent / "expected.png"
    h, w, _ = before.shape
    src.write_bytes(b"P6\n%d %d\n255\n" % (w, h) + before.tobytes())
    png = work.parent / "before.png"
    subprocess.run(["convert", str(src), str(png)], check=True, timeout=60)
    r = subprocess.run([str(CLI), "mask", str(png), str(out), "--masks", str(stage / "Masks"), "--mask", mask],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return r.stdout.strip(), wb.read_picture(out)


def outside(app, shape) -> np.ndarray:
    """A mask of the screen without Tavvy's own window (and a margin for its frame)."""
    x, y, w, h = app.bench.screen.window_rect(app.wid)
    keep = np.ones(shape[:2], bool)
    keep[max(y - 40, 0):y + h + 10, max(x - 10, 0):x + w + 10] = False
    return keep


def mismatch(a: np.ndarray, b: np.ndarray, keep: np.ndarray) -> int:
    return int((np.any(a != b, axis=-1) & keep).sum())


def png_chunks(data: bytes) -> list[tuple[bytes, bytes]]:
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, pos = [], 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunks.append((kind, data[pos + 8:pos + 8 + length]))
        pos += 12 + length
    return chunks


@pytest.fixture
def one_mask_tavvy(start_tavvy, stage_copy):
    return start_tavvy(stage=single_mask_stage(stage_copy))


def test_draw_on_screen_masks_every_face_and_nothing_else(start_tavvy, stage_copy, show_picture, bench, backdrop):
    # Pictures first: without a window manager, X stacks a window shown later above Tavvy.
    show_layout(show_picture, bench.screen, backdrop=backdrop)
    app = start_tavvy(stage=single_mask_stage(stage_copy))
    before = wb.settled_screenshot(bench.screen)
    caption, expected = expected_masking(before, app.exe.parent, app.cwd)
    # Nearly every one of the 9 annotated faces is found (the detector's own tests measure recall).
    count = int(re.match(r"Tavvy (\d+) Faces? Detected", caption).group(1))
    assert count >= 8, caption

    keep = outside(app, before.shape)
    assert mismatch(before, expected, keep) > 50_000, "the expected picture has masks in it"
    for attempt in range(2):  # the second click repaints first: masks are not masked again
        if attempt:  # so the second run's caption shows when it is done
            assert bench.probe.set_caption(caption, "Tavvy")
            wb.wait_for(lambda: app.caption() == "Tavvy", 20, what="the caption reset")
        app.click_control("Draw On Screen")
        wb.wait_for(lambda: app.caption().endswith("Detected"), 60, what="the face count")
        assert app.caption() == caption
        wb.wait_for(lambda: mismatch(app.screenshot(), expected, keep) == 0, 30,
                    what=f"the masked screen (click {attempt + 1})")
        assert not (app.cwd / "Bitmap.bmp").exists()


def test_clear_wipes_the_masks_and_resets_the_caption(one_mask_tavvy, show_picture, bench):
    app = one_mask_tavvy
    before = show_layout(show_picture, bench.screen, LAYOUT[:1])
    keep = outside(app, before.shape)
    app.click_control("Draw On Screen")
    wb.wait_for(lambda: app.caption() == "Tavvy 1 Face Detected", 60, what="one face")
    wb.wait_for(lambda: mismatch(app.screenshot(), before, keep) > 10_000, 30, what="a mask on the screen")

    app.click_control("Clear")
    wb.wait_for(lambda: app.caption() == "Tavvy", 20, what="the caption back to Tavvy")
    wb.wait_for(lambda: mismatch(app.screenshot(), before, keep) == 0, 30, what="the screen as it was")
    assert not (app.cwd / "Tavvy.png").exists()


def test_capture_writes_the_masked_screen_and_replaces_it(one_mask_tavvy, show_picture, bench):
    app = one_mask_tavvy
    before = show_layout(show_picture, bench.screen)
    caption, expected = expected_masking(before, app.exe.parent, app.cwd)
    keep = outside(app, before.shape)
    target = app.cwd / "Tavvy.png"

    app.click_control("Capture")
    wb.wait_for(lambda: target.exists() and app.caption() == caption, 60, what="Tavvy.png")
    wb.wait_for(lambda: alpha(bench) == 255, 20, what="the window opaque again")
    assert not (app.cwd / "Bitmap.bmp").exists()
    # Masks in the file, not on the screen; under Wine the window itself cannot be hidden from a
    # capture (layered alpha needs a compositor), so its area is not compared.
    captured = wb.read_picture(target)
    assert captured.shape == (1080, 1920, 3)
    assert mismatch(captured, expected, keep) == 0
    assert mismatch(app.screenshot(), before, keep) == 0

    data = target.read_bytes()
    chunks = png_chunks(data)
    kinds = [k for k, _ in chunks]
    assert kinds[0] == b"IHDR" and kinds[-1] == b"IEND" and set(kinds[1:-1]) == {b"IDAT"}
    assert struct.unpack(">IIBBBBB", chunks[0][1]) == (1920, 1080, 8, 2, 0, 0, 0)
    idat = [d for k, d in chunks if k == b"IDAT"]
    assert all(len(d) == 65535 for d in idat[:-1]) and 0 < len(idat[-1]) <= 65535
    raw = zlib.decompress(b"".join(idat))
    stride = 1 + 1920 * 3
    assert len(raw) == stride * 1080 and all(raw[y * stride] == 1 for y in range(1080)), "Sub filter on every row"

    # A second capture replaces the file (the old one is never left half-written).
    first = target.stat()
    app.click_control("Capture")
    wb.wait_for(lambda: target.stat().st_mtime_ns != first.st_mtime_ns, 60, what="a new Tavvy.png")
    wb.wait_for(lambda: alpha(bench) == 255, 20, what="the window opaque again")
    assert mismatch(wb.read_picture(target), expected, keep) == 0
    assert sorted(p.name for p in app.cwd.iterdir()) == ["Tavvy.png"]


def _corrupt_mask(stage, work):
    (stage / "Masks" / "Cat.png").write_bytes(b"GIF89a not a png")
    return ("The file being read is not a valid \"Portable Network Graphics\" image because it contains an "
            "invalid header. This file may be corrupted, try obtaining it again.")


def _truncated_mask(stage, work):
    data = (stage / "Masks" / "Cat.png").read_bytes()
    (stage / "Masks" / "Cat.png").write_bytes(data[:len(data) // 2])
    return "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."


def _empty_masks(stage, work):
    for png in (stage / "Masks").glob("*.png"):
        png.unlink()
    return "List index out of bounds (0)"


def _mask_too_large(stage, work):
    """A valid header of a mask with more pixels than an 8K screen: refused at the header."""
    path = stage / "Masks" / "Cat.png"
    data = bytearray(path.read_bytes())
    data[16:24] = struct.pack(">II", 7681, 4320)
    data[29:33] = struct.pack(">I", zlib.crc32(bytes(data[12:29])))
    path.write_bytes(bytes(data))
    return "PNG image is too large: 7681 x 4320 pixels, above the limit of 33177600 pixels and 16384 pixels a side."


def _mask_file_too_large(stage, work):
    """A 1 GB mask file (sparse) with the PNG signature: refused by its size, unread."""
    path = stage / "Masks" / "Cat.png"
    with open(path, "r+b") as f:
        f.truncate(1 << 30)
    return (f"The file \"{windows_path(path)}\" is too large: 1073741824 bytes, above the limit of "
            "286345216 bytes.")


ERROR_CASES = {"corrupt mask": _corrupt_mask, "truncated mask": _truncated_mask, "no masks": _empty_masks,
               "mask too large": _mask_too_large, "mask file too large": _mask_file_too_large}


@pytest.mark.parametrize("case", ERROR_CASES)
def test_mask_errors_show_their_message_and_the_program_goes_on(case, start_tavvy, stage_copy, show_picture, bench):
    stage = single_mask_stage(stage_copy)
    expected = ERROR_CASES[case](stage, None)
    app = start_tavvy(stage=stage)
    before = show_layout(show_picture, bench.screen, LAYOUT[:1])

    app.click_control("Draw On Screen")
    box = wb.wait_for(lambda: error_box(bench), 60, what="the error box")
    assert f"Static: {expected}" in box and "Button: OK" in box
    assert app.caption() == "Tavvy 1 Face Detected"  # the count is shown before any mask loads
    dismiss_error_box(bench)
    assert not (app.cwd / "Bitmap.bmp").exists()
    assert mismatch(app.screenshot(), before, outside(app, before.shape)) == 0  # nothing drawn

    app.click_control("Clear")  # still working
    wb.wait_for(lambda: app.caption() == "Tavvy", 20, what="the caption back to Tavvy")


def test_missing_mask_file_names_its_full_path(start_tavvy, stage_copy, show_picture, bench):
    stage = single_mask_stage(stage_copy)
    app = start_tavvy(stage=stage)
    (stage / "Masks" / "Cat.png").unlink()  # listed at start, gone by the time a face needs it
    show_layout(show_picture, bench.screen, LAYOUT[:1])
    app.click_control("Draw On Screen")
    box = wb.wait_for(lambda: error_box(bench), 60, what="the error box")
    path = windows_path(stage / "Masks" / "Cat.png")
    assert f"Static: Cannot open file \"{path}\". File not found." in box
    dismiss_error_box(bench)


def test_capture_onto_a_held_tavvy_png_keeps_the_old_file(one_mask_tavvy, show_picture, bench, tmp_path):
    app = one_mask_tavvy
    show_layout(show_picture, bench.screen, LAYOUT[:1])
    target = app.cwd / "Tavvy.png"
    target.write_bytes(b"the previous capture")
    log = tmp_path / "hold.log"
    holder = bench.wine.start(wb.TEST_PROGRAMS / "cmdprobe.exe", "--hold", "Tavvy.png", cwd=app.cwd, log=log)
    try:
        wb.wait_for(lambda: log.exists() and b"held" in log.read_bytes(), 30, what="the file held open")
        app.click_control("Capture")
        box = wb.wait_for(lambda: error_box(bench), 60, what="the error box")
        # The system's sharing-violation text (Wine's wording; Windows says the file is being used
        # by another process), not "Access denied." which renaming over an open file gives.
        assert f"Static: Cannot create file \"{windows_path(target)}\". Sharing violation." in box
        dismiss_error_box(bench)
    finally:
        wb.stop_process(holder)
    assert target.read_bytes() == b"the previous capture"
    assert sorted(p.name for p in app.cwd.iterdir()) == ["Tavvy.png"]  # no snapshot, no temporary file
    wb.wait_for(lambda: alpha(bench) == 255, 20, what="the window opaque again after the failure")

    app.click_control("Capture")  # with the file free again, capturing works
    wb.wait_for(lambda: target.read_bytes()[:4] == b"\x89PNG", 60, what="the new capture")


@pytest.fixture
def read_only_work(tmp_path):
    """A working folder the program cannot write to. Root writes through permission bits, so the
    folder is a read-only bind mount of itself."""
    work = tmp_path / "ro-work"
    work.mkdir()
    if subprocess.run(["mount", "--bind", str(work), str(work)], capture_output=True).returncode != 0:
        pytest.skip("bind mounts are not available here")
    try:
        if subprocess.run(["mount", "-o", "remount,ro,bind", str(work)], capture_output=True).returncode != 0:
            pytest.skip("read-only remounts are not available here")
        yield work
    finally:
        if subprocess.run(["umount", str(work)], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", str(work)], capture_output=True)


def test_read_only_working_folder_reports_the_snapshot_file(read_only_work, start_tavvy, stage_copy, show_picture,
                                                             bench):
    app = start_tavvy(stage=single_mask_stage(stage_copy), cwd=read_only_work)
    show_layout(show_picture, bench.screen, LAYOUT[:1])
    app.click_control("Draw On Screen")
    box = wb.wait_for(lambda: error_box(bench), 60, what="the error box")
    assert f"Static: Cannot create file \"{windows_path(read_only_work / 'Bitmap.bmp')}\". Access denied." in box
    dismiss_error_box(bench)
    app.click_control("Clear")
    wb.wait_for(lambda: app.caption() == "Tavvy", 20, what="the caption back to Tavvy")


@pytest.fixture
def png_viewer(bench, tmp_path):
    """Makes the prefix open .png files with a command that writes down the path it was given."""
    record = tmp_path / "opened.txt"
    progid = r"HKCR\TavvyTest.PngViewer"
    command = f'C:\\windows\\system32\\cmd.exe /c echo %1>>"{windows_path(record)}"'
    bench.wine.run("reg", "add", progid + r"\shell\open\command", "/ve", "/d", command, "/f")
    bench.wine.run("reg", "add", r"HKCR\.png", "/ve", "/d", "TavvyTest.PngViewer", "/f")
    try:
        yield record
    finally:
        bench.wine.run("reg", "delete", r"HKCR\.png", "/ve", "/f")
        bench.wine.run("reg", "delete", progid, "/f")


def test_capture_opens_tavvy_png_by_its_full_path(one_mask_tavvy, png_viewer, bench):
    app = one_mask_tavvy
    app.click_control("Capture")
    wb.wait_for(lambda: png_viewer.exists() and png_viewer.read_text().strip(), 60, what="the viewer to be started")
    opened = [line.strip().strip('"') for line in png_viewer.read_text().splitlines()]
    assert [p.lower() for p in opened] == [windows_path(app.cwd / "Tavvy.png").lower()]
    assert (app.cwd / "Tavvy.png").exists()
