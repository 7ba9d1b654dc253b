#!/usr/bin/env python3
"""Turns set0.pub.pem .. set3.pub.pem (DSA SubjectPublicKeyInfo) into the C++ source
of the compiled-in key table (signature/key_sets.h: marker, version, flags, four sets,
placed in the PE section .sfxkeys). Checks sizes (1024-bit p, 160-bit q), the DSA domain
conditions and that the four keys differ; reads public keys only. A key directory that
the build generated for development holds the file DEVELOPMENT_KEYS_MARKER; its table is
flagged as development keys."""
import base64
import os
import random
import sys

DSA_OID = bytes([0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01])
SIZES = {"p": 128, "q": 20, "g": 128, "y": 128}
DEVELOPMENT_KEYS_MARKER = "DEVELOPMENT-KEYS.txt"


def fail(message):
    sys.exit("keys_to_source: " + message)


def read_element(data, pos, tag):
    if pos + 2 > len(data) or data[pos] != tag:
        raise ValueError("expected DER tag 0x%02x" % tag)
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4:
            raise ValueError("bad DER length")
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    if pos + length > len(data):
        raise ValueError("DER length past the end")
    return data[pos:pos + length], pos + length


def read_unsigned(data, pos):
    content, pos = read_element(data, pos, 0x02)
    if not content or content[0] & 0x80:
        raise ValueError("negative or empty INTEGER")
    return int.from_bytes(content, "big"), pos


def read_pem(path, label):
    """The DER bytes of the first "-----BEGIN <label>-----" block of a PEM file."""
    with open(path, "r", encoding="ascii") as f:
        text = f.read()
    begin, end = "-----BEGIN %s-----" % label, "-----END %s-----" % label
    if begin not in text or end not in text:
        raise ValueError("no %s PEM block" % label)
    return base64.b64decode("".join(text.split(begin, 1)[1].split(end, 1)[0].split()), validate=True)


def read_dsa_algorithm(data, pos):
    """The AlgorithmIdentifier at pos: must be DSA; returns (p, q, g) and the next position."""
    algorithm, pos = read_element(data, pos, 0x30)
    oid, apos = read_element(algorithm, 0, 0x06)
    if oid != DSA_OID:
        raise ValueError("not a DSA key")
    params, _ = read_element(algorithm, apos, 0x30)
    p, ppos = read_unsigned(params, 0)
    q, ppos = read_unsigned(params, ppos)
    g, _ = read_unsigned(params, ppos)
    return (p, q, g), pos


def parse_public_key(path):
    der = read_pem(path, "PUBLIC KEY")
    info, _ = read_element(der, 0, 0x30)
    (p, q, g), pos = read_dsa_algorithm(info, 0)
    bits, _ = read_element(info, pos, 0x03)
    if not bits or bits[0] != 0:
        raise ValueError("bad public key BIT STRING")
    y, _ = read_unsigned(bits[1:], 0)
    return {"p": p, "q": q, "g": g, "y": y}


def probably_prime(n, rounds=32):
    if n < 2:
        return False
    for small in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29):
        if n % small == 0:
            return n == small
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    rng = random.SystemRandom()
    for _ in range(rounds):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def check(key, path):
    p, q, g, y = key["p"], key["q"], key["g"], key["y"]
    if p.bit_length() != 1024 or q.bit_length() != 160:
        fail("%s: not a DSA key with a 1024-bit p and a 160-bit q" % path)
    if not probably_prime(p) or not probably_prime(q) or (p - 1) % q != 0:
        fail("%s: DSA domain parameters invalid" % path)
    if not 1 < g < p or pow(g, q, p) != 1:
        fail("%s: generator g is not of order q" % path)
    if not 1 < y < p or pow(y, q, p) != 1:
        fail("%s: public value y is not in the subgroup of order q" % path)


def c_bytes(value, size):
    raw = value.to_bytes(size, "big")
    rows = [", ".join("0x%02x" % b for b in raw[i:i + 16]) for i in range(0, size, 16)]
    return "{\n        " + ",\n        ".join(rows) + "}"


def read_key_dir(key_dir):
    """The four checked public keys of a key directory (exits with a reason otherwise)."""
    keys = []
    for i in range(4):
        path = "%s/set%d.pub.pem" % (key_dir, i)
        try:
            key = parse_public_key(path)
        except (OSError, ValueError) as e:
            fail("%s: %s" % (path, e))
        check(key, path)
        keys.append(key)
    if len({k["y"] for k in keys}) != 4:
        fail("%s: the four key sets must be distinct keys" % key_dir)
    return keys


def is_development_dir(key_dir):
    return os.path.exists(os.path.join(key_dir, DEVELOPMENT_KEYS_MARKER))


def table_bytes(keys, development, accepts_md5=False):
    """The key table as it lies in the program's .sfxkeys section."""
    flags = (1 if development else 0) | (2 if accepts_md5 else 0)
    out = b"sfxstub keys\0\0\0\0" + (1).to_bytes(4, "little") + flags.to_bytes(4, "little")
    for key in keys:
        out += b"".join(key[name].to_bytes(SIZES[name], "big") for name in ("p", "q", "g", "y"))
    return out


def main():
    if len(sys.argv) != 3:
        fail("usage: keys_to_source.py KEY_DIR OUTPUT.cpp")
    key_dir, output = sys.argv[1], sys.argv[2]
    keys = read_key_dir(key_dir)
    development = is_development_dir(key_dir)
    sets = []
    for i, key in enumerate(keys):
        fields = ",\n    ".join(c_bytes(key[name], SIZES[name]) for name in ("p", "q", "g", "y"))
        sets.append("    // set %d\n    {%s}" % (i, fields))
    # The accept-MD5 flag follows the build option of the program the table is compiled
    # into (a test variant of the stub sets its own), so that the tool reads a stub's
    # own-block rule from the stub.
    source = ("// Generated from the public keys of %s by cmake/keys_to_source.py; do not edit.\n"
              "#include \"sfx_build_options.h\"\n"
              "#include \"signature/key_sets.h\"\n\n"
              "#if defined(__GNUC__) && !defined(__APPLE__)\n"
              "#define SFX_KEY_TABLE_PLACE __attribute__((section(\".sfxkeys\"), used))\n"
              "#else\n"
              "#define SFX_KEY_TABLE_PLACE\n"
              "#endif\n\n"
              "SFX_KEY_TABLE_PLACE const StubKeyTable kCompiledKeyTable = {\n"
              "    \"sfxstub keys\\0\\0\\0\", kKeyTableVersion,\n"
              "    %s(SFX_ACCEPT_MD5_FILE_BLOCK ? kKeyTableAcceptsMd5Block : 0u),\n"
              "    {\n%s}};\n\n"
              "const DsaKeySet (&kCompiledKeySets)[kKeySetCount] = kCompiledKeyTable.sets;\n") % (
                  key_dir, "kKeyTableDevelopmentKeys | " if development else "", ",\n".join(sets))
    with open(output, "w", encoding="ascii") as f:
        f.write(source)


if __name__ == "__main__":
    main()
