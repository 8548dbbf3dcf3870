#!/usr/bin/python3
"""Makes Tavvy's two release packages from the staged program (what `cmake --install` puts in
build/win/stage):

  Tavvy-<version>-win64.zip     the portable program: unpack anywhere and run Tavvy.exe
  Tavvy-<version>-setup.exe     the NSIS installer (packaging/Tavvy.nsi)

Both carry the same payload: Tavvy.exe, Ondrix.dll, Masks\\*.png, README.txt, LICENSE.txt and
THIRD_PARTY_NOTICES.txt (text files with Windows line ends). The two programs are stripped of
their symbols and debug information on the way (the stage keeps them, for debugging under Wine);
anything else in the stage stays out. The zip holds one folder, Tavvy-<version>, with the payload
in it, so that unpacking it anywhere makes one folder. It is reproducible: entries sorted, one
fixed time stamp (SOURCE_DATE_EPOCH, else the last commit's time).

Usage: make_packages.py --stage DIR --out DIR [--version X.Y.Z]
"""
from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
PROGRAM_FILES = ("Tavvy.exe", "Ondrix.dll")
TEXT_FILES = {  # name in the package: source in the repository
    "README.txt": REPO / "packaging" / "README.txt",
    "LICENSE.txt": REPO / "LICENSE",
    "THIRD_PARTY_NOTICES.txt": REPO / "THIRD_PARTY_NOTICES.md",
}
# Licence texts that a notice refers to by path and that must travel with the binaries.
FULL_LICENCES = [("Apache License, Version 2.0 (MediaPipe face detection and face landmark models)",
                  REPO / "third_party" / "mediapipe" / "LICENSE")]


class PackageError(Exception):
    pass


def strip_tool() -> str:
    """The binutils strip that reads 64-bit Windows programs: the cross one on Linux, MSYS2's own
    on Windows."""
    for name in ("x86_64-w64-mingw32-strip", "strip"):
        path = shutil.which(name)
        if path and "pe-x86-64" in subprocess.run([path, "--help"], capture_output=True, text=True).stdout:
            return path
    raise PackageError("no strip for Windows programs: install the Debian package binutils-mingw-w64-x86-64 (scripts/setup)")


def pe_time_stamp_offset(data: bytes) -> int:
    """Where a PE file's COFF header keeps its TimeDateStamp."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        raise PackageError("not a Windows program")
    pe = int.from_bytes(data[0x3C:0x40], "little")
    if data[pe:pe + 4] != b"PE\0\0":
        raise PackageError("not a Windows program")
    return pe + 8


def copy_stripped(source: Path, target: Path):
    """source without symbols and debug information, keeping its link time stamp (strip writes the
    time it runs), so that the same build always gives the same bytes."""
    r = subprocess.run([strip_tool(), "--strip-all", "-o", str(target), str(source)], capture_output=True, text=True)
    if r.returncode != 0 or not target.is_file():
        raise PackageError(f"strip failed on {source}:\n{r.stdout}{r.stderr}")
    original, stripped = source.read_bytes(), bytearray(target.read_bytes())
    at, to = pe_time_stamp_offset(original), pe_time_stamp_offset(stripped)
    stripped[to:to + 4] = original[at:at + 4]
    set_pe_checksum(stripped, to - 8)
    target.write_bytes(stripped)


def set_pe_checksum(data: bytearray, pe: int):
    """The optional header's CheckSum over the file as it now is (the image loader's algorithm:
    16-bit words summed with their carries folded in, the field itself left out, plus the length)."""
    field = pe + 24 + 64
    data[field:field + 4] = bytes(4)
    padded = bytes(data) + bytes(len(data) % 2)
    total = sum(int.from_bytes(padded[i:i + 2], "little") for i in range(0, len(padded), 2))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    data[field:field + 4] = (total + len(data)).to_bytes(4, "little")


def project_version() -> str:
    m = re.search(r"project\(\s*Tavvy\s+VERSION\s+(\d+\.\d+\.\d+)", (REPO / "CMakeLists.txt").read_text())
    if not m:
        raise PackageError("no project version in CMakeLists.txt")
    return m[1]


def readme_text(version: str) -> str:
    """packaging/README.txt with the version in its title (and the title's underline to fit)."""
    title, _underline, rest = TEXT_FILES["README.txt"].read_text(encoding="utf-8").split("\n", 2)
    title = title.replace("@VERSION@", version)
    return f"{title}\n{'=' * len(title)}\n{rest}"


def crlf(text: str) -> bytes:
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def notices_text() -> str:
    text = TEXT_FILES["THIRD_PARTY_NOTICES.txt"].read_text(encoding="utf-8").rstrip("\n") + "\n"
    for title, path in FULL_LICENCES:
        if path.exists():
            text += f"\n\n## Full text: {title}\n\n" + path.read_text(encoding="utf-8").rstrip("\n") + "\n"
    return text


def build_payload(stage: Path, payload: Path, version: str) -> list[str]:
    """Lays out the payload folder; returns its files as sorted relative POSIX paths."""
    for name in PROGRAM_FILES:
        if not (stage / name).is_file():
            raise PackageError(f"{stage / name} is missing: build the program first (scripts/build)")
    masks = sorted(p for p in (stage / "Masks").glob("*") if p.is_file() and p.suffix.lower() == ".png")
    if not masks:
        raise PackageError(f"no mask pictures in {stage / 'Masks'}")
    if payload.exists():
        shutil.rmtree(payload)
    (payload / "Masks").mkdir(parents=True)
    for name in PROGRAM_FILES:
        copy_stripped(stage / name, payload / name)
    for mask in masks:
        shutil.copy2(mask, payload / "Masks" / mask.name)
    for name, source in TEXT_FILES.items():
        if name == "THIRD_PARTY_NOTICES.txt":
            text = notices_text()
        elif name == "README.txt":
            text = readme_text(version)
        else:
            text = source.read_text(encoding="utf-8")
        (payload / name).write_bytes(crlf(text))
    return sorted(p.relative_to(payload).as_posix() for p in payload.rglob("*") if p.is_file())


def nsis_string(text: str) -> str:
    """A value for a double-quoted NSIS string."""
    return text.replace("$", "$$").replace('"', '$\\"')


def write_file_list(payload: Path, files: list[str], nsh: Path):
    """The installer's install and remove lists, so that the uninstaller removes exactly what was
    installed (and leaves, say, a mask the user added)."""
    install, remove, folder = [], [], None
    for rel in files:
        parent, _, name = rel.rpartition("/")
        if parent != folder:
            folder = parent
            install.append(f'  SetOutPath "$INSTDIR{nsis_string(chr(92) + parent.replace("/", chr(92))) if parent else ""}"')
        install.append(f'  File "{nsis_string(str(payload / rel))}"')
        # A file in use (Tavvy still running) goes at the next restart instead.
        remove.append(f'  Delete /REBOOTOK "$INSTDIR\\{nsis_string(rel.replace("/", chr(92)))}"')
    install.append('  SetOutPath "$INSTDIR"')
    nsh.write_text("; Made by packaging/make_packages.py\n"
                   "!macro InstallPayload\n" + "\n".join(install) + "\n!macroend\n"
                   "!macro RemovePayload\n" + "\n".join(remove) + "\n!macroend\n")


def zip_time() -> tuple[int, int, int, int, int, int]:
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        r = subprocess.run(["git", "-C", str(REPO), "log", "-1", "--format=%ct"], capture_output=True, text=True)
        epoch = r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else str(int(time.time()))
    t = time.gmtime(max(int(epoch), 315532800))  # zip time stamps start in 1980
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)


