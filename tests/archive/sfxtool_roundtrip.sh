#!/usr/bin/env bash
# sfxtool build, list, verify and extract over small sample files: one case per run.
# Usage: sfxtool_roundtrip.sh SFXTOOL CASE ACCEPT_MD5 TEST_KEY_DIR
# ACCEPT_MD5 is the build's SFX_ACCEPT_MD5_FILE_BLOCK (0 or 1): whether the stub of the
# build accepts installers that end in a keyless MD5 block (the stand-in stub says so in
# its key table, as the stub does). The installers are signed with the test keys.
set -euo pipefail
tool=$1
case=$2
accept_md5=${3:-0}
keys=$4
here=$(cd "$(dirname "$0")" && pwd)
# The stand-in stub maker of the tests' Python harness (nothing written into the source tree).
stand_in_stub() { PYTHONPATH="$here/../.." PYTHONDONTWRITEBYTECODE=1 python3 -m tests.harness.stub_key_table "$@"; }
export SFX_KEYS=$keys
unset SFX_PUBLIC_KEYS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
# refused CODE PATTERN command...: the tool's own refusal, not just any failure: exit
# CODE (1 for a refusal, 2 for a usage error) and one line on stderr, "sfxtool:
# <reason>", with the reason matching PATTERN.
refused() {
  local code=$1 pattern=$2 rc=0; shift 2
  "$@" > refused.out 2> refused.err || rc=$?
  [ "$rc" = "$code" ] || fail "$* exited $rc, expected $code: $(cat refused.err)"
  [ "$(wc -l < refused.err)" = 1 ] && grep -q '^sfxtool: ' refused.err \
    || fail "$* gave no one-line 'sfxtool: ' reason: $(cat refused.err)"
  grep -qE -- "$pattern" refused.err || fail "$* said '$(cat refused.err)', expected /$pattern/"
}
# verdict CODE PATTERN command...: sfxtool verify's one verdict line on stdout, matching
# PATTERN, nothing on stderr, exit CODE.
verdict() {
  local code=$1 pattern=$2 rc=0; shift 2
  "$@" > verdict.out 2> verdict.err || rc=$?
  [ "$rc" = "$code" ] || fail "$* exited $rc, expected $code: $(cat verdict.out verdict.err)"
  [ "$(wc -l < verdict.out)" = 1 ] && [ ! -s verdict.err ] || fail "$* gave no single verdict line: $(cat verdict.out verdict.err)"
  grep -qE -- "$pattern" verdict.out || fail "$* said '$(cat verdict.out)', expected /$pattern/"
}
recorded_time=1322504364   # 2011-11-28 18:19:24 UTC

# Sample inputs: a stand-in stub (carrying the test keys' table), a main program, a compressible data file with an old
# time, a file that already is a package record, and a CR LF list of servers.
make_inputs() {
  stand_in_stub "$keys" stub.exe $([ "$accept_md5" = 1 ] && echo --accept-md5)
  head -c 300000 /dev/urandom > setup.exe
  seq 1 30000 > data.bin
  touch -d @$recorded_time data.bin
  seq 1 5000 | sed 's/$/ packed/' > prepacked.src
  "$tool" pack -q --method zlib prepacked.src prepacked.pkg
  printf '[servers]\r\nmain=update.example.com\r\nbackup=mirror.example.com\r\n' > servers.ini
  touch -d @$recorded_time servers.ini
}

build() {
  "$tool" build --stub stub.exe --main setup.exe --package data.bin --package prepacked.pkg \
    --text servers.ini --cmdline '/lang en %CMDLINE%' --name velmo_setup.exe "$@"
}

