"""The Wine bench: a virtual X screen, a Wine prefix and the staged Tavvy, driven like a user.

Used by the pytest fixtures in conftest.py and by scripts/run. Everything started here is
stopped by process id; nothing touches a display this module did not start.
"""
from __future__ import annotations

import contextlib
import ctypes
import fcntl
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[2]
# The Windows build to test: build/win (what scripts/build makes) unless TAVVY_WIN_BUILD names
# another build directory with the same layout (stage/ and tests/ inside).
WIN_BUILD = Path(os.environ.get("TAVVY_WIN_BUILD") or REPO / "build" / "win").resolve()
STAGE = WIN_BUILD / "stage"
TEST_PROGRAMS = WIN_BUILD / "tests"
SCREEN = (1920, 1080)


class Timeout(AssertionError):
    pass


def windows_path(path: Path) -> str:
    """The name Wine's programs see for a file of the Linux file system (drive Z:)."""
    return "Z:" + str(path).replace("/", "\\")


def wait_for(condition, timeout=20.0, interval=0.1, what="condition"):
    """Polls condition() until it returns something truthy and returns that; raises Timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Timeout(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def stop_process(proc: subprocess.Popen | None, grace=5.0):
    """Terminates one process we started (its own process group if it has one), then reaps it."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.terminate()
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=grace)


# --- the X screen ------------------------------------------------------------------------

class Xvfb:
    """An Xvfb server on a free display number (chosen by the server itself via -displayfd)."""

    def __init__(self, width=SCREEN[0], height=SCREEN[1], depth=24):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x{depth}",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_fd)
        number = b""
        try:
            with os.fdopen(read_fd, "rb") as pipe:
                deadline = time.monotonic() + 20
                while not number.endswith(b"\n"):
                    if time.monotonic() > deadline or self.proc.poll() is not None:
                        raise RuntimeError("Xvfb did not start")
                    chunk = pipe.read(1)
                    if not chunk:
                        raise RuntimeError("Xvfb did not report its display")
                    number += chunk
        except BaseException:
            stop_process(self.proc)
            raise
        self.display = f":{int(number.decode().strip())}"
        self.size = (width, height)

    @property
    def pid(self):
        return self.proc.pid

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def stop(self):
        stop_process(self.proc)


# --- the Wine prefix -----------------------------------------------------------------------

def cache_dir() -> Path:
    base = os.environ.get("XDG_CACHE_HOME") or str(Path.home() / ".cache")
    return Path(base) / "tavvy"


WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
# The completion marker: it exists once the prefix is made, and names what the bench added to
# it. An older prefix (another marker text) gets what it lacks without being made again.
_READY = ".tavvy-ready"
_READY_TEXT = "created by the Tavvy Wine bench; fonts 1\n"
# Wine's own Tahoma, Tahoma Bold and Marlett (Debian's fonts-wine). Wine does not use them from
# /usr/share/wine/fonts by itself: without them in the prefix's Fonts folder text falls back to
# another face and the split button's arrow and the title-bar buttons show letters ("6", "0 1 r").
WINE_FONTS = Path("/usr/share/wine/fonts")
PREFIX_FONTS = ("tahoma.ttf", "tahomabd.ttf", "marlett.ttf")


def add_fonts(prefix: Path):
    fonts = prefix / "drive_c" / "windows" / "Fonts"
    fonts.mkdir(parents=True, exist_ok=True)
    for name in PREFIX_FONTS:
        source = WINE_FONTS / name
        if not source.is_file():
            raise RuntimeError(f"{source} is missing: install Debian's fonts-wine")
        shutil.copyfile(source, fonts / name)


