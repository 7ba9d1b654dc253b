"""Test keys are test keys: the tests sign with keys of their own, and a vendor's key
directory given as SFX_PUBLIC_KEYS leaves nothing of its private halves in the build
tree (when it holds them, as `sfxtool keygen DIR` makes it).

- dev keys the build generated (DEVELOPMENT-KEYS.txt) are the tests' keys;
- otherwise the tests' key directory is another one, generated into the build tree and
  marked as development keys, and no file of the build tree holds a private key of the
  vendor's directory: neither the PEM text nor the secret number x (as bytes, or as hex
  text in either letter case).

  python3 -m tests.tool.own_test_keys KEY_DIR TEST_KEY_DIR BUILD_DIR
"""
import os
import sys

from tests.harness.build_scripts import test_key_numbers

MARKER = "DEVELOPMENT-KEYS.txt"


def main():
    key_dir, test_dir, build_dir = (os.path.realpath(a) for a in sys.argv[1:4])
    problems = []
    if os.path.exists(os.path.join(key_dir, MARKER)):
        if test_dir != key_dir:
            problems.append("the build's dev keys %s are not the tests' keys (%s)" % (key_dir, test_dir))
    else:
        if test_dir == key_dir:
            problems.append("the tests sign with the vendor's key directory %s" % key_dir)
        if not test_dir.startswith(build_dir + os.sep):
            problems.append("the tests' keys %s are not in the build tree %s" % (test_dir, build_dir))
        if not os.path.exists(os.path.join(test_dir, MARKER)):
            problems.append("the tests' keys %s are not marked as development keys" % test_dir)
        secrets = []
        for i in range(4):
            path = os.path.join(key_dir, "set%d.pem" % i)
            if not os.path.exists(path):
                continue
            with open(path, "rb") as f:
                pem_lines = [l for l in f.read().splitlines() if l and not l.startswith(b"-----")]
            x = test_key_numbers.parse_private_key(path)["x"]
            raw = x.to_bytes((x.bit_length() + 7) // 8, "big")
            secrets.append(("set%d.pem's text" % i, max(pem_lines, key=len)))
            secrets += [("set%d's x" % i, form) for form in (raw, b"%x" % x, b"%X" % x)]
        for folder, _, files in os.walk(build_dir):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                problems += ["%s holds %s" % (path, what) for what, secret in secrets if secret in data]
        print("%d private values of %s looked for in the build tree" % (len(secrets), key_dir))
    for p in problems:
        print("FAIL " + p)
    if not problems:
        print("the tests' keys (%s) are their own" % test_dir)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
