#!/usr/bin/env bash
# DSA over an MD5 digest against an independent implementation, both ways: openssl's
# signatures verify in sfxtool verify, sfxtool's verify in openssl pkeyutl, and the key
# files of each side are read by the other.
set -euo pipefail
tool=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
sig() { python3 "$here/dsa_sig.py" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# refused CODE PATTERN command...: a refusal by the program itself, not any failure:
# exit CODE and output matching PATTERN (sfxtool: one line on stderr, "sfxtool: ...").
refused() {
  local code=$1 pattern=$2 rc=0; shift 2
  "$@" > refused.out 2> refused.err || rc=$?
  [ "$rc" = "$code" ] || fail "$* exited $rc, expected $code: $(cat refused.out refused.err)"
  if [ "$1" = "$tool" ]; then
    [ "$(wc -l < refused.err)" = 1 ] && grep -q '^sfxtool: ' refused.err \
      || fail "$* gave no one-line 'sfxtool: ' reason: $(cat refused.err)"
  fi
  cat refused.out refused.err | grep -qE -- "$pattern" || fail "$* said '$(cat refused.out refused.err)', expected /$pattern/"
}
rm -rf "$work" && mkdir -p "$work/keys" && cd "$work"

# Keys from openssl genpkey: DSA 1024/160, one parameter set, four key pairs.
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 \
  -out params.pem 2>/dev/null
for i in 0 1 2 3; do
  openssl genpkey -paramfile params.pem -out keys/set$i.pem
  openssl pkey -in keys/set$i.pem -pubout -out keys/set$i.pub.pem
done

head -c 3000 /dev/urandom > data.bin
openssl dgst -md5 -binary data.bin > digest.bin

# 1. openssl signs the raw 16-byte digest; the r||s block verifies in sfxtool.
openssl pkeyutl -sign -inkey keys/set1.pem -in digest.bin -out theirs.der
sig to-raw theirs.der theirs.raw
{ cat data.bin theirs.raw; printf 'VLMSignd'; } > theirs.signed
out=$("$tool" verify --public-keys keys theirs.signed) || fail "openssl's signature refused"
grep -q "key set 1" <<<"$out" || fail "expected key set 1: $out"
# The same signature over different bytes is refused.
{ printf 'X'; cat data.bin theirs.raw; printf 'VLMSignd'; } > theirs.changed
rc=0; out=$("$tool" verify --public-keys keys theirs.changed) || rc=$?
[ "$rc" = 1 ] && grep -qE '^theirs.changed: refused: binary block .*holds under none' <<<"$out" \
  || fail "a changed file: exit $rc, verdict '$out'"

# 2. sfxtool signs; openssl verifies the signature over the same digest.
"$tool" sign -q --kind binary --key keys/set2.pem data.bin -o ours.signed
cmp -n 3000 data.bin ours.signed || fail "signed file does not start with the data"
tail -c 48 ours.signed | head -c 40 > ours.raw
sig to-der ours.raw ours.der
openssl pkeyutl -verify -pubin -inkey keys/set2.pub.pem -in digest.bin -sigfile ours.der | grep -q Success \
  || fail "openssl refused sfxtool's binary signature"
# Its k comes from the key and the digest (RFC 6979): signing again gives the same
# bytes, and another key the same data another signature.
"$tool" sign -q --kind binary --key keys/set2.pem data.bin -o ours.again
cmp ours.signed ours.again || fail "two signings of the same bytes with the same key differ"
"$tool" sign -q --kind binary --key keys/set1.pem data.bin -o ours.set1
! cmp -s ours.signed ours.set1 || fail "two keys gave the same signature"
openssl dgst -md5 -binary ours.signed > other.bin
refused 1 'Signature Verification Failure' \
  openssl pkeyutl -verify -pubin -inkey keys/set2.pub.pem -in other.bin -sigfile ours.der

# 3. A text block: the digest covers the bytes 0x20..0x7F only.
printf '[list]\r\nserver=a\xe9b\r\n\ttabbed=1\r\n' > list.txt
"$tool" sign -q --kind text --key keys/set0.pem list.txt -o list.signed
tr -cd '\040-\177' < list.txt | openssl dgst -md5 -binary > list.digest
tail -c 88 list.signed | head -c 80 > list.hex
sig hex-to-raw list.hex list.raw
sig to-der list.raw list.der
openssl pkeyutl -verify -pubin -inkey keys/set0.pub.pem -in list.digest -sigfile list.der | grep -q Success \
  || fail "openssl refused sfxtool's text signature"
"$tool" verify -q --public-keys keys list.signed || fail "text block refused"

# 4. Keys made by sfxtool keygen are standard files: openssl reads and checks them,
# and a signature openssl makes with them verifies in sfxtool.
"$tool" keygen -q ours
for i in 0 1 2 3; do
  openssl pkey -in ours/set$i.pem -check -noout >/dev/null || fail "openssl rejects ours/set$i.pem"
  openssl pkey -pubin -in ours/set$i.pub.pem -noout || fail "openssl rejects ours/set$i.pub.pem"
  [ "$(stat -c %a ours/set$i.pem)" = 600 ] || fail "ours/set$i.pem is not owner-only"
  openssl pkey -in ours/set$i.pem -pubout | cmp - ours/set$i.pub.pem || fail "set$i public half differs"
done
openssl pkeyutl -sign -inkey ours/set0.pem -in digest.bin -out k.der
sig to-raw k.der k.raw
{ cat data.bin k.raw; printf 'VLMSignd'; } > k.signed
out=$("$tool" verify --public-keys ours k.signed) || fail "signature with keygen's key refused"
grep -q "key set 0" <<<"$out" || fail "expected key set 0: $out"
echo "openssl interop: all checks passed"
