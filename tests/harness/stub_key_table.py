"""The stub's key table (the .sfxkeys section, laid out as cmake/keys_to_source.py
makes it) for the tests:

- a stand-in for sfxstub.exe where the native tests need one: the smallest PE image that
  carries the key table made from a key directory's public keys, an empty binding slot
  (.sfxbind) and a one-instruction program. sfxtool treats it as a stub of this project; nothing runs it.
- a stub's table replaced with another key directory's, as an attacker would make an
  installer that holds under keys of its own (or to sign a forgery with other keys that
  then gets the genuine table back).

  python3 -m tests.harness.stub_key_table KEY_DIR OUT [--accept-md5] [--no-table] [--no-slot]
                                                   writes a stand-in stub
  python3 -m tests.harness.stub_key_table --replace KEY_DIR STUB OUT   STUB with KEY_DIR's table
  python3 -m tests.harness.stub_key_table --compile KEY_DIR OUT.exe   a real PE stand-in,
                                                   compiled with mingw (for code signing)
"""
import os
import struct
import subprocess
import sys
import tempfile

from tests.harness.build_scripts import keys_to_source
from tests.harness.pe import Pe

TABLE_SIZE = 24 + 4 * (3 * 128 + 20)  # marker, version, flags, four sets
FILE_ALIGN = 0x200
SECTION_ALIGN = 0x1000


def align(n, to):
    return (n + to - 1) // to * to


def section(name, virtual_size, rva, raw_size, raw_offset, characteristics):
    return struct.pack("<8sIIIIIIHHI", name, virtual_size, rva, raw_size, raw_offset, 0, 0, 0, 0, characteristics)


# The image's binding slot as the stub carries it: marker, version, value size, and the
# value that sfxtool build fills in (zero until then).
EMPTY_SLOT = struct.pack("<8sII", b"VLMbound", 1, 32) + bytes(32)


def stub_c_source(key_dir, accept_md5=False):
    """A C program for mingw that carries the key table and an empty binding slot in
    their own sections, as a real PE stand-in for tests that need one (code signing)."""
    def array(data):
        return ", ".join("0x%02x" % b for b in data)
    return ('#include <stdio.h>\n'
            '__attribute__((section(".sfxkeys"), used)) static const unsigned char key_table[] = {%s};\n'
            '__attribute__((section(".sfxbind"), used)) const unsigned char slot[%d] = {%s};\n'
            'int main(void) { puts("stub"); return key_table[0] == 0 || slot[0] == 0; }\n'
            % (array(table_for(key_dir, accept_md5)), len(EMPTY_SLOT), array(EMPTY_SLOT)))


def compile_stub(key_dir, out, accept_md5=False):
    """Compiles stub_c_source with mingw into `out` (a program osslsigncode can sign);
    returns out. Raises CalledProcessError with the compiler's output when it fails."""
    with tempfile.TemporaryDirectory(prefix="sfx_stub_") as folder:
        source = os.path.join(folder, "stub.c")
        with open(source, "w") as f:
            f.write(stub_c_source(key_dir, accept_md5))
        r = subprocess.run(["i686-w64-mingw32-gcc", "-Os", "-s", "-o", out, source], capture_output=True, text=True)
    if r.returncode != 0:
        raise subprocess.CalledProcessError(r.returncode, r.args, r.stdout, r.stderr)
    return out


def stub_bytes(key_dir, accept_md5=False, with_table=True, with_slot=True):
    code = b"\x31\xc0\xc3"  # xor eax, eax; ret
    bodies = [(b".text", code, 0x60000020)]
    if with_table:
        table = table_for(key_dir, accept_md5)
        bodies.append((b".sfxkeys", table, 0x40000040))
    if with_slot:
        bodies.append((b".sfxbind", EMPTY_SLOT, 0x40000040))
    optional_size = 224
    headers_size = align(0x40 + 4 + 20 + optional_size + 40 * len(bodies), FILE_ALIGN)
    raw, rva, headers, data = headers_size, SECTION_ALIGN, b"", b""
    for name, body, characteristics in bodies:
        raw_size = align(len(body), FILE_ALIGN)
        headers += section(name, len(body), rva, raw_size, raw, characteristics)
        data += body.ljust(raw_size, b"\0")
        raw += raw_size
        rva += align(len(body), SECTION_ALIGN)
    dos = b"MZ".ljust(0x3C, b"\0") + struct.pack("<I", 0x40)
    file_header = struct.pack("<HHIIIHH", 0x14C, len(bodies), 0, 0, 0, optional_size, 0x0102)
    optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 2, 30, FILE_ALIGN, 0, 0, SECTION_ALIGN,
                           SECTION_ALIGN, 0, 0x400000, SECTION_ALIGN, FILE_ALIGN, 4, 0, 0, 0, 4, 0, 0, rva,
                           headers_size, 0, 2, 0, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += b"\0" * (16 * 8)
    assert len(optional) == optional_size
    head = (dos + b"PE\0\0" + file_header + optional + headers).ljust(headers_size, b"\0")
    return head + data


def table_for(key_dir, accept_md5=False):
    keys = keys_to_source.read_key_dir(key_dir)
    return keys_to_source.table_bytes(keys, keys_to_source.is_development_dir(key_dir), accept_md5)


def find_table(data):
    """(offset, length) of the key table in a PE image's bytes: the .sfxkeys section."""
    section = Pe(data).section(b".sfxkeys")
    if section is None:
        raise ValueError("no .sfxkeys section")
    return section.raw_offset, TABLE_SIZE


def with_table(data, table):
    """The image bytes with their key table replaced (the flags kept from the original)."""
    offset, length = find_table(data)
    flags = data[offset + 20:offset + 24]
    return data[:offset] + table[:20] + flags + table[24:] + data[offset + length:]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if "--compile" in sys.argv:
        if len(args) != 2:
            sys.exit(__doc__)
        compile_stub(args[0], args[1])
        return
    if "--replace" in sys.argv:
        if len(args) != 3:
            sys.exit(__doc__)
        with open(args[1], "rb") as f:
            data = f.read()
        with open(args[2], "wb") as f:
            f.write(with_table(data, table_for(args[0])))
        return
    if len(args) != 2:
        sys.exit(__doc__)
    with open(args[1], "wb") as f:
        f.write(stub_bytes(args[0], "--accept-md5" in sys.argv, "--no-table" not in sys.argv,
                           "--no-slot" not in sys.argv))


if __name__ == "__main__":
    main()