# Everything put in comes back: the main program unpacked, packages unpack to their
# inputs, the text file keeps its lines, times are kept; list and verify agree.
roundtrip() {
  make_inputs
  build "$@" -o inst.exe > build.out 2> build.err
  [ -s build.err ] || fail "build printed no summary on stderr"
  [ ! -s build.out ] || fail "build wrote to stdout: $(cat build.out)"
  grep -q '^built inst.exe' build.err || fail "the summary is not one line about the output: $(cat build.err)"

  "$tool" list inst.exe > list.txt
  for name in setup.exe data.bin prepacked.pkg servers.ini; do
    grep -q " $name\$" list.txt || fail "list misses $name"
  done
  grep -q '^template: /lang en %CMDLINE%$' list.txt || fail "list shows no template"
  grep -q '2011-11-28 18:19:24  data.bin$' list.txt || fail "list shows no recorded time for data.bin"
  "$tool" list --json inst.exe > list.json
  python3 - list.json "$recorded_time" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
names = [e["name"] for e in d["entries"]]
assert names == ["setup.exe", "data.bin", "prepacked.pkg", "servers.ini"], names
assert d["main"]["offset"] == d["entries"][0]["offset"] and d["main"]["size"] == d["entries"][0]["size"], d["main"]
assert d["sfx_name"] == "velmo_setup.exe" and d["mode"] == "extract", d
assert d["entries"][1]["time"] == int(sys.argv[2]), d["entries"][1]
ends = [e["offset"] + e["size"] for e in d["entries"]]
assert all(ends[i] == d["entries"][i + 1]["offset"] for i in range(len(ends) - 1)), "entries not back to back"
PY

  if [ "${1:-}" = --file-block ]; then
    verdict 0 'unauthenticated: md5 digest matches .*4 entries hold' "$tool" verify --mode md5 inst.exe
  else
    verdict 0 'verified: binary block .*4 entries hold' "$tool" verify inst.exe
  fi

  "$tool" extract -q inst.exe out
  # Times first: reading a file may move its access time.
  for f in data.bin servers.ini; do
    [ "$(stat -c %Y out/$f)" = $recorded_time ] || fail "$f lost its modification time"
    [ "$(stat -c %X out/$f)" = $recorded_time ] || fail "$f lost its access time"
  done
  cmp setup.exe out/setup.ovr || fail "setup.ovr differs from the main program"
  "$tool" unpack -q out/setup.exe main.back && cmp setup.exe main.back || fail "main entry differs"
  "$tool" unpack -q out/data.bin data.back && cmp data.bin data.back || fail "data.bin differs"
  "$tool" unpack -q out/prepacked.pkg pre.back && cmp prepacked.src pre.back || fail "prepacked.pkg differs"
  cmp -n "$(stat -c %s prepacked.pkg)" prepacked.pkg out/prepacked.pkg || fail "a package record was repacked"
  cmp -n "$(stat -c %s servers.ini)" servers.ini out/servers.ini || fail "servers.ini lost its lines"
  "$tool" verify -q --public-keys "$keys" out/servers.ini || fail "the text entry's own block does not hold"
  "$tool" verify -q --public-keys "$keys" out/data.bin || fail "the package entry's own block does not hold"
}

case $case in
  roundtrip_binary) roundtrip ;;
  roundtrip_md5)
    if [ "$accept_md5" = 1 ]; then
      roundtrip --file-block md5 --method zlib
      # Keyless: never "verified", and a refusal unless that mode is asked for.
      verdict 1 'unauthenticated: md5 digest matches' "$tool" verify inst.exe
    else
      # The program refuses a file whose own block is MD5, and the tool says so: the
      # block itself holds, the verdict on the installer is the program's.
      make_inputs
      build --file-block md5 --method zlib -o inst.exe > build.out 2> build.err
      grep -q 'warning: .*SFX_ACCEPT_MD5_FILE_BLOCK.*refuse' build.err || fail "build did not warn: $(cat build.err)"
      [ "$(grep -c 'warning' build.err)" = 1 ] && grep -q '^built inst.exe' build.err \
        || fail "not one warning line and the summary: $(cat build.err)"
      "$tool" list inst.exe | grep -q 'md5 file block' || fail "list does not show the MD5 file block"
      verdict 1 '^inst.exe: refused: the program would not run it: ends in an MD5 block, which the program refuses' \
        "$tool" verify inst.exe
      if "$tool" extract -q inst.exe out 2> err.txt; then fail "extract accepted what the program refuses"; fi
      grep -q 'program refuses' err.txt || fail "extract did not say why: $(cat err.txt)"
      [ ! -e out ] || fail "extract wrote before refusing"
      "$tool" extract -q --no-verify inst.exe out2 || fail "--no-verify did not extract"
      cmp setup.exe out2/setup.ovr || fail "setup.ovr differs from the main program"
    fi
    ;;
  refused_names)
    make_inputs
    mkdir other && cp data.bin other/data.bin && cp data.bin Data.bin && cp data.bin 'c:data.bin'
    for extra in other/data.bin Data.bin; do
      refused 1 'two inputs are named' build --package "$extra" -o dup.exe
    done
    refused 1 'would not stay inside the working folder' build --package 'c:data.bin' -o bad.exe
    # Windows opens a device for these whatever the folder; Linux has no such rule.
    for device in Nul.txt 'com1.tar.gz' 'AUX. .' COM0 lpt0.txt; do
      cp data.bin "$device"
      refused 1 'device name such as CON' build --package "$device" -o bad.exe
    done
    # Names Windows trims, and the files the program writes into its folder itself.
    for own in 'setup.ovr.' 'velmo.setup ' SETUP.OVR Velmo.Setup setupui.dll; do
      cp data.bin "$own"
      refused 1 'trailing dots or blanks.*setup.ovr, velmo.setup, setupUI.dll' build --package "$own" -o bad.exe
    done
    # A stub without a binding slot makes no installer.
    stand_in_stub --no-slot "$keys" bare.exe
    refused 1 'bare.exe has no binding slot' "$tool" build --stub bare.exe --main setup.exe -o bad.exe
    [ ! -e dup.exe ] && [ ! -e bad.exe ] || fail "a refused build left an output file"
    ;;
  damaged)
    make_inputs
    build -q -o inst.exe
    python3 -c "
