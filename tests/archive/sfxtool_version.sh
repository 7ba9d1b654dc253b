#!/usr/bin/env bash
# sfxtool --version: the version line, and one fingerprint per built-in key set that
# equals openssl's SHA-256 of the set's public key in DER form.
#   sfxtool_version.sh SFXTOOL KEYDIR
set -euo pipefail
tool=$1 keys=$2
out=$("$tool" --version)
fail=0
check() { if [ "$1" = 1 ]; then echo "ok   $2"; else echo "FAIL $2"; fail=1; fi; }
[[ $(head -n1 <<<"$out") =~ ^sfxtool\ [0-9]+(\.[0-9]+)+$ ]] && r=1 || r=0
check $r "first line names the version"
for i in 0 1 2 3; do
  want=$(openssl pkey -pubin -in "$keys/set$i.pub.pem" -outform DER | sha256sum | cut -c1-16)
  got=$(awk -v s="set$i" '$1 == s { print $2 }' <<<"$out")
  [ "$got" = "$want" ] && r=1 || r=0
  check $r "set$i fingerprint $got matches openssl's $want"
done
# Keys the build generated are labelled as such, and only they.
if [ -e "$keys/DEVELOPMENT-KEYS.txt" ]; then grep -q "development keys" <<<"$out" && r=1 || r=0
else grep -q "development keys" <<<"$out" && r=0 || r=1; fi
check $r "development keys labelled exactly when the build generated them"
grep -qi "private" <<<"$out" && r=0 || r=1
check $r "nothing about private keys is printed"
exit $fail
