"""The one reader of the PE format the tests use: headers, sections, data directories,
resources, imports and the certificate table of a Windows program's bytes."""
import struct
from collections import namedtuple

Section = namedtuple("Section", "name virtual_size rva raw_size raw_offset")

EXPORTS, IMPORTS, RESOURCES, EXCEPTIONS, CERTIFICATES = range(5)


class Pe:
    def __init__(self, data):
        self.data = data
        self.header = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.header:self.header + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        count, optional_size = struct.unpack_from("<H12xH", data, self.header + 6)
        self.optional = self.header + 24
        magic = struct.unpack_from("<H", data, self.optional)[0]
        # The optional header's checksum stands at the same place in PE32 and PE32+.
        self.checksum_at = self.optional + 64
        self.checksum = struct.unpack_from("<I", data, self.checksum_at)[0]
        self.dirs_at = self.optional + (96 if magic == 0x10B else 112)
        self.dirs = [struct.unpack_from("<II", data, self.dirs_at + 8 * i) for i in range(16)]
        # The certificate table's entry holds a file offset, not an RVA; 0 when unsigned.
        self.certificate_entry_at = self.entry_at(CERTIFICATES)
        self.certificates_at, self.certificates_size = self.dirs[CERTIFICATES]
        table = self.optional + optional_size
        self.sections = []
        for i in range(count):
            name, vsize, va, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append(Section(name.rstrip(b"\0"), vsize, va, raw_size, raw_offset))

    @classmethod
    def read(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    def entry_at(self, index):
        """File offset of data directory `index` (its RVA, then its size)."""
        return self.dirs_at + 8 * index


    def section(self, name):
        """The section named `name` (bytes, as in the header), or None."""
        return next((s for s in self.sections if s.name == name), None)

    def offset(self, rva):
        for s in self.sections:
            if s.rva <= rva < s.rva + max(s.virtual_size, s.raw_size):
                return s.raw_offset + rva - s.rva
        raise ValueError("RVA %#x outside every section" % rva)

    def cstring(self, rva):
        off = self.offset(rva)
        return self.data[off:self.data.index(b"\0", off)].decode("ascii")

    def resources(self):
        """{(type, name): bytes} of each resource's first language, with ids as ints and
        names as upper-case strings (resource names are compared without case)."""
        rva, size = self.dirs[RESOURCES]
        if rva == 0 or size == 0:
            return {}
        base = self.offset(rva)
        data = self.data

        def entries(off):
            named, ids = struct.unpack_from("<12xHH", data, off)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", data, off + 16 + 8 * i)
                if key & 0x80000000:
                    at = base + (key & 0x7FFFFFFF)
                    n = struct.unpack_from("<H", data, at)[0]
                    key = data[at + 2:at + 2 + 2 * n].decode("utf-16-le").upper()
                yield key, target

        out = {}
        for rtype, t1 in entries(base):
            if not t1 & 0x80000000:
                continue
            for name, t2 in entries(base + (t1 & 0x7FFFFFFF)):
                if not t2 & 0x80000000:
                    continue
                for _lang, leaf in entries(base + (t2 & 0x7FFFFFFF)):
                    drva, dsize = struct.unpack_from("<II", data, base + leaf)
                    off = self.offset(drva)
                    out.setdefault((rtype, name), data[off:off + dsize])
        return out

    def resource(self, rtype, rid):
        """Bytes of resource (rtype, rid), each a name (any case) or an int id; None when
        the program has no such resource."""
        key = lambda k: k.upper() if isinstance(k, str) else k  # noqa: E731
        return self.resources().get((key(rtype), key(rid)))

    def imports(self):
        """{library name (lower case): [function name or ordinal int, ...]}"""
        rva, _ = self.dirs[IMPORTS]
        out = {}
        if rva == 0:
            return out
        off = self.offset(rva)
        while True:
            lookup, _, _, name_rva, first = struct.unpack_from("<IIIII", self.data, off)
            if name_rva == 0:
                break
            items = []
            thunk = self.offset(lookup or first)
            while True:
                value = struct.unpack_from("<I", self.data, thunk)[0]
                if value == 0:
                    break
                items.append(value & 0xFFFF if value & 0x80000000 else self.cstring(value + 2))
                thunk += 4
            out[self.cstring(name_rva).lower()] = items
            off += 20
        return out
