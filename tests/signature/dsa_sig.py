#!/usr/bin/env python3
"""DSA signatures between the 40-byte r||s form of signature blocks and the DER
Dss-Sig-Value that openssl pkeyutl reads and writes.
  dsa_sig.py to-raw SIG.der RAW.bin     dsa_sig.py to-der RAW.bin SIG.der
  dsa_sig.py hex-to-raw HEXFILE RAW.bin (80 hexadecimal digits of a text block)"""
import sys


def der_int(value):
    body = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big")
    return b"\x02" + bytes([len(body)]) + body


def read_int(data, pos):
    if data[pos] != 0x02:
        raise ValueError("INTEGER expected")
    length = data[pos + 1]
    return int.from_bytes(data[pos + 2:pos + 2 + length], "big"), pos + 2 + length


def to_raw(der):
    if der[0] != 0x30:
        raise ValueError("SEQUENCE expected")
    pos = 2 if der[1] < 0x80 else 2 + (der[1] & 0x7F)
    r, pos = read_int(der, pos)
    s, _ = read_int(der, pos)
    return r.to_bytes(20, "big") + s.to_bytes(20, "big")


def to_der(raw):
    if len(raw) != 40:
        raise ValueError("40 bytes expected")
    body = der_int(int.from_bytes(raw[:20], "big")) + der_int(int.from_bytes(raw[20:], "big"))
    return b"\x30" + bytes([len(body)]) + body


def main():
    verb, src, dst = sys.argv[1:4]
    data = open(src, "rb").read()
    if verb == "to-raw":
        out = to_raw(data)
    elif verb == "to-der":
        out = to_der(data)
    elif verb == "hex-to-raw":
        out = bytes.fromhex(data.decode("ascii").strip())
    else:
        sys.exit("unknown verb " + verb)
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
