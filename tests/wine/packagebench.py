"""Helpers for testing the release packages under Wine: building them, reading a Windows
shortcut (.lnk) and finding a Wine prefix's user folders."""
from __future__ import annotations

import getpass
import os
import struct
import subprocess
from dataclasses import dataclass
from pathlib import Path

import winebench as wb

PACKAGE_SCRIPT = wb.REPO / "scripts" / "package"
PROGRAMS = ("Tavvy.exe", "Ondrix.dll")


def zip_folder(names: list[str]) -> str:
    """The one top-level folder a zip's entries are all in (fails when there is not exactly one)."""
    tops = {n.split("/", 1)[0] for n in names}
    assert len(tops) == 1 and all("/" in n for n in names), f"the zip's entries are not in one folder: {sorted(tops)}"
    return tops.pop()


def stripped_program(name: str, work: Path) -> bytes:
    """The stage's program or library as the packages ship it: stripped of symbols and debug
    information by the same strip that packaging/make_packages.py runs."""
    import importlib.util
    found = importlib.util.spec_from_file_location("make_packages", wb.REPO / "packaging" / "make_packages.py")
    make_packages = importlib.util.module_from_spec(found)
    found.loader.exec_module(make_packages)
    out = work / f"stripped-{name}"
    make_packages.copy_stripped(wb.STAGE / name, out)
    return out.read_bytes()


def build_packages(out: Path) -> tuple[Path, Path]:
    """Packages the staged program the bench tests (wb.STAGE) into out; returns (zip, setup)."""
    env = dict(os.environ, TAVVY_WIN_BUILD=str(wb.WIN_BUILD))
    r = subprocess.run([str(PACKAGE_SCRIPT), "--no-build", "--out", str(out)], env=env, capture_output=True,
                       text=True, timeout=600)
    assert r.returncode == 0, f"scripts/package failed:\n{r.stdout}{r.stderr}"
    zips, setups = list(out.glob("Tavvy-*-win64.zip")), list(out.glob("Tavvy-*-setup.exe"))
    assert len(zips) == 1 and len(setups) == 1, f"unexpected packages in {out}: {sorted(out.iterdir())}"
    return zips[0], setups[0]


# --- Windows shortcuts ([MS-SHLLINK]) -----------------------------------------------------------

@dataclass
class Shortcut:
    target: str | None          # LinkInfo's local base path (+ suffix): the file it starts
    working_dir: str | None     # "Start in"
    arguments: str | None
    description: str | None
    relative_path: str | None
    icon_location: str | None


_HAS_ID_LIST, _HAS_LINK_INFO, _HAS_NAME, _HAS_RELATIVE_PATH, _HAS_WORKING_DIR, _HAS_ARGUMENTS, \
    _HAS_ICON_LOCATION, _IS_UNICODE = (1 << i for i in range(8))
_LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")


def read_shortcut(data: bytes) -> Shortcut:
    """Parses a shell link file: header, item id list (skipped), link info, string data."""
    if len(data) < 76 or struct.unpack_from("<I", data, 0)[0] != 0x4C or data[4:20] != _LINK_CLSID:
        raise ValueError("not a shell link")
    flags = struct.unpack_from("<I", data, 20)[0]
    pos = 76
    if flags & _HAS_ID_LIST:
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if flags & _HAS_LINK_INFO:
        size, header_size, info_flags = struct.unpack_from("<III", data, pos)
        base_off, _, suffix_off = struct.unpack_from("<III", data, pos + 16)
        if header_size >= 0x24:
            base_off_w, suffix_off_w = struct.unpack_from("<II", data, pos + 28)
        info = data[pos:pos + size]
        if info_flags & 1:  # VolumeIDAndLocalBasePath
            if header_size >= 0x24 and base_off_w:
                target = _utf16z(info, base_off_w) + _utf16z(info, suffix_off_w)
            else:
                target = _ansiz(info, base_off) + _ansiz(info, suffix_off)
        pos += size
    strings = {}
    for bit in (_HAS_NAME, _HAS_RELATIVE_PATH, _HAS_WORKING_DIR, _HAS_ARGUMENTS, _HAS_ICON_LOCATION):
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            width = 2 if flags & _IS_UNICODE else 1
            raw = data[pos:pos + count * width]
            if len(raw) != count * width:
                raise ValueError("shell link string data runs past the end")
            # Wine counts the terminating NUL in CountCharacters; Windows does not.
            strings[bit] = raw.decode("utf-16-le" if width == 2 else "cp1252").rstrip("\0")
            pos += count * width
    return Shortcut(target, strings.get(_HAS_WORKING_DIR), strings.get(_HAS_ARGUMENTS), strings.get(_HAS_NAME),
                    strings.get(_HAS_RELATIVE_PATH), strings.get(_HAS_ICON_LOCATION))


def _ansiz(block: bytes, offset: int) -> str:
    if not offset:
        return ""
    end = block.index(b"\0", offset)
    return block[offset:end].decode("cp1252")


def _utf16z(block: bytes, offset: int) -> str:
    if not offset:
        return ""
    end = offset
    while block[end:end + 2] != b"\0\0":
        end += 2
    return block[offset:end].decode("utf-16-le")


# --- a Wine prefix's folders ----------------------------------------------------------------------

def user_dir(prefix: Path) -> Path:
    """The Wine user's profile folder (C:\\users\\<name>) in the prefix."""
    return Path(prefix) / "drive_c" / "users" / getpass.getuser()


def own_folder(path: Path) -> Path:
    """Makes a profile folder a real folder of the prefix. Wine links Pictures, Documents and the
    like to the Unix home; a test must not write there."""
    if path.is_symlink():
        path.unlink()
    path.mkdir(parents=True, exist_ok=True)
    return path


def unix_path(wine: wb.Wine, windows_path: str) -> Path:
    r = wine.run("winepath", "-u", windows_path)
    assert r.returncode == 0, f"winepath -u {windows_path!r} failed"
    return Path(r.stdout.decode("utf-8").strip())
