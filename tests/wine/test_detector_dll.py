"""Ondrix.dll under Wine: DetectFaces on "Bitmap.bmp" gives exactly the faces that the native
`tavvy-cli detect --json` finds in the same file, GetFaceRolls their roll angles, and its
failures come back as messages.

Needs the Windows build (detector_probe.exe and Ondrix.dll; TAVVY_WIN_BUILD, default build/win)
and the native one (tavvy-cli; TAVVY_NATIVE_BUILD, default build/native). Skips without wine or
the builds, or fails with TAVVY_REQUIRE_WINE=1 (scripts/test sets it).
The Wine prefix is TAVVY_WINEPREFIX, or the session's own (a private copy, as every session has).
"""
from __future__ import annotations

import json
import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

import winebench as wb

REPO = Path(__file__).resolve().parents[2]
WIN_BUILD = Path(os.environ.get("TAVVY_WIN_BUILD") or REPO / "build" / "win").resolve()
NATIVE_BUILD = Path(os.environ.get("TAVVY_NATIVE_BUILD") or REPO / "build" / "native").resolve()
FACES = REPO / "tests" / "data" / "faces"


def _ondrix() -> Path | None:
    for candidate in (WIN_BUILD / "stage" / "Ondrix.dll", WIN_BUILD / "src" / "detector" / "Ondrix.dll"):
        if candidate.exists():
            return candidate
    return None


def cannot_run(reason: str):
    if os.environ.get("TAVVY_REQUIRE_WINE") == "1":
        pytest.fail(reason)
    pytest.skip(reason)


@pytest.fixture(scope="module")
def wine_env(request):
    if shutil.which("wine") is None:
        cannot_run("wine is not installed")
    # A prefix shared with another session running at once would be a fault: the session's own
    # prefix unless one is named.
    prefix = os.environ.get("TAVVY_WINEPREFIX") or str(request.getfixturevalue("bench").wine.prefix)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)  # a console program: no window, no X needed
    return env


@pytest.fixture(scope="module")
def programs():
    probe, dll, cli = WIN_BUILD / "tests" / "detector_probe.exe", _ondrix(), NATIVE_BUILD / "tools" / "tavvy-cli"
    missing = [str(p) for p in (probe, dll, cli) if p is None or not p.exists()]
    if dll is None:
        missing.append("Ondrix.dll")
    if missing:
        cannot_run("not built: " + ", ".join(missing))
    return probe, dll, cli


def bmp_from_png(cli: Path, png: Path, out: Path) -> None:
    """The picture as a 24-bit bottom-up BMP, as the program's snapshot stores it (PAM via tavvy-cli)."""
    pam = out.with_suffix(".pam")
    subprocess.run([str(cli), "png", "decode", str(png), str(pam)], check=True, timeout=120)
    data = pam.read_bytes()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    header = dict(line.split(" ", 1) for line in data[:end].decode().splitlines()[1:-1])
    width, height, depth = int(header["WIDTH"]), int(header["HEIGHT"]), int(header["DEPTH"])
    pixels = data[end:]
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        line = pixels[y * width * depth:(y + 1) * width * depth]
        for x in range(width):
            r, g, b = line[x * depth:x * depth + 3] if depth >= 3 else (line[x * depth],) * 3
            row += bytes((b, g, r))
        rows.append(bytes(row) + b"\0" * (stride - width * 3))
    body = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    out.write_bytes(b"BM" + struct.pack("<IHHI", 14 + 40 + len(body), 0, 0, 54) + info + body)


def run_probe(wine_env, programs, workdir: Path, calls: int | str = 1, timeout: int = 600) -> tuple[int, dict]:
    probe, dll, _ = programs
    shutil.copy(probe, workdir / probe.name)
    shutil.copy(dll, workdir / "Ondrix.dll")
    result = subprocess.run(["wine", probe.name, str(calls)], cwd=workdir, env=wine_env, capture_output=True,
                            text=True, timeout=timeout)
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    assert lines, f"no output from the probe: {result.stdout!r} {result.stderr[-2000:]!r}"
    return result.returncode, json.loads(lines[-1])


def native_detect(cli: Path, bmp: Path) -> dict:
    out = subprocess.run([str(cli), "detect", "--json", str(bmp)], check=True, capture_output=True, text=True,
                         timeout=600)
    return json.loads(out.stdout.splitlines()[0])


def turned_photo(photo: str, degrees: int, out: Path) -> Path:
    """The photo turned clockwise by degrees (corners filled grey), as a PNG."""
    subprocess.run(["convert", str(FACES / photo), "-background", "#808080", "-rotate", str(degrees), str(out)],
                   check=True, timeout=60)
    return out


