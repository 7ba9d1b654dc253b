#!/usr/bin/env bash
# sfxtool keygen, sign and verify as a user meets them: refusals with one-line reasons
# and exit codes, in-place signing, key selection and the verdict lines.
set -uo pipefail
tool=$1
keys=$2
work=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# expect CODE PATTERN -- command...: the exact exit code. A success prints a line matching
# PATTERN; a refusal (1) or a usage error (2) is one line on stderr, "sfxtool: <reason>",
# the reason matching PATTERN, and nothing on stdout, so that a crash or a stray
# message cannot pass for a refusal.
# run_expecting CODE command...: runs it, sets out, err and rc, and fails unless rc is CODE.
run_expecting() {
  local code=$1; shift
  err=$("$@" 2>&1 >"$work/.stdout"); rc=$?
  out=$(cat "$work/.stdout")
  [ "$rc" = "$code" ] || fail "$* exited $rc, expected $code: $out $err"
}
expect() {
  local code=$1 pattern=$2; shift 3
  local out err rc
  run_expecting "$code" "$@"
  if [ "$code" = 0 ]; then
    grep -qE -- "$pattern" <<<"$out$err" || fail "$* printed '$out$err', expected /$pattern/"
  else
    [ -z "$out" ] || fail "$* refused but printed on stdout: '$out'"
    [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] && [[ $err == "sfxtool: "* ]] \
      || fail "$* gave no one-line 'sfxtool: ' reason: '$err'"
    grep -qE -- "$pattern" <<<"${err#sfxtool: }" || fail "$* said '$err', expected /$pattern/"
  fi
}
# verdict CODE PATTERN -- command...: sfxtool verify's one verdict line (on stdout for
# verified and refused, as "sfxtool: " on stderr when it could not check, exit 3)
# matching PATTERN, and nothing else; "verified" only with exit 0.
verdict() {
  local code=$1 pattern=$2; shift 3
  local out err rc
  run_expecting "$code" "$@"
  local said=$out$err
  [ "$(printf '%s\n' "$said" | wc -l)" = 1 ] || fail "$* gave more than one line: '$said'"
  if [ "$code" = 3 ]; then [[ -z $out && $err == "sfxtool: "* ]] || fail "$* could not check, but not on stderr"
  else [ -z "$err" ] || fail "$* wrote to stderr: '$err'"; fi
  [ "$code" = 0 ] || ! grep -q 'verified' <<<"$said" || fail "$* says verified but exits $rc"
  grep -qE -- "$pattern" <<<"$said" || fail "$* said '$said', expected /$pattern/"
}
unset SFX_PUBLIC_KEYS
rm -rf "$work" && mkdir -p "$work" && cd "$work" && work=$(pwd)

# keygen: new directory, refusal to overwrite, --force.
expect 0 'set3: k/set3.pem \(private, mode 600\)' -- "$tool" keygen k
before=$(md5sum k/set0.pem)
expect 1 '^k/set0.pem exists; .*--force' -- "$tool" keygen k
[ "$(md5sum k/set0.pem)" = "$before" ] || fail "refused keygen changed a key"
chmod 644 k/set1.pem
expect 0 'set0:' -- "$tool" keygen --force k
[ "$(md5sum k/set0.pem)" != "$before" ] || fail "keygen --force kept the old key"
[ "$(stat -c %a k/set1.pem)" = 600 ] || fail "an overwritten private key kept a readable mode"
# The key files are what openssl reads: unencrypted PKCS#8 DSA with a 1024-bit p and a
# 160-bit q, the public file the private key's own public half, each set its own key.
for i in 0 1 2 3; do
  openssl pkey -in k/set$i.pem -pubout -out pub$i.pem 2>/dev/null || fail "openssl cannot read k/set$i.pem"
  cmp -s pub$i.pem k/set$i.pub.pem || fail "k/set$i.pub.pem is not the public half of k/set$i.pem"
  head -n1 k/set$i.pem | grep -qx -- '-----BEGIN PRIVATE KEY-----' || fail "k/set$i.pem is not unencrypted PKCS#8"
  text=$(openssl pkey -in k/set$i.pem -noout -text 2>/dev/null)
  grep -q 'Private-Key: (1024 bit)' <<<"$text" || fail "k/set$i.pem is not a 1024-bit DSA key"
  q_bytes=$(awk '/^Q:/{f=1; next} /^G:/{f=0} f' <<<"$text" | tr -d ' :\n' | sed 's/^00//' | wc -c)
  [ "$q_bytes" = 40 ] || fail "k/set$i.pem has no 160-bit q"
