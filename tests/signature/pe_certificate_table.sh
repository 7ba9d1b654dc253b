#!/usr/bin/env bash
# A real PE with a real certificate table: a small program cross-built here, given an
# Authenticode signature by osslsigncode with a throwaway certificate made at test time,
# then signed by sfxtool. The binary block must stand right before the moved table, the
# header entry must name the table's new place, and the file must verify; the table
# lies outside the signed region, the bytes before it do not.
set -euo pipefail
tool=$1
keys=$2
work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
for need in i686-w64-mingw32-gcc osslsigncode openssl python3; do
  command -v "$need" >/dev/null || { echo "SKIP: $need not installed"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work" && cd "$work"

printf '#include <stdio.h>\nint main(void) { puts("hello from a signed program"); return 0; }\n' > hello.c
i686-w64-mingw32-gcc -Os -s -o hello.exe hello.c
openssl req -x509 -newkey rsa:2048 -nodes -keyout cert.key -out cert.pem -days 2 -subj "/CN=sfxstub test" 2>/dev/null
osslsigncode sign -certs cert.pem -key cert.key -in hello.exe -out hello.authenticode.exe >/dev/null
osslsigncode verify -CAfile cert.pem -in hello.authenticode.exe >/dev/null || fail "osslsigncode made no valid signature"

# Offset and size of the certificate table (data directory 4) of a PE file.
table() {
  python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", b, 60)[0]
machine = struct.unpack_from("<H", b, pe + 4)[0]
entry = pe + (132 if machine in (0x8664, 0x200) else 116) + 4 + 32
print(*struct.unpack_from("<II", b, entry), entry)
PY
}
read -r old_offset old_size entry < <(table hello.authenticode.exe)
[ "$old_offset" -gt 0 ] && [ "$old_size" -gt 0 ] || fail "osslsigncode left no certificate table"

"$tool" sign -q --kind binary --keys "$keys" --set 1 hello.authenticode.exe -o hello.final.exe
read -r new_offset new_size _ < <(table hello.final.exe)
[ "$new_size" = "$old_size" ] || fail "table size changed: $old_size -> $new_size"
[ "$new_offset" = $((old_offset + 48)) ] || fail "table at $new_offset, expected $((old_offset + 48))"
[ "$(tail -c +$((new_offset - 7)) hello.final.exe | head -c 8)" = VLMSignd ] || fail "no tag right before the table"
cmp <(tail -c +$((old_offset + 1)) hello.authenticode.exe) <(tail -c +$((new_offset + 1)) hello.final.exe) \
  || fail "the table's bytes changed"
out=$("$tool" verify --public-keys "$keys" hello.final.exe) || fail "sfxtool refused the signed program"
grep -q "verified: binary block over $old_offset bytes, key set 1" <<<"$out" || fail "unexpected verdict: $out"

# Changing the table keeps the file good; changing a byte before the block does not.
python3 - hello.final.exe table.exe "$((new_offset + 20))" <<'PY'
import sys
b = bytearray(open(sys.argv[1], "rb").read()); b[int(sys.argv[3])] ^= 0xFF; open(sys.argv[2], "wb").write(b)
PY
"$tool" verify -q --public-keys "$keys" table.exe || fail "a change inside the table refused the file"
python3 - hello.final.exe image.exe "$((old_offset - 100))" <<'PY'
import sys
b = bytearray(open(sys.argv[1], "rb").read()); b[int(sys.argv[3])] ^= 0xFF; open(sys.argv[2], "wb").write(b)
PY
# Refused by sfxtool itself (exit 1, one verdict line naming the cause), not by a crash.
rc=0; "$tool" verify -q --public-keys "$keys" image.exe > refused.out 2> refused.err || rc=$?
[ "$rc" = 1 ] || fail "a change in the image: verify exited $rc, expected 1: $(cat refused.err)"
[ ! -s refused.err ] && [ "$(wc -l < refused.out)" = 1 ] \
  && grep -qE '^image.exe: refused: binary block .*holds under none' refused.out \
  || fail "a change in the image: no one-line verdict: $(cat refused.out refused.err)"

# The Authenticode signature does not survive the inserted block (documented).
! osslsigncode verify -CAfile cert.pem -in hello.final.exe >/dev/null 2>&1 \
  || echo "note: osslsigncode still accepts the Authenticode signature"
echo "PE certificate table: all checks passed"
