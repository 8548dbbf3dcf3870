"""The release packages under Wine: the portable zip unpacked into a fresh folder, and the
installer run silently, its shortcut, the program started through the shortcut (the shell applies
its "Start in"), and the uninstaller.

The packages are made from the staged program under test (scripts/package --no-build) into the
session's temporary folder, so they always hold the build being tested."""
from __future__ import annotations

import re
import shutil
import zipfile
from pathlib import Path, PureWindowsPath

import numpy as np
import pytest

import packagebench as pb
import winebench as wb
from conftest import App

ASTRONAUT = wb.REPO / "tests" / "data" / "faces" / "skimage_astronaut.png"
# One session builds the packages and runs these tests (scripts/test: --dist loadgroup): not every
# session that happens to draw one of them.
pytestmark = [pytest.mark.xdist_group("packages"), pytest.mark.long]

UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavvy"
TEXT_FILES = {"README.txt", "LICENSE.txt", "THIRD_PARTY_NOTICES.txt"}


@pytest.fixture(scope="session")
def packages(tmp_path_factory) -> tuple[Path, Path]:
    return pb.build_packages(tmp_path_factory.mktemp("packages"))


@pytest.fixture(scope="session")
def shipped_programs(tmp_path_factory) -> dict[str, bytes]:
    """Tavvy.exe and Ondrix.dll as the packages must hold them: the stage's, stripped."""
    work = tmp_path_factory.mktemp("stripped")
    return {name: pb.stripped_program(name, work) for name in pb.PROGRAMS}


def expected_files() -> set[str]:
    masks = {f"Masks/{p.name}" for p in (wb.STAGE / "Masks").glob("*.png")}
    assert masks, "the stage has no masks"
    return {"Tavvy.exe", "Ondrix.dll"} | masks | TEXT_FILES


def files_under(folder: Path) -> set[str]:
    return {p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file()}


def test_zip_holds_one_folder_with_the_program_masks_and_texts_and_nothing_else(packages, shipped_programs):
    zip_path, _ = packages
    with zipfile.ZipFile(zip_path) as z:
        assert z.testzip() is None
        top = pb.zip_folder(z.namelist())
        assert top == zip_path.name.removesuffix("-win64.zip")  # Tavvy-<version>
        names = {n.removeprefix(top + "/") for n in z.namelist() if not n.endswith("/")}
        assert names == expected_files()  # no import library, no stray files
        for name in expected_files() - TEXT_FILES:
            expected = shipped_programs[name] if name in pb.PROGRAMS else (wb.STAGE / name).read_bytes()
            assert z.read(f"{top}/{name}") == expected, name
        texts = {name: z.read(f"{top}/{name}") for name in TEXT_FILES}
    for name in pb.PROGRAMS:  # stripped: well under the stage's size, which carries debug information
        assert len(shipped_programs[name]) < 0.7 * (wb.STAGE / name).stat().st_size, name
    for name, data in texts.items():
        assert b"\r\n" in data and b"\n" not in data.replace(b"\r\n", b""), f"{name}: Windows line ends"
    assert b"Copyright (c) 2026 Tavvy Project" in texts["LICENSE.txt"]
    assert b"MIT License" in texts["LICENSE.txt"]
    notices = texts["THIRD_PARTY_NOTICES.txt"].decode("utf-8")
    for needle in ("Jean-loup Gailly and Mark Adler", "MediaPipe", "winpthreads",
                   "TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION"):  # Apache-2.0's full text
        assert needle in notices, needle
    # The detector no longer ships OpenCV's cascade, and the notices say what does ship.
    assert "Intel License Agreement" not in notices
    assert "contain no OpenCV code or data" in notices


def draw_and_capture(app, show_picture, picture_at=(100, 100)) -> Path:
    """Shows the astronaut, runs "Draw On Screen" (one mask on the screen) and then "Capture";
    returns the Tavvy.png written into the program's working folder."""
    x0, y0 = picture_at
    show_picture(ASTRONAUT, x0, y0)
    screen = app.bench.screen
    face = (slice(y0 + 80, y0 + 220), slice(x0 + 160, x0 + 300))  # the astronaut's face
    photo = wb.read_picture(ASTRONAUT).astype(int)

    def photo_shown():
        shot = screen.screenshot()
        shown = shot[y0:y0 + photo.shape[0], x0:x0 + photo.shape[1]]
        return [shot] if np.abs(shown.astype(int) - photo).mean() < 2 else None

    before = wb.wait_for(photo_shown, 20, what="the photo on the screen")[0]

    app.click_control("Draw On Screen")
    wb.wait_for(lambda: app.caption() == "Tavvy 1 Face Detected", 60, what="the face count in the caption")
    wb.wait_for(lambda: not np.array_equal(screen.screenshot()[face], before[face]), 20,
                what="a mask drawn over the face")
    wb.wait_for(lambda: not (app.cwd / "Bitmap.bmp").exists(), 20, what="Bitmap.bmp deleted")

    app.click_control("Clear")
    wb.wait_for(lambda: app.caption() == "Tavvy", 20, what="the caption back to Tavvy")
    capture = app.cwd / "Tavvy.png"
    assert not capture.exists()
    app.click_control("Capture")
    wb.wait_for(lambda: capture.exists() and not (app.cwd / "Bitmap.bmp").exists(), 60,
                what="Tavvy.png written and Bitmap.bmp deleted")
    assert app.caption() == "Tavvy 1 Face Detected"
    shot = wb.read_picture(capture)
    assert shot.shape == (wb.SCREEN[1], wb.SCREEN[0], 3)
    assert not np.array_equal(shot[face], before[face]), "the capture has the mask over the face"
    return capture