def cached_prefix(display: str) -> Path:
    """The machine's Wine prefix cache, outside the clone; created on first use (wineboot -i),
    with Wine's Tahoma and Marlett fonts in its Fonts folder.

    A lock file keeps concurrent runs from creating it twice; a marker file says it is complete,
    so a creation that was interrupted is redone.
    """
    prefix = cache_dir() / "wineprefix"
    prefix.parent.mkdir(parents=True, exist_ok=True)
    with open(prefix.parent / "wineprefix.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        marker = prefix / _READY
        if marker.exists():
            if marker.read_text() == _READY_TEXT:
                return prefix
            add_fonts(prefix)  # made by an older bench: only the fonts are missing
            marker.write_text(_READY_TEXT)
            return prefix
        shutil.rmtree(prefix, ignore_errors=True)
        env = dict(os.environ, WINEPREFIX=str(prefix), DISPLAY=display, **WINE_ENV)
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=600, check=False)
        subprocess.run(["wineserver", "-w"], env=env, timeout=300, check=False)
        if not (prefix / "system.reg").exists():
            raise RuntimeError(f"wineboot did not create a prefix in {prefix}")
        add_fonts(prefix)
        marker.write_text(_READY_TEXT)
        return prefix


def private_prefix(display: str) -> Path:
    """A prefix of this run's own: a hard-linked copy of the cached one (cheap: the ~700 MB of
    system files are shared) with real copies of the registry files, which Wine rewrites. It lives
    beside the cache (hard links need the same file system); remove it with remove_prefix().
    Copies left behind by runs that died are removed here."""
    source = cached_prefix(display)
    runs = source.parent / "runs"
    runs.mkdir(exist_ok=True)
    for old in runs.glob("prefix-*"):
        try:
            pid = int(old.name.split("-")[1])
            os.kill(pid, 0)
        except ProcessLookupError:
            shutil.rmtree(old, ignore_errors=True)
        except (ValueError, IndexError, PermissionError):
            pass
    dest = Path(tempfile.mkdtemp(prefix=f"prefix-{os.getpid()}-", dir=runs))
    dest.rmdir()
    subprocess.run(["cp", "-al", str(source), str(dest)], check=True)
    for reg in dest.glob("*.reg"):
        data = reg.read_bytes()
        reg.unlink()
        reg.write_bytes(data)
    (dest / _READY).unlink(missing_ok=True)
    return dest


def remove_prefix(prefix: Path):
    if prefix.parent.name == "runs":
        shutil.rmtree(prefix, ignore_errors=True)


