#!/usr/bin/env python3
"""For the Windows build of the unit tests, which has no key-file reader: takes the
numbers p, q, g, y and x out of the test key directory's set0.pem .. set3.pem
(unencrypted PKCS#8 DSA) and writes them as hexadecimal lines into an owner-only
folder of the build tree. Prints nothing of the keys."""
import os
import sys

from keys_to_source import read_dsa_algorithm, read_element, read_pem, read_unsigned


def fail(message):
    sys.exit("test_key_numbers: " + message)


def parse_private_key(path):
    der = read_pem(path, "PRIVATE KEY")
    info, _ = read_element(der, 0, 0x30)
    version, pos = read_unsigned(info, 0)
    if version != 0:
        raise ValueError("not a version-0 PKCS#8 key")
    (p, q, g), pos = read_dsa_algorithm(info, pos)
    octets, _ = read_element(info, pos, 0x04)
    x, _ = read_unsigned(octets, 0)
    if not 0 < x < q:
        raise ValueError("private value x out of range")
    return {"p": p, "q": q, "g": g, "y": pow(g, x, p), "x": x}


def main():
    if len(sys.argv) != 3:
        fail("usage: test_key_numbers.py KEY_DIR OUTPUT_DIR")
    key_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, mode=0o700, exist_ok=True)
    os.chmod(out_dir, 0o700)
    for i in range(4):
        path = "%s/set%d.pem" % (key_dir, i)
        try:
            key = parse_private_key(path)
        except (OSError, ValueError) as e:
            fail("%s: %s" % (path, e))
        out = os.path.join(out_dir, "set%d.txt" % i)
        fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.fchmod(fd, 0o600)
        with os.fdopen(fd, "w", encoding="ascii") as f:
            for name in ("p", "q", "g", "y", "x"):
                f.write("%s %x\n" % (name, key[name]))


if __name__ == "__main__":
    main()