def test_zip_unpacked_into_a_fresh_folder_runs(packages, start_tavvy, show_picture, tmp_path):
    zip_path, _ = packages
    downloads = tmp_path / "My Downloads"  # a space in the path, as Windows users have
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(downloads)
    folders = list(downloads.iterdir())
    assert [f.name for f in folders] == [zip_path.name.removesuffix("-win64.zip")]  # one folder, nothing beside it
    folder = folders[0]
    assert files_under(folder) == expected_files()
    # Started by a double-click in Explorer: the working folder is the unpacked folder.
    app = start_tavvy(stage=folder, cwd=folder)
    draw_and_capture(app, show_picture)
    assert app.proc.poll() is None


@pytest.fixture
def wine_user(bench):
    """The Wine user's folders in the session's prefix; Pictures made a real folder of the prefix
    (Wine links it to the Unix home, which a test must not write)."""
    home = pb.user_dir(bench.wine.prefix)
    assert home.is_dir(), f"no Wine user folder {home}"
    folders = {
        "pictures": pb.own_folder(home / "Pictures"),
        "install": home / "AppData" / "Local" / "Programs" / "Tavvy",
        "shortcut": home / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Tavvy.lnk",
    }
    yield folders
    # What a failed test may have left: the next test starts from a prefix without Tavvy.
    shutil.rmtree(folders["install"], ignore_errors=True)
    folders["shortcut"].unlink(missing_ok=True)
    (folders["pictures"] / "Tavvy.png").unlink(missing_ok=True)
    bench.wine.run("reg", "delete", "HKCU\\" + UNINSTALL_KEY, "/f")


def start_from_shortcut(bench, shortcut: Path, exe: Path, expected_cwd: Path) -> App:
    """Opens the .lnk as Explorer does (ShellExecute), so the shell applies its "Start in"."""
    proc = bench.wine.start("start", "/unix", shortcut)
    wid = bench.screen.wait_window("^Tavvy$")
    wb.wait_for(lambda: bench.probe.read("Tavvy"), 30, what="Tavvy's window through Win32")
    return App(bench, proc, wid, exe, expected_cwd)


def close_tavvy(bench):
    """Closes the Tavvy that the shell started (not a child of ours): asked first, then forced."""
    bench.wine.run("taskkill", "/IM", "Tavvy.exe")
    try:
        wb.wait_for(lambda: not bench.screen.find_windows("^Tavvy"), 10, what="Tavvy's window to close")
    except wb.Timeout:
        bench.wine.run("taskkill", "/F", "/IM", "Tavvy.exe")
        wb.wait_for(lambda: not bench.screen.find_windows("^Tavvy"), 20, what="Tavvy to end")


def reg_key_exists(bench, key: str) -> bool:
    return bench.wine.run("reg", "query", key).returncode == 0


def uninstall(bench, install_dir: Path):
    """Runs the uninstaller as Windows does (it copies itself to the temporary folder and returns
    at once) and waits for its copy to finish: the install folder disappears."""
    r = bench.wine.run(install_dir / "Uninstall.exe", "/S", timeout=120)
    assert r.returncode == 0, r.stderr.decode("utf-8", "replace")
    wb.wait_for(lambda: not install_dir.exists(), 90, what="the install folder removed")