class Wine:
    """Wine programs on one display with one prefix of the run's own."""

    def __init__(self, xvfb: Xvfb, prefix: Path):
        self.xvfb = xvfb
        self.prefix = Path(prefix)
        self.env = dict(xvfb.env(), WINEPREFIX=str(self.prefix), **WINE_ENV)
        self.procs: list[subprocess.Popen] = []

    def start(self, exe, *args, cwd=None, log=None, env=None) -> subprocess.Popen:
        """Starts a program; env adds to (or overrides) the bench's environment for it."""
        out = open(log, "ab") if log else subprocess.DEVNULL
        proc = subprocess.Popen(["wine", str(exe), *map(str, args)], cwd=cwd, env=dict(self.env, **(env or {})),
                                stdout=out, stderr=subprocess.STDOUT if log else subprocess.DEVNULL,
                                start_new_session=True)
        if log:
            out.close()
        self.procs.append(proc)
        return proc

    def run(self, exe, *args, cwd=None, timeout=60) -> subprocess.CompletedProcess:
        """Runs a program to its end. Its output goes through files, not pipes: Wine's background
        processes (services, explorer) may inherit the handles and would hold pipes open."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            r = subprocess.run(["wine", str(exe), *map(str, args)], cwd=cwd, env=self.env, timeout=timeout,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(r.args, r.returncode, out.read(), err.read())

    def registry_value(self, key: str, name: str) -> str | None:
        """A string value of the prefix's registry, None when the key or the value is missing."""
        r = self.run("reg", "query", key, "/v", name)
        if r.returncode != 0:
            return None
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            fields = line.strip().split(None, 2)  # name, type, data (names without spaces only)
            if len(fields) >= 2 and fields[0].lower() == name.lower() and fields[1].startswith("REG_"):
                return fields[2] if len(fields) == 3 else ""
        return None

    def reg(self, *args):
        """Runs Wine's reg.exe on the prefix's registry; raises when it fails."""
        r = self.run("reg", *args)
        if r.returncode != 0:
            raise RuntimeError(f"reg {' '.join(args)} failed: {r.stdout.decode(errors='replace').strip()}")

    def boot(self):
        """Starts the prefix's wineserver (kept running) and Wine's background services."""
        subprocess.run(["wineserver", "-p"], env=self.env, check=False, timeout=60)
        subprocess.run(["wine", "wineboot"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False, timeout=300)

    def stop(self):
        for proc in reversed(self.procs):
            stop_process(proc)
        self.procs.clear()

    def kill_server(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@contextlib.contextmanager
def registry_setting(wine: Wine, key: str, name: str, data: str):
    """The prefix's registry holds the string value key\\name = data while the block runs; the
    string it held before, or no value at all, is put back after it. Wine's programs read such
    settings when they start: those started within the block see it, later ones do not."""
    before = wine.registry_value(key, name)
    wine.reg("add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f")
    try:
        yield
    finally:
        if before is None:
            wine.reg("delete", key, "/v", name, "/f")
        else:
            wine.reg("add", key, "/v", name, "/t", "REG_SZ", "/d", before, "/f")


@contextlib.contextmanager
def session(width=SCREEN[0], height=SCREEN[1]):
    """(xvfb, wine): a virtual screen of its own (width x height), a private prefix copy and its
    wineserver, started and booted; all of it stopped and removed when the block ends. Runs at once
    (two test sessions, a screenshot tool) never share a screen or a prefix."""
    xvfb = Xvfb(width, height)
    wine = None
    try:
        wine = Wine(xvfb, private_prefix(xvfb.display))
        # One wineserver for the whole session, so each program starts quickly.
        wine.boot()
        yield xvfb, wine
    finally:
        if wine:
            wine.stop()
            wine.kill_server()
            remove_prefix(wine.prefix)
        xvfb.stop()


# --- looking at and driving the screen -------------------------------------------------------

class _XImage(ctypes.Structure):
    """The head of Xlib's XImage, up to the colour masks."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


_xlib = None
# An X error would end the process through Xlib's default handler: a failed request is reported by
# its result instead (XGetImage gives no image).
_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)


def _libx11():
    global _xlib
    if _xlib is None:
        lib = ctypes.CDLL("libX11.so.6")
        lib.XOpenDisplay.restype, lib.XOpenDisplay.argtypes = ctypes.c_void_p, [ctypes.c_char_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XDefaultRootWindow.restype, lib.XDefaultRootWindow.argtypes = ctypes.c_ulong, [ctypes.c_void_p]
        lib.XGetImage.restype = ctypes.POINTER(_XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XClearArea.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                   ctypes.c_uint, ctypes.c_int]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                              ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        lib.XSetErrorHandler(ctypes.cast(_X_ERROR_HANDLER, ctypes.c_void_p))
        _xlib = lib
    return _xlib


class RootGrabber:
    """The screen's pixels read straight from the X server (XGetImage of the root window, what
    ImageMagick's import does), over one connection kept open: a look at the screen costs a few
    milliseconds of this process instead of a program started for it."""

    def __init__(self, display: str, size: tuple[int, int]):
        self.lib = _libx11()
        self.size = size
        self.display = self.lib.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")
        self.root = self.lib.XDefaultRootWindow(self.display)

    def grab(self) -> np.ndarray:
        width, height = self.size
        image = self.lib.XGetImage(self.display, self.root, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError("XGetImage of the root window failed")
        try:
            head = image.contents
            if head.bits_per_pixel != 32 or head.byte_order != 0 or head.red_mask != 0xFF0000:
                raise RuntimeError(f"unexpected screen format: {head.bits_per_pixel} bits, byte order "
                                   f"{head.byte_order}, red mask {head.red_mask:#x}")
            raw = ctypes.string_at(head.data, head.bytes_per_line * head.height)
        finally:
            self.lib.XFree(image.contents.data)
            self.lib.XFree(image)
        # Pixels are B, G, R, unused in memory: the first three reversed give RGB.
        pixels = np.frombuffer(raw, np.uint8).reshape(height, head.bytes_per_line // 4, 4)
        return np.ascontiguousarray(pixels[:, :width, 2::-1])

    def position(self, window: int) -> tuple[int, int]:
        """Where an X window's top-left corner lies on the screen."""
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        if not self.lib.XTranslateCoordinates(self.display, window, self.root, 0, 0, ctypes.byref(x),
                                              ctypes.byref(y), ctypes.byref(child)):
            raise RuntimeError(f"no window {window:#x} on the screen")
        return x.value, y.value

    def clear_root(self):
        """Paints the bare root (the screen outside every window) with its background again,
        and waits until the server has. Windows are left as they are."""
        self.lib.XClearArea(self.display, self.root, 0, 0, 0, 0, 0)
        self.lib.XSync(self.display, 0)

    def close(self):
        if self.display:
            self.lib.XCloseDisplay(self.display)
            self.display = None


class Screen:
    """xdotool, xwininfo and ImageMagick on one display; its pixels read straight from the server."""

    def __init__(self, xvfb: Xvfb):
        self.xvfb = xvfb
        self.env = xvfb.env()
        self._grabber: RootGrabber | None = None

    def _run(self, *cmd, check=True) -> str:
        r = subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=30)
        if check and r.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} failed: {r.stderr.strip()}")
        return r.stdout

    def find_windows(self, name_regex: str) -> list[str]:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name_regex], env=self.env,
                           capture_output=True, text=True, timeout=30)
        return r.stdout.split()

    def wait_window(self, name_regex: str, timeout=30.0) -> str:
        return wait_for(lambda: (self.find_windows(name_regex) or [None])[0], timeout,
                        what=f"a window named {name_regex!r}")

    def window_name(self, wid: str) -> str:
        return self._run("xdotool", "getwindowname", wid).rstrip("\n")

    def set_window_name(self, wid: str, name: str):
        self._run("xdotool", "set_window", "--name", name, wid)

    def window_rect(self, wid: str) -> tuple[int, int, int, int]:
        """Absolute x, y, width, height of an X window."""
        info = self._run("xwininfo", "-id", wid)
        field = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
        return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")

    def window_position(self, wid: str) -> tuple[int, int]:
        """Absolute x, y of an X window, asked over the screen's own connection: a few
        milliseconds where window_rect starts a program, for tests that look at a moving window
        many times."""
        return self._root_grabber().position(int(wid, 0))

    def exists(self, wid: str) -> bool:
        return subprocess.run(["xwininfo", "-id", wid], env=self.env, capture_output=True,
                              timeout=30).returncode == 0

    def click(self, x: int, y: int, button=1):
        self._run("xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button))

    def key(self, wid: str, keys: str):
        self._run("xdotool", "windowactivate", "--sync", wid, check=False)
        self._run("xdotool", "key", "--window", wid, keys)

    def _root_grabber(self) -> RootGrabber:
        if self._grabber is None:
            self._grabber = RootGrabber(self.xvfb.display, self.xvfb.size)
        return self._grabber

    def clear_root(self):
        """Wipes what programs painted on the bare root: Wine never repaints it, so masks painted
        there by "Draw On Screen" stay for the next test to see, unlike masks over a window."""
        self._root_grabber().clear_root()

    def screenshot(self, path: Path | None = None) -> np.ndarray:
        """The whole screen as an (height, width, 3) uint8 array; also saved as PNG if path given."""
        if not path:
            return self._root_grabber().grab()
        # Written beside the file, then put in its place in one step: whoever looks at the
        # file sees the old screenshot or the new one, never half of one.
        path = Path(path)
        part = path.with_name(f".{path.stem}.{os.getpid()}.part.png")
        try:
            self._run("import", "-silent", "-window", "root", str(part))
            picture = read_picture(part)
            os.replace(part, path)
        finally:
            part.unlink(missing_ok=True)
        return picture


def settled_screenshot(screen: "Screen", timeout=30.0, interval=0.3) -> np.ndarray:
    """A screenshot once two in a row agree: every window has finished painting."""
    last = [screen.screenshot()]

    def settled():
        shot = screen.screenshot()
        same = np.array_equal(shot, last[0])
        last[0] = shot
        return same

    wait_for(settled, timeout, interval=interval, what="the screen to settle")
    return last[0]


def read_picture(path: Path) -> np.ndarray:
    """Any picture ImageMagick reads, as an (height, width, 3) uint8 RGB array."""
    return ppm_array(subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], capture_output=True, check=True,
                                    timeout=60).stdout)


