"""The program's resources as Windows reads them from Tavvy.exe: version block, manifest, icon.

The PE file is read here directly (resource directory, VS_VERSIONINFO tree), no Wine needed.
"""
import struct
import xml.etree.ElementTree as ET

import pytest

import winebench as wb

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def pe_resources(path):
    """{type: {name: {language: bytes}}} from a PE file's .rsrc data."""
    data = path.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)  # entry 2: resources
    table = optional + optional_size

    def file_offset(rva):
        for i in range(sections):
            _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            if vaddr <= rva < vaddr + max(vsize, rawsize):
                return rva - vaddr + rawptr
        raise AssertionError(f"rva {rva:#x} in no section")

    base = file_offset(rsrc_rva)

    def directory(offset, depth):
        named, ids = struct.unpack_from("<12xHH", data, base + offset)
        out = {}
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            if name & 0x80000000:
                n = struct.unpack_from("<H", data, base + (name & 0x7FFFFFFF))[0]
                start = base + (name & 0x7FFFFFFF) + 2
                name = data[start:start + 2 * n].decode("utf-16-le")
            if target & 0x80000000:
                out[name] = directory(target & 0x7FFFFFFF, depth + 1)
            else:
                rva, size = struct.unpack_from("<II", data, base + target)
                out[name] = data[file_offset(rva):file_offset(rva) + size]
        return out

    return directory(0, 0)


def version_tree(block, offset=0):
    """One VS_VERSIONINFO node: (key, value, children); text values decoded."""
    length, value_length, kind = struct.unpack_from("<HHH", block, offset)
    end = offset + length
    pos = offset + 6
    key_end = pos
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[pos:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    if kind == 1:
        value = block[pos:pos + 2 * value_length].decode("utf-16-le").rstrip("\0")
        pos += 2 * value_length
    else:
        value = block[pos:pos + value_length]
        pos += value_length
    children = []
    pos = (pos + 3) & ~3
    while pos < end:
        child = version_tree(block, pos)
        children.append(child[:3])
        pos = (pos + child[3] + 3) & ~3
    return key, value, children, length


@pytest.fixture(scope="module")
def resources():
    exe = wb.STAGE / "Tavvy.exe"
    if not exe.exists():
        pytest.fail(f"{exe} is missing: run scripts/build first")
    return pe_resources(exe)


def only(entries):
    assert len(entries) == 1, entries.keys()
    return next(iter(entries.values()))


def test_version_block_in_us_english_cp1252(resources):
    block = only(only(resources[RT_VERSION]))
    key, fixed, children = version_tree(block)[:3]
    assert key == "VS_VERSION_INFO"
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    assert signature == 0xFEEF04BD
    assert (file_ms, file_ls, product_ms, product_ls) == (0x10000, 0, 0x10000, 0)

    by_key = {k: (v, c) for k, v, c in children}
    tables = by_key["StringFileInfo"][1]
    assert [t[0] for t in tables] == ["040904E4"]  # U.S. English, code page 1252
    strings = {k: v for k, v, _ in tables[0][2]}
    assert strings == {
        "CompanyName": "Tavvy Project",
        "FileDescription": "Tavvy",
        "FileVersion": "1.0.0.0",
        "ProductName": "Tavvy",
        "ProductVersion": "1.0.0.0",
    }
    translation = by_key["VarFileInfo"][1][0]
    assert translation[0] == "Translation" and struct.unpack("<HH", translation[1]) == (0x0409, 1252)


def test_manifest_asks_for_common_controls_6_invoker_level_and_per_monitor_dpi(resources):
    manifest = only(resources[RT_MANIFEST][1])
    root = ET.fromstring(manifest)
    v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
    dependencies = [e.attrib for e in root.iter(f"{v1}assemblyIdentity")
                    if e.get("name") == "Microsoft.Windows.Common-Controls"]
    assert dependencies and dependencies[0]["version"] == "6.0.0.0"
    assert dependencies[0]["publicKeyToken"] == "6595b64144ccf1df"
    level = next(root.iter(f"{v3}requestedExecutionLevel")).attrib
    assert level == {"level": "asInvoker", "uiAccess": "false"}
    settings = {e.tag.split("}")[1]: e.text.strip() for e in next(root.iter(f"{v3}windowsSettings"))}
    assert settings["dpiAwareness"].split(",")[0].strip() == "PerMonitorV2"
    assert settings["dpiAware"] == "true/pm"


def test_icon_has_256_png_and_48_32_24_16_at_32_bits(resources):
    group = only(only(resources[RT_GROUP_ICON]))
    reserved, kind, count = struct.unpack_from("<HHH", group)
    assert (reserved, kind) == (0, 1)
    images = {}
    for i in range(count):
        w, h, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = only(resources[RT_ICON][icon_id])
        assert len(image) == size
        images[w or 256] = (h or 256, bits, image)
    assert sorted(images) == [16, 24, 32, 48, 256]
    assert all(h == w and bits == 32 for w, (h, bits, _) in images.items())
    assert images[256][2].startswith(b"\x89PNG\r\n\x1a\n")
    assert all(struct.unpack_from("<I", images[w][2])[0] == 40 for w in (16, 24, 32, 48))  # BITMAPINFOHEADER