def test_installer_per_user_shortcut_starts_in_pictures_and_uninstaller_keeps_captures(
        packages, shipped_programs, bench, wine_user, show_picture):
    _, setup = packages
    install, pictures, shortcut = wine_user["install"], wine_user["pictures"], wine_user["shortcut"]
    assert not install.exists() and not shortcut.exists()

    r = bench.wine.run(setup, "/S", timeout=300)
    assert r.returncode == 0, r.stderr.decode("utf-8", "replace")
    assert files_under(install) == expected_files() | {"Uninstall.exe"}
    for name in pb.PROGRAMS:
        assert (install / name).read_bytes() == shipped_programs[name], name
    assert reg_key_exists(bench, "HKCU\\" + UNINSTALL_KEY)
    assert not reg_key_exists(bench, "HKLM\\" + UNINSTALL_KEY)

    # The Start-menu shortcut: Tavvy.exe in the install folder, started in the user's Pictures.
    link = pb.read_shortcut(shortcut.read_bytes())
    assert link.target and PureWindowsPath(link.target).name == "Tavvy.exe"
    assert pb.unix_path(bench.wine, link.target).resolve() == (install / "Tavvy.exe").resolve()
    assert link.working_dir and PureWindowsPath(link.working_dir).name == "Pictures"
    start_in = pb.unix_path(bench.wine, link.working_dir)
    assert start_in.resolve() == pictures.resolve()
    # The shell stores "Start in" in UTF-16 when the link is Unicode: the same path is in the file.
    assert link.working_dir.encode("utf-16-le") in shortcut.read_bytes()

    # Started through the shortcut, it captures into the Pictures folder.
    app = start_from_shortcut(bench, shortcut, install / "Tavvy.exe", start_in)
    try:
        capture = draw_and_capture(app, show_picture)
    finally:
        close_tavvy(bench)
    assert capture.parent.resolve() == pictures.resolve()
    captured = capture.read_bytes()

    uninstall(bench, install)
    assert not shortcut.exists()
    assert not reg_key_exists(bench, "HKCU\\" + UNINSTALL_KEY)
    assert (pictures / "Tavvy.png").read_bytes() == captured, "the user's capture stays"


def test_installer_per_machine_and_a_mask_the_user_added_survives_uninstall(packages, bench, wine_user):
    """/AllUsers installs into Program Files with a shortcut for all users that starts in the
    Pictures folder of whoever starts it; the uninstaller removes exactly what was installed and
    leaves a file the user added."""
    _, setup = packages
    r = bench.wine.run(setup, "/S", "/AllUsers", timeout=300)
    assert r.returncode == 0, r.stderr.decode("utf-8", "replace")
    drive_c = bench.wine.prefix / "drive_c"
    install = drive_c / "Program Files" / "Tavvy"
    shortcut = drive_c / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Tavvy.lnk"
    try:
        assert files_under(install) == expected_files() | {"Uninstall.exe"}
        assert not wine_user["install"].exists() and not wine_user["shortcut"].exists()
        assert reg_key_exists(bench, "HKLM\\" + UNINSTALL_KEY)
        link = pb.read_shortcut(shortcut.read_bytes())
        assert re.fullmatch(r"%USERPROFILE%\\Pictures", link.working_dir or ""), link.working_dir
        assert pb.unix_path(bench.wine, link.target).resolve() == (install / "Tavvy.exe").resolve()
        # The shell expands the variable: started through the shortcut, "Capture" writes into the
        # starting user's Pictures folder (the program folder is not writable for users).
        capture = wine_user["pictures"] / "Tavvy.png"
        app = start_from_shortcut(bench, shortcut, install / "Tavvy.exe", wine_user["pictures"])
        try:
            app.click_control("Capture")
            wb.wait_for(lambda: capture.exists() and not (app.cwd / "Bitmap.bmp").exists(), 60,
                        what="Tavvy.png in Pictures")
        finally:
            close_tavvy(bench)
        assert not (install / "Tavvy.png").exists()

        own_mask = install / "Masks" / "Mine.png"
        own_mask.write_bytes((install / "Masks" / "Cat.png").read_bytes())
        r = bench.wine.run(install / "Uninstall.exe", "/S", timeout=120)
        assert r.returncode == 0
        wb.wait_for(lambda: not reg_key_exists(bench, "HKLM\\" + UNINSTALL_KEY), 90,
                    what="the uninstaller to finish (its last step removes the uninstall entry)")
        assert files_under(install) == {"Masks/Mine.png"}
        assert not shortcut.exists()
    finally:
        shutil.rmtree(install, ignore_errors=True)


def test_installer_folder_chosen_with_d_wins_over_the_default(packages, bench, wine_user):
    """/D=<folder> (the last argument, unquoted, as NSIS wants it) picks the folder; the
    per-user default does not override it."""
    _, setup = packages
    install = bench.wine.prefix / "drive_c" / "Apps" / "Tavvy"
    r = bench.wine.run(setup, "/S", r"/D=C:\Apps\Tavvy", timeout=300)
    try:
        assert r.returncode == 0, r.stderr.decode("utf-8", "replace")
        assert files_under(install) == expected_files() | {"Uninstall.exe"}
        assert not wine_user["install"].exists()
        query = bench.wine.run("reg", "query", "HKCU\\" + UNINSTALL_KEY, "/v", "InstallLocation")
        assert r"C:\Apps\Tavvy" in query.stdout.decode("utf-8", "replace")
        link = pb.read_shortcut(wine_user["shortcut"].read_bytes())
        assert pb.unix_path(bench.wine, link.target).resolve() == (install / "Tavvy.exe").resolve()
        uninstall(bench, install)
        assert not wine_user["shortcut"].exists()
    finally:
        shutil.rmtree(install, ignore_errors=True)
