#!/usr/bin/env bash
# Byte-for-byte rebuilds and sfxtool compare: one case per run.
# Usage: reproducible.sh SFXTOOL KEYDIR CASE
#   rebuild  the same installer built twice, in two folders, from files of other times,
#            on one packer and on all cores, under SOURCE_DATE_EPOCH: the same SHA-256;
#            the entry times each rule gives; the LZMA window an option, not a budget's
#   compare  what compare says and its exit code for each kind of difference
#   code_signed  Authenticode under SOURCE_DATE_EPOCH: the same file twice; compare
#            counts the table as a signature
set -euo pipefail
tool=$1
keys=$2
case=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
# The stand-in stub maker of the tests' Python harness (nothing written into the source tree).
stand_in_stub() { PYTHONPATH="$root" PYTHONDONTWRITEBYTECODE=1 python3 -m tests.harness.stub_key_table "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
epoch=1700000000      # 2023-11-14 22:13:20 UTC
old_time=1322504364   # 2011-11-28 18:19:24 UTC, before the epoch

# The inputs, made once: a stand-in stub, a main program, text-like packages of several
# sizes (packed in parallel, finishing in any order), one with a block repeated (1.5 MiB
# when the window matters: the default 512 KiB window cannot reach back to it, a 2 MiB window can),
# an old file, and a list of servers.
make_inputs() {
  mkdir -p "$1" && (
    cd "$1"
    stand_in_stub "$keys" stub.exe   # a stand-in carrying the keys' table
    head -c 200000 /dev/urandom > setup.exe
    for n in 1 2 3 4 5; do seq 1 $((n * 9000)) | sed "s/\$/ line of part $n/" > part$n.dat; done
    head -c "${2:-65536}" /dev/urandom > block && cat block block > far.bin && rm block
    seq 1 3000 > old.dat && touch -d @$old_time old.dat
    printf '[servers]\r\nmain=update.example.com\r\n' > servers.ini
  )
}
inputs=(--main setup.exe --package part1.dat --package part2.dat --package part3.dat --package part4.dat
        --package part5.dat --package far.bin --package old.dat --text servers.ini)

# build FOLDER OUT [options...]: a build run from FOLDER, with the inputs named relative to it.
build() {
  local folder=$1 out=$2; shift 2
  (cd "$folder" && "$tool" build -q --stub stub.exe "${inputs[@]}" --keys "$keys" --name velmo_setup.exe "$@" -o "$out")
}
sha() { sha256sum "$1" | cut -d' ' -f1; }
# entry_time FILE NAME: the time the directory records for NAME.
entry_time() {
  "$tool" list --json "$1" | python3 -c '
import json, sys
print(next(e["time"] for e in json.load(sys.stdin)["entries"] if e["name"] == sys.argv[1]))' "$2"
}

case $case in
  rebuild)
    make_inputs src 1572864
    # Two checkouts: other folders, other depths, files of other (later) times.
    mkdir -p one deep/er/two
    cp -p src/* one/ && cp src/* deep/er/two/ && touch -d @$old_time deep/er/two/old.dat
    touch -d '@1750000000' one/setup.exe one/part*.dat one/far.bin one/servers.ini
    SOURCE_DATE_EPOCH=$epoch build one "$work/a.exe" --jobs 1
    SOURCE_DATE_EPOCH=$epoch build deep/er/two "$work/deep/b.exe"
    [ "$(sha a.exe)" = "$(sha deep/b.exe)" ] || fail "two builds of the same inputs differ: $("$tool" compare a.exe deep/b.exe)"
    "$tool" verify -q --public-keys "$keys" a.exe || fail "the rebuilt installer does not verify"
    out=$("$tool" compare a.exe deep/b.exe) || fail "compare of two equal files exited $?"
    [ "$out" = "same: the files are identical" ] || fail "compare said: $out"
    # Later times are recorded as the epoch, earlier ones as they are.
    [ "$(entry_time a.exe setup.exe)" = $epoch ] || fail "a time after SOURCE_DATE_EPOCH was kept"
    [ "$(entry_time a.exe old.dat)" = $old_time ] || fail "a time before SOURCE_DATE_EPOCH was changed"

    # Without SOURCE_DATE_EPOCH the files' own times go in: the builds differ in the
    # entries' times and nothing else.
    build one "$work/c.exe" && build deep/er/two "$work/d.exe"
    [ "$(entry_time c.exe setup.exe)" = 1750000000 ] || fail "the file's own time was not recorded"
    rc=0; "$tool" compare c.exe d.exe > cmp.out || rc=$?
    [ $rc = 1 ] || fail "compare exited $rc for builds with other entry times"
    grep -v -e '^content: entry [0-9] ([a-z0-9.]*): time differs' -e '^signature: ' -e '^different: ' cmp.out \
      && fail "other differences than the times: $(cat cmp.out)"
    grep -q '^content: entry 1 (setup.exe): time differs: 2025-06-15 15:06:40 and ' cmp.out || fail "$(cat cmp.out)"

    # The window is the option's, 512 KiB unless given, and not the memory bound's: several
    # packers at once (which once shrank it to fit) give the file one packer gives, and
    # only another --lzma-window changes the far.bin entry (a 2 MiB window reaches back
    # the 1.5 MiB to its repeated block); entries smaller than both windows stay the same.
    SOURCE_DATE_EPOCH=$epoch build one "$work/e.exe" --jobs 3 --lzma-window 512K
    [ "$(sha e.exe)" = "$(sha a.exe)" ] || fail "--jobs 3 with the default window gave another file"
    SOURCE_DATE_EPOCH=$epoch build one "$work/f.exe" --jobs 1 --lzma-window 2
    rc=0; "$tool" compare a.exe f.exe > cmp.out || rc=$?
    [ $rc = 1 ] && grep -q '^content: entry 7 (far.bin): stored bytes differ' cmp.out \
      || fail "a 2 MiB window did not change far.bin: $(cat cmp.out)"
    ! grep -q 'part[12].dat): stored' cmp.out || fail "the window changed entries smaller than it"
    SOURCE_DATE_EPOCH=$epoch build one "$work/f2.exe" --jobs 2 --lzma-window 2M
    [ "$(sha f2.exe)" = "$(sha f.exe)" ] || fail "--lzma-window 2M and 2 gave other files"
    # Windows the option does not offer are refused before any work.
    for w in 3M 128K 0 32M 1G x ''; do
      rc=0; build one "$work/w.exe" --lzma-window "$w" 2> err.txt || rc=$?
      [ $rc != 0 ] && grep -q -- "--lzma-window" err.txt && [ ! -e w.exe ] || fail "--lzma-window '$w': $rc $(cat err.txt)"
    done

    # SOURCE_DATE_EPOCH that is not a number is refused.
    rc=0; SOURCE_DATE_EPOCH=yesterday build one "$work/g.exe" 2> err.txt || rc=$?
    [ $rc = 1 ] && grep -q 'SOURCE_DATE_EPOCH is "yesterday"' err.txt || fail "a malformed epoch: $rc $(cat err.txt)"
    [ ! -e g.exe ] || fail "a refused build left an output"
    echo "rebuild: $(sha a.exe)"
    ;;

  compare)
    make_inputs src
    export SOURCE_DATE_EPOCH=$epoch
    build src "$work/base.exe"
    # The same installer with its own block's signature changed (as a token's own
    # nonces would make it): a signature differs, nothing else. (A build may only sign
    # with the keys its stub carries, so another key set cannot stand in here.)
    cp base.exe resigned.exe
    size=$(stat -c %s resigned.exe)
    printf '\x5a' | dd of=resigned.exe bs=1 seek=$((size - 30)) conv=notrunc status=none
    cmp -s base.exe resigned.exe && printf '\xa5' | dd of=resigned.exe bs=1 seek=$((size - 30)) conv=notrunc status=none
    ! "$tool" verify -q --public-keys "$keys" resigned.exe 2>/dev/null || fail "a changed signature verifies"
    # One changed entry, another template, another program image, another name.
    cp -r src changed && printf 'x' >> changed/part3.dat && touch -d @$epoch changed/part3.dat
    build changed "$work/entry.exe"
    build src "$work/template.exe" --cmdline '/lang en %CMDLINE%'
    cp -r src stub2 && stand_in_stub --accept-md5 "$keys" stub2/stub.exe
    build stub2 "$work/image.exe"
    printf 'not an installer' > plain.txt

    # name | second file | exit | lines that must be there (regex, ';'-separated)
    while IFS='|' read -r name second code expected; do
      [ -n "$name" ] || continue
      rc=0; "$tool" compare base.exe $second > out.txt 2> err.txt || rc=$?
      [ "$rc" = "$code" ] || fail "$name: exit $rc, expected $code: $(cat out.txt err.txt)"
      IFS=';' read -ra lines <<< "$expected"
      for l in "${lines[@]}"; do
        cat out.txt err.txt | grep -qE -- "$l" || fail "$name: no line /$l/ in: $(cat out.txt err.txt)"
      done
      # Every line but the summary names one difference: content or signature.
      [ "$code" = 2 ] || [ "$(grep -cvE '^(content|signature): [a-z]' out.txt)" = 1 ] \
        || fail "$name: lines of another form: $(cat out.txt)"
    done <<'ROWS'
identical|base.exe|0|^same: the files are identical$
signatures only|resigned.exe|0|^signature: own block: signature block differs$;^same program: only signatures differ \(1\)$
entry differs|entry.exe|1|^content: entry 4 \(part3.dat\): stored bytes differ;^different: 
template differs|template.exe|1|^content: directory: command-line template differs: "%CMDLINE%" and "/lang en %CMDLINE%"$
program differs|image.exe|1|^content: image: the program image differs$
not an installer|plain.txt|2|^sfxtool: .*plain.txt
ROWS
    # No content line where only signatures differ.
    "$tool" compare base.exe resigned.exe | grep -q '^content' && fail "content differences between key sets"

    echo "compare: all rows passed"
    ;;
  code_signed)
    # A code signature is a signature too. Under one epoch two code-signed builds are
    # the same file (osslsigncode gets the epoch as its signing time), and one built
    # without a code signature differs from them in signatures only.
    command -v osslsigncode >/dev/null && command -v i686-w64-mingw32-gcc >/dev/null || exit 77
    make_inputs src
    export SOURCE_DATE_EPOCH=$epoch
    # A real PE program (osslsigncode signs only those) carrying the keys' table.
    stand_in_stub --compile "$keys" src/stub.exe
    openssl req -x509 -newkey rsa:2048 -nodes -keyout sign.key -out sign.pem -days 30 -subj /CN=repro \
      -addext extendedKeyUsage=codeSigning 2>/dev/null
    signing=(--authenticode "$work/sign.pem" "$work/sign.key" --authenticode-ca "$work/sign.pem")
    build src "$work/coded1.exe" "${signing[@]}" && sleep 1 && build src "$work/coded2.exe" "${signing[@]}"
    [ "$(sha coded1.exe)" = "$(sha coded2.exe)" ] || fail "two code-signed builds differ: $("$tool" compare coded1.exe coded2.exe)"
    build src "$work/plain.exe"
    rc=0; "$tool" compare plain.exe coded1.exe > out.txt || rc=$?
    [ $rc = 0 ] && grep -q '^signature: authenticode: certificate table only in the second file$' out.txt \
      || fail "code signature: exit $rc: $(cat out.txt)"
    ! grep -q '^content' out.txt || fail "a code signature counted as content: $(cat out.txt)"
    # Another signing time: another table, still no content difference (the files are
    # older than both epochs, so the entries' times stay).
    touch -d @$old_time src/*
    build src "$work/coded1.exe" --force "${signing[@]}"
    SOURCE_DATE_EPOCH=$((epoch + 60)) build src "$work/coded3.exe" "${signing[@]}"
    rc=0; "$tool" compare coded1.exe coded3.exe > out.txt || rc=$?
    [ $rc = 0 ] && grep -q '^signature: authenticode: certificate tables differ$' out.txt \
      || fail "another signing time: exit $rc: $(cat out.txt)"
    echo "code_signed: $(sha coded1.exe)"
    ;;
  *) fail "unknown case $case" ;;
esac