@pytest.mark.parametrize("photo", ["tracking_faces.png", "dlib_2008_002079.png", "skimage_text.png",
                                   "skimage_astronaut.png turned 30"])
def test_same_faces_as_native_build(wine_env, programs, tmp_path, photo):
    bmp = tmp_path / "Bitmap.bmp"
    name, _, turn = photo.partition(" turned ")
    png = turned_photo(name, int(turn), tmp_path / "turned.png") if turn else FACES / name
    bmp_from_png(programs[2], png, bmp)
    expected = native_detect(programs[2], bmp)
    # Three calls in one process: the library's rectangles are reused, the answer must not change.
    status, answer = run_probe(wine_env, programs, tmp_path, calls=3)
    assert status == 0, answer
    assert answer["faces"] == expected["faces"]
    # GetFaceRolls: the same faces' roll angles, in the same order (last digits may differ by libm).
    assert answer["rolls"] == pytest.approx([d["roll"] for d in expected["details"]], abs=0.01)
    if name != "skimage_text.png":
        assert expected["faces"], "the photo has faces; the comparison would prove little without them"
    if turn:
        assert any(abs(roll - int(turn)) < 8 for roll in answer["rolls"]), answer


def test_program_whose_detecting_thread_ended_exits_at_once(wine_env, programs, tmp_path):
    """A thread that called DetectFaces and ended before the program: the program still ends
    when main returns (state kept per thread once made such a program hang at exit for minutes)."""
    bmp = tmp_path / "Bitmap.bmp"
    bmp_from_png(programs[2], FACES / "skimage_astronaut.png", bmp)
    expected = native_detect(programs[2], bmp)
    status, answer = run_probe(wine_env, programs, tmp_path, calls="thread", timeout=120)
    assert status == 0, answer
    assert answer["faces"] == expected["faces"] and expected["faces"]


def test_missing_snapshot_is_an_error_message(wine_env, programs, tmp_path):
    status, answer = run_probe(wine_env, programs, tmp_path)
    assert status == 1
    message = answer["error"]
    assert message == f'Cannot open file "{wb.windows_path(tmp_path / "Bitmap.bmp")}". File not found'


def test_broken_snapshot_gives_the_readers_message(wine_env, programs, tmp_path):
    bmp = tmp_path / "Bitmap.bmp"
    bmp_from_png(programs[2], FACES / "skimage_text.png", bmp)
    bmp.write_bytes(bmp.read_bytes()[:5000])
    native = subprocess.run([str(programs[2]), "detect", str(bmp)], capture_output=True, text=True, timeout=120)
    assert native.returncode == 1
    status, answer = run_probe(wine_env, programs, tmp_path)
    assert status == 1
    assert native.stderr.strip().endswith(answer["error"]), (native.stderr, answer)


def test_call_from_inside_the_callback_does_not_deadlock(wine_env, programs, tmp_path):
    """The faces reach the caller's list outside the library's lock: a host whose Add calls
    DetectFaces again gets both answers instead of a hung process (the timeout)."""
    bmp = tmp_path / "Bitmap.bmp"
    bmp_from_png(programs[2], FACES / "tracking_faces.png", bmp)
    expected = native_detect(programs[2], bmp)["faces"]
    assert expected
    status, answer = run_probe(wine_env, programs, tmp_path, calls="reenter", timeout=180)
    assert status == 0, answer
    assert answer == {"faces": expected, "inner": expected}


def test_snapshot_above_the_cap_is_refused_unread(wine_env, programs, tmp_path):
    """A "Bitmap.bmp" above the largest possible snapshot, with headers that pass, is refused by its
    size, said as such."""
    bmp = tmp_path / "Bitmap.bmp"
    with open(bmp, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 0, 0, 0, 54) + struct.pack("<IiiHHIIiiII", 40, 64, 64, 1, 32, 0, 0, 0, 0, 0, 0))
        f.truncate(512 * 1024 * 1024 + 4097)  # sparse: no disk space, no time
    status, answer = run_probe(wine_env, programs, tmp_path, timeout=180)
    assert status == 1
    message = answer["error"]
    assert message == (f'The file "{wb.windows_path(bmp)}" is too large: 536875009 bytes, '
                       'above the limit of 536875008 bytes')


def test_snapshot_that_is_a_named_pipe_is_refused_without_waiting(wine_env, programs, tmp_path):
    """A "Bitmap.bmp" that is a named pipe no one writes to: refused by what it is, at once."""
    os.mkfifo(tmp_path / "Bitmap.bmp")
    status, answer = run_probe(wine_env, programs, tmp_path, timeout=120)
    assert status == 1
    assert answer["error"] == f'Cannot open file "{wb.windows_path(tmp_path / "Bitmap.bmp")}". Not a regular file'
