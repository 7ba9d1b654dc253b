"""Checks the resources and the comctl32 import of a built Windows program:
manifest, icon group 1, "AVI" 129, the version block, "FILE" 1002 against the
carried library, and InitCommonControls imported by ordinal 17 only.

usage: python3 -m tests.resources.check_resources PROGRAM.exe --ui-library setupUI.dll
Prints one line per check; exits 1 when any fails.
"""
import argparse
import struct
import sys
import xml.etree.ElementTree as ET

from tests.harness.checks import Checks
from tests.harness.pe import Pe

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
check = Checks()


# --- the checks ------------------------------------------------------------
def check_manifest(res):
    blob = res.get((RT_MANIFEST, 1))
    check(blob is not None, "manifest resource 1")
    if blob is None:
        return
    root = ET.fromstring(blob)
    v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
    compat = "{urn:schemas-microsoft-com:compatibility.v1}"
    levels = [e.get("level") for e in root.iter(v3 + "requestedExecutionLevel")]
    check(levels == ["requireAdministrator"], "requestedExecutionLevel requireAdministrator (%s)" % levels)
    deps = [(e.get("name"), e.get("version")) for d in root.iter(v1 + "dependentAssembly")
            for e in d.iter(v1 + "assemblyIdentity")]
    check(("Microsoft.Windows.Common-Controls", "6.0.0.0") in deps, "depends on Common-Controls 6.0.0.0 (%s)" % deps)
    oses = {e.get("Id").lower() for e in root.iter(compat + "supportedOS")}
    check("{e2011457-1546-43c5-a5fe-008deee3d3f0}" in oses, "supportedOS Windows Vista")
    check("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}" in oses, "supportedOS Windows 7")


def image_size(blob):
    if blob.startswith(b"\x89PNG\r\n\x1a\n"):
        return struct.unpack_from(">II", blob, 16)
    w, h = struct.unpack_from("<ii", blob, 4)
    return w, h // 2  # the height of an icon bitmap counts its mask too


def check_icons(res):
    group = res.get((RT_GROUP_ICON, 1))
    check(group is not None, "icon group 1")
    if group is None:
        return
    count = struct.unpack_from("<H", group, 4)[0]
    sizes = []
    for i in range(count):
        w, h, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        w, h = w or 256, h or 256
        blob = res.get((RT_ICON, icon_id))
        check(blob is not None and image_size(blob) == (w, h), "icon image %d is %dx%d" % (icon_id, w, h))
        sizes.append(w)
    check(sorted(sizes) == [16, 32, 48, 256], "icon sizes 16, 32, 48, 256 (%s)" % sorted(sizes))


def riff_chunks(data, start, end):
    while start + 8 <= end:
        fourcc, size = data[start:start + 4], struct.unpack_from("<I", data, start + 4)[0]
        body = start + 8
        if fourcc in (b"RIFF", b"LIST"):
            yield data[body:body + 4], body + 4, body + size, True
        else:
            yield fourcc, body, body + size, False
        start = body + size + (size & 1)


def decode_rle8(frame, width, height, previous=None):
    """Rows bottom-up. A key frame (previous None) must paint every pixel and may not
    skip; a later frame starts from the previous frame's rows and may skip pixels with
    delta escapes. Raises on a malformed stream."""
    rows = [list(r) for r in previous] if previous is not None else [[None] * width for _ in range(height)]
    x = y = i = 0

    def put(values):
        nonlocal x
        if y >= height or x + len(values) > width:
            raise ValueError("pixels outside the %dx%d frame" % (width, height))
        rows[y][x:x + len(values)] = values
        x += len(values)

    while True:
        count, value = frame[i], frame[i + 1]
        i += 2
        if count:
            put([value] * count)
        elif value == 0:
            x, y = 0, y + 1
        elif value == 1:
            break
        elif value == 2:
            if previous is None:
                raise ValueError("delta escape in a key frame")
            x, y = x + frame[i], y + frame[i + 1]
            i += 2
        else:
            put(list(frame[i:i + value]))
            i += value + (value & 1)
    if any(v is None for r in rows for v in r):
        raise ValueError("the key frame leaves pixels unpainted")
    return rows


