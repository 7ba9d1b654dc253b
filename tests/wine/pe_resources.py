"""Reads one resource's bytes out of a PE file (for comparing what a program carries with
what it writes out)."""
import struct


def _rva_to_offset(sections, rva):
    for va, vsize, raw_ptr, raw_size in sections:
        if va <= rva < va + max(vsize, raw_size):
            return raw_ptr + (rva - va)
    raise ValueError("RVA 0x%x is in no section" % rva)


def _entries(data, base, offset):
    named, ids = struct.unpack_from("<HH", data, base + offset + 12)
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
        if name & 0x80000000:
            p = base + (name & 0x7FFFFFFF)
            (length,) = struct.unpack_from("<H", data, p)
            key = data[p + 2:p + 2 + 2 * length].decode("utf-16-le")
        else:
            key = name
        yield key, target


def read_resource(path, rtype, rid):
    """Bytes of the first language of resource (rtype, rid); rtype and rid are a str
    (named, compared without case) or an int. None when the file has no such resource."""
    with open(path, "rb") as f:
        data = f.read()
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("%s is not a PE file" % path)
    nsections, = struct.unpack_from("<H", data, pe + 6)
    opt_size, = struct.unpack_from("<H", data, pe + 20)
    opt = pe + 24
    magic, = struct.unpack_from("<H", data, opt)
    dirs = opt + (96 if magic == 0x10B else 112)
    res_rva, res_size = struct.unpack_from("<II", data, dirs + 2 * 8)
    if res_size == 0:
        return None
    sections = []
    for i in range(nsections):
        s = opt + opt_size + 40 * i
        vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", data, s + 8)
        sections.append((va, vsize, raw_ptr, raw_size))
    base = _rva_to_offset(sections, res_rva)

    def match(key, want):
        if isinstance(want, str):
            return isinstance(key, str) and key.upper() == want.upper()
        return key == want

    for tkey, ttarget in _entries(data, base, 0):
        if not match(tkey, rtype) or not ttarget & 0x80000000:
            continue
        for nkey, ntarget in _entries(data, base, ttarget & 0x7FFFFFFF):
            if not match(nkey, rid) or not ntarget & 0x80000000:
                continue
            for _, ltarget in _entries(data, base, ntarget & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + ltarget)
                start = _rva_to_offset(sections, rva)
                return data[start:start + size]
    return None