import sys
b = bytearray(open('inst.exe','rb').read()); b[100] ^= 0x55; open('bad.exe','wb').write(b)"
    verdict 1 '^bad.exe: refused: the program would not run it: fails its whole-file check' "$tool" verify -q bad.exe
    refused 1 'bad.exe fails its whole-file check' "$tool" extract -q bad.exe out
    [ ! -e out ] || fail "extract wrote before refusing"
    "$tool" extract -q --no-verify bad.exe out2 || fail "--no-verify did not extract"
    [ -s out2/setup.ovr ] || fail "--no-verify wrote no main program"
    refused 1 'cannot read notthere.exe: No such file or directory' "$tool" list notthere.exe
    refused 1 'stub.exe carries no signature block of its own' "$tool" list stub.exe
    ;;
  entry_block)
    # An entry signed with keys the installer does not know: the whole file holds, the
    # entry's own block does not, and verify names the entry.
    make_inputs
    "$tool" keygen -q otherkeys
    "$tool" sign -q --kind binary --keys otherkeys --set 0 prepacked.pkg
    build -q -o inst.exe
    verdict 1 '^inst.exe: refused: entry prepacked.pkg: its binary block does not hold' "$tool" verify inst.exe
    ;;
  cli)
    make_inputs
    refused 2 '--stub is required' "$tool" build --main setup.exe -o x.exe
    refused 1 'cannot read missing.exe' "$tool" build --stub stub.exe --main missing.exe -o x.exe
    refused 1 'nokeys/set0.pem .*--keys' "$tool" build --stub stub.exe --main setup.exe --keys "$work/nokeys" -o x.exe
    refused 1 'prepacked.pkg is a package record; give it with --package' \
      "$tool" build --stub stub.exe --main setup.exe --text prepacked.pkg -o x.exe
    [ ! -e x.exe ] || fail "a refused build left an output file"
    # Read whole first: grep -q stops at the match, and the rest of a long help would
    # then meet a closed pipe (an exit by SIGPIPE, which pipefail counts as a failure).
    "$tool" build --help > help.txt
    grep -q -- '--file-block' help.txt || fail "build --help lacks --file-block"
    # On a terminal the bar is drawn (and cleared); --quiet keeps the terminal silent.
    if command -v script > /dev/null; then
      script -qc "'$tool' build --stub stub.exe --main setup.exe -o tty.exe" /dev/null > tty.txt
      grep -q 'packing' tty.txt || fail "no progress bar on a terminal"
      script -qc "'$tool' build -q --stub stub.exe --main setup.exe -o tty2.exe" /dev/null > tty.txt
      [ ! -s tty.txt ] || fail "--quiet still printed on a terminal: $(cat tty.txt)"
    fi
    ;;
  *) fail "unknown case $case" ;;
esac
echo "ok: $case"