def check_clip(res):
    avi = res.get(("AVI", 129))
    check(avi is not None, "AVI 129")
    if avi is None:
        return
    check(avi[:4] == b"RIFF" and avi[8:12] == b"AVI ", "AVI 129 is a RIFF AVI")
    avih = strh = strf = None
    stream_types, frames, index = [], [], []

    def walk(start, end):
        nonlocal avih, strh, strf
        for fourcc, body, stop, is_list in riff_chunks(avi, start, end):
            if is_list:
                walk(body, stop)
            elif fourcc == b"avih":
                avih = struct.unpack_from("<10I", avi, body)
            elif fourcc == b"strh":
                strh = avi[body:stop]
                stream_types.append(strh[:4])
            elif fourcc == b"strf":
                strf = avi[body:stop]
            elif fourcc[2:] in (b"dc", b"db"):
                frames.append(avi[body:stop])
            elif fourcc == b"idx1":
                index.extend(struct.unpack_from("<4sIII", avi, at) for at in range(body, stop - 15, 16))

    walk(12, 8 + struct.unpack_from("<I", avi, 4)[0])
    check(avih is not None and avih[0] == 100000, "100000 us per frame")
    check(avih is not None and avih[4] == 17 and len(frames) == 17, "17 frames (%d stored)" % len(frames))
    check(avih is not None and (avih[8], avih[9]) == (260, 40), "260 x 40")
    check(stream_types == [b"vids"], "one video stream, no sound (%s)" % stream_types)
    if strh:
        scale, rate = struct.unpack_from("<II", strh, 20)
        check(rate == 10 * scale, "10 frames per second in the stream header")
    if not strf or not frames:
        return
    _, w, h, _, bits, compression, size_image = struct.unpack_from("<IiiHHII", strf)
    check((bits, compression) == (8, 1), "RLE8 frames")
    check(size_image == max(len(f) for f in frames), "biSizeImage = largest frame (%d)" % size_image)
    # The first frame is a key frame; a later one may hold only its changes.
    check(len(index) == len(frames) and index and index[0][1] & 0x10, "an index whose first frame is a key frame")
    try:
        decoded = []
        for n, f in enumerate(frames):
            key = bool(index[n][1] & 0x10) if n < len(index) else True
            decoded.append(decode_rle8(f, w, h, None if key else decoded[-1]))
        check(True, "every frame decodes to 260 x 40")
    except (ValueError, IndexError) as e:
        check(False, "every frame decodes: %s" % e)
        return
    first = decoded[0]
    top_left = first[-1][0]  # bottom-up: the top row is the last
    counts = {}
    for row in first:
        for v in row:
            counts[v] = counts.get(v, 0) + 1
    check(top_left == max(counts, key=counts.get), "top-left pixel is the background colour")
    check(len({bytes(b"".join(bytes(r) for r in d)) for d in decoded}) > 1, "the frames differ (it moves)")


def version_strings(blob):
    """Key/value pairs of the StringFileInfo tables, and the fixed info's signature."""
    out = {}

    def node(off):
        length, value_len, vtype = struct.unpack_from("<HHH", blob, off)
        end = off + length
        key_end = off + 6
        while blob[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = blob[off + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        return key, value, value_len, vtype, end

    key, value, value_len, _, end = node(0)
    signature = struct.unpack_from("<I", blob, value)[0] if value_len else None
    child = (value + value_len + 3) & ~3

    def walk(off, stop):
        while off < stop:
            k, v, vl, vt, e = node(off)
            if vt == 1 and vl:
                out[k] = blob[v:v + 2 * vl].decode("utf-16-le").rstrip("\0")
            else:
                walk((v + (2 * vl if vt == 1 else vl) + 3) & ~3, e)
            off = (e + 3) & ~3

    walk(child, end)
    return key, signature, out


def check_version(res):
    blob = res.get((RT_VERSION, 1))
    check(blob is not None, "version block 1")
    if blob is None:
        return
    key, signature, strings = version_strings(blob)
    check(key == "VS_VERSION_INFO" and signature == 0xFEEF04BD, "VS_VERSION_INFO with fixed file info")
    description = strings.get("FileDescription", "")
    check("setup engine" in description.lower(), "FileDescription names a setup engine (%r)" % description)


def check_ui_library(res, path):
    blob = res.get(("FILE", 1002))
    with open(path, "rb") as f:
        expected = f.read()
    check(blob == expected, "FILE 1002 equals %s (%d bytes)" % (path, len(expected)))


def check_ordinal_import(pe):
    table = pe.imports()
    comctl = table.get("comctl32.dll")
    check(comctl == [17], "comctl32 imported by ordinal 17 only (%s)" % comctl)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("program")
    p.add_argument("--ui-library", required=True)
    a = p.parse_args()
    pe = Pe.read(a.program)
    res = pe.resources()
    check_manifest(res)
    check_icons(res)
    check_clip(res)
    check_version(res)
    check_ui_library(res, a.ui_library)
    check_ordinal_import(pe)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