def write_zip(payload: Path, files: list[str], top: str, out: Path):
    """The payload under one top-level folder named top."""
    tmp = out.with_suffix(".tmp")
    stamp = zip_time()
    with zipfile.ZipFile(tmp, "w") as z:
        folders = sorted({f"{top}/"} | {f"{top}/{rel.rsplit('/', 1)[0]}/" for rel in files if "/" in rel})
        for folder in folders:
            info = zipfile.ZipInfo(folder, stamp)
            info.external_attr = (0o40755 << 16) | 0x10  # directory, for Unix and Windows unpackers
            z.writestr(info, b"")
        for rel in files:
            info = zipfile.ZipInfo(f"{top}/{rel}", stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            z.writestr(info, (payload / rel).read_bytes(), compresslevel=9)
    tmp.replace(out)


def write_installer(payload: Path, nsh: Path, version: str, out: Path):
    makensis = shutil.which("makensis")
    if not makensis:
        raise PackageError("makensis is missing: install the Debian package nsis (scripts/setup)")
    tmp = out.with_name(out.stem + ".tmp.exe")
    cmd = [makensis, "-V2", "-INPUTCHARSET", "UTF8", f"-DVERSION={version}", f"-DPAYLOAD={payload}",
           f"-DFILELIST={nsh}", f"-DICON={REPO / 'resources' / 'Tavvy.ico'}", f"-DOUTFILE={tmp}",
           str(REPO / "packaging" / "Tavvy.nsi")]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0 or not tmp.exists():
        raise PackageError(f"makensis failed:\n{r.stdout}{r.stderr}")
    tmp.replace(out)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stage", type=Path, required=True, help="the staged program (build/win/stage)")
    parser.add_argument("--out", type=Path, required=True, help="folder for the two packages")
    parser.add_argument("--version", default=None)
    args = parser.parse_args(argv)
    try:
        version = args.version or project_version()
        out = args.out.resolve()
        work = out / f"Tavvy-{version}-package"
        payload = work / "payload"
        work.mkdir(parents=True, exist_ok=True)
        files = build_payload(args.stage.resolve(), payload, version)
        nsh = work / "files.nsh"
        write_file_list(payload, files, nsh)
        zip_path = out / f"Tavvy-{version}-win64.zip"
        setup_path = out / f"Tavvy-{version}-setup.exe"
        write_zip(payload, files, f"Tavvy-{version}", zip_path)
        write_installer(payload, nsh, version, setup_path)
    except PackageError as e:
        print(f"package: {e}", file=sys.stderr)
        return 1
    for path in (zip_path, setup_path):
        print(f"{path}  {path.stat().st_size / 1024:.0f} KiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