def ppm_array(raw: bytes) -> np.ndarray:
    """A binary PPM (8 bits a channel) as an (height, width, 3) uint8 array."""
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", raw)
    assert header, "not a binary PPM"
    width, height = int(header[1]), int(header[2])
    data = raw[header.end():]
    return np.frombuffer(data[:width * height * 3], dtype=np.uint8).reshape(height, width, 3)


def to_bmp(png: Path, bmp: Path) -> Path:
    """A picture as a BMP that LoadImageW reads (BMP3, 24 bits)."""
    subprocess.run(["convert", str(png), "-alpha", "off", "-type", "TrueColor", f"BMP3:{bmp}"], check=True,
                   timeout=60)
    return bmp


# --- a Windows window as Win32 sees it ----------------------------------------------------------

class Probe:
    """Reads a window's client area, styles and controls with the test-only winprobe.exe."""

    def __init__(self, wine: Wine):
        self.wine = wine
        self.exe = TEST_PROGRAMS / "winprobe.exe"

    def read(self, caption: str, window_class: str | None = None) -> dict | None:
        r = self.wine.run(self.exe, caption, *([window_class] if window_class else []))
        if r.returncode != 0:
            return None
        out = {"controls": []}
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            if m := re.match(r"client (\d+) (\d+) at (-?\d+) (-?\d+)", line):
                out["client"] = (int(m[1]), int(m[2]))
                out["origin"] = (int(m[3]), int(m[4]))
            elif m := re.match(r"style 0x([0-9a-f]+) exstyle 0x([0-9a-f]+) owner (\d) dpi (\d+)", line):
                out["style"], out["exstyle"] = int(m[1], 16), int(m[2], 16)
                out["owned"], out["dpi"] = m[3] == "1", int(m[4])
            elif m := re.match(r"window class=(.*) caption=(.*)", line):
                out["class"], out["caption"] = m[1], m[2]
            elif m := re.match(r"control id=(-?\d+) class=(\S*) style=0x([0-9a-f]+) rect=(-?\d+) (-?\d+) (\d+) (\d+) "
                               r"text=(.*)", line):
                out["controls"].append({"id": int(m[1]), "class": m[2], "style": int(m[3], 16),
                                        "rect": tuple(int(m[i]) for i in range(4, 8)), "text": m[8]})
        return out

    def paint_screen(self, x: int, y: int, width: int, height: int, rgb: tuple[int, int, int]) -> bool:
        """Fills a rectangle on the screen's device context (GetDC(NULL)), over whatever is there."""
        return self.wine.run(self.exe, "--paint-screen", x, y, width, height, *rgb).returncode == 0

    def raise_window(self, caption: str) -> bool:
        """Brings a window to the top of the z-order and to the foreground."""
        return self._on_window("--raise", caption)

    def focus(self, caption: str) -> str | None:
        """The caption of the control with the keyboard focus in the window's thread."""
        r = self.wine.run(self.exe, "--focus", caption)
        return r.stdout.decode("utf-8", "replace").strip() if r.returncode == 0 else None

    def window_at(self, x: int, y: int) -> str | None:
        """The caption of the top-level window that Win32 finds at a screen point."""
        r = self.wine.run(self.exe, "--window-at", x, y)
        return r.stdout.decode("utf-8", "replace").strip() if r.returncode == 0 else None

    def set_caption(self, caption: str, new_caption: str) -> bool:
        return self._on_window("--set-caption", caption, new_caption)

    def _on_window(self, *args, timeout=10.0) -> bool:
        """Runs a command on a window the caller knows is there. Wine's FindWindow now and then
        misses such a window for a moment (exit status 1): ask again for a few seconds."""
        try:
            return bool(wait_for(lambda: self.wine.run(self.exe, *args).returncode == 0, timeout,
                                 what=f"winprobe {' '.join(map(str, args))}"))
        except Timeout:
            return False
