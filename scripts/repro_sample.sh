#!/usr/bin/env bash
# Builds a fixed sample installer twice, as two release engineers would: in two
# folders, from files of other times, on one packer and on all cores, under one
# SOURCE_DATE_EPOCH; prints both SHA-256 sums and sfxtool compare's verdict, and exits
# non-zero when the two files differ.
# Usage: scripts/repro_sample.sh [SFXTOOL [STUB [KEYDIR]]]
#   defaults: build/native/tools/sfxtool, build/win/launcher/sfxstub.exe, the tool's keys
# The sum depends on the stub and the keys (a tree's dev keys are its own): compare it
# with a sum made from the same stub and keys.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "${1:-$root/build/native/tools/sfxtool}")
stub=$(realpath "${2:-$root/build/win/launcher/sfxstub.exe}")
keys=${3:+--keys $(realpath "$3")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1767225600}  # 2026-01-01 00:00:00 UTC

# The sample: a main program, two packages and a list of servers, the same bytes on
# every machine.
sample() {
  mkdir -p "$1" && cd "$1"
  seq 1 60000 | sed 's/^/setup step /' > setup.exe
  seq 1 40000 | sed 's/$/ program part/' > part-prg1.dat
  seq 1 20000 | sed 's/$/ product record/' > prod-kto.dat
  printf '[servers]\r\nmain=update.example.com\r\n' > servers.ini
  touch -d "@$2" ./*
}
build() {
  "$tool" build -q --stub "$stub" --main setup.exe --package part-prg1.dat --package prod-kto.dat \
    --text servers.ini --cmdline '/lang en %CMDLINE%' --name velmo_setup.exe $keys "$@"
}
(sample "$work/first" "$(date +%s)" && build --jobs 1 -o "$work/first/velmo_setup.exe")
(sample "$work/second/checkout" 1800000000 && build -o "$work/second/velmo_setup.exe")
sha256sum "$work/first/velmo_setup.exe" "$work/second/velmo_setup.exe" | sed "s|$work/||"
"$tool" compare "$work/first/velmo_setup.exe" "$work/second/velmo_setup.exe"
cmp -s "$work/first/velmo_setup.exe" "$work/second/velmo_setup.exe"