done
[ "$(sort -u pub0.pem pub1.pem | wc -l)" -gt "$(sort -u pub0.pem | wc -l)" ] || fail "keygen made the same key twice"

# sign in place keeps the file's mode; the default set is 1 for binary, 0 for text.
head -c 1000 /dev/urandom > prog.bin && chmod 755 prog.bin
expect 0 'prog.bin: binary block over 1000 bytes, key set 1 \(k/set1.pem\)' -- "$tool" sign --kind binary --keys k prog.bin
[ "$(stat -c %a prog.bin)" = 755 ] || fail "signing in place changed the mode"
[ "$(stat -c %s prog.bin)" = 1048 ] || fail "signed file is not 48 bytes longer"
ls prog.bin.signing-* >/dev/null 2>&1 && fail "a temporary file was left behind"
verdict 0 '^prog.bin: verified: binary block over 1000 bytes, key set 1 \(fingerprint [0-9a-f]{16}, keys of k\)' -- "$tool" verify --public-keys k prog.bin
printf 'a=1\r\n' > list.txt
expect 0 'key set 3' -- "$tool" sign --kind text --keys k --set 3 list.txt -o list3.txt
expect 0 'text block over 5 bytes, key set 0' -- "$tool" sign --kind text --keys k list.txt
# A second text block right behind the first would never be the one checked.
expect 1 'would not be found' -- "$tool" sign --kind text --keys k list.txt -o list2.txt
verdict 0 'verified: text block over 5 bytes, key set 3' -- "$tool" verify --public-keys k list3.txt
expect 0 'key set 2 \(k/set2.pem\)' -- env SFX_KEYS=k "$tool" sign --kind binary --set 2 prog.bin -o p2.bin
expect 0 'key k/set0.pem$' -- "$tool" sign --kind binary --key k/set0.pem prog.bin -o p0.bin

# Refusals name the cause.
verdict 3 'missing.bin: could not check: No such file' -- "$tool" verify --public-keys k missing.bin
head -c 300 /dev/urandom > plain.bin
verdict 3 'plain.bin: could not check: neither an installer nor a file with a signature block' -- "$tool" verify --public-keys k plain.bin
verdict 1 'refused: binary block over 1000 bytes: the signature holds under none of key sets 1, 0, 2' -- \
  "$tool" verify --public-keys "$keys" prog.bin
verdict 1 'refused: text block over 5 bytes found, but --mode md5 does not accept it' -- \
  "$tool" verify --mode md5 --public-keys k list.txt
printf 'x=1\n' > m.txt && "$tool" sign -q --kind md5 m.txt
verdict 1 'refused: md5 block over 4 bytes found, but --mode signed' -- "$tool" verify --mode signed --public-keys k m.txt
verdict 1 '^m.txt: unauthenticated: md5 digest matches over 4 bytes' -- "$tool" verify m.txt
verdict 0 '^m.txt: unauthenticated: md5 digest matches' -- "$tool" verify --mode md5 m.txt
sed -i 's/x=1/x=2/' m.txt
verdict 1 'refused: .*MD5 digest differs' -- "$tool" verify --public-keys k m.txt
verdict 3 'could not check: the keys you trust cannot be read: (lacks|cannot open)' -- "$tool" verify --public-keys nowhere prog.bin
expect 1 'cannot open .*nowhere/set1.pem.*--key FILE' -- "$tool" sign --kind binary --keys nowhere prog.bin -o x
expect 2 'excludes' -- "$tool" sign --kind binary --keys k --key k/set0.pem prog.bin -o x
printf 'note VLMSignAabc' > tags.txt
expect 1 'would not be found' -- "$tool" sign --kind text --keys k tags.txt -o tags.signed
[ -e tags.signed ] && fail "a refused signing left an output file"

# Against a public key set that is not a DSA 1024/160 key: refused at load.
mkdir -p rsa && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa/k.pem 2>/dev/null
for i in 0 1 2 3; do openssl pkey -in rsa/k.pem -pubout -out rsa/set$i.pub.pem; done
verdict 3 'could not check: the keys you trust cannot be read: .*not a DSA key' -- "$tool" verify --public-keys rsa prog.bin

[ "$failures" = 0 ] && echo "sfxtool keys, sign and verify: all checks passed"
exit $((failures != 0))
