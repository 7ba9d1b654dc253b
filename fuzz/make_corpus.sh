#!/usr/bin/env bash
# Regenerates the fuzz targets' seed inputs in fuzz/corpus/<target>/ with sfxtool: small
# installers (binary block and MD5 block, one to three tiny entries), their unpacked
# directories, package records of both methods, and signed blobs of every block kind.
# Signatures are made with throwaway keys and are randomised, so every run gives new bytes.
#
#   fuzz/make_corpus.sh [SFXTOOL]      (default: build/native/tools/sfxtool)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/native/tools/sfxtool}
[ -x "$tool" ] || { echo "make_corpus: no sfxtool at $tool (build the native tree first)" >&2; exit 1; }
out=$root/fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
when=1322504364   # file times recorded in the entries

"$tool" keygen -q keys
# sfxtool builds only around a stub of this project: the smallest PE image carrying the
# key table of the throwaway keys.
PYTHONPATH="$root" PYTHONDONTWRITEBYTECODE=1 python3 -m tests.harness.stub_key_table keys stub.exe
printf 'main setup program stand-in\n' > setup.exe
printf 'package data, package data, package data\n' > data.bin
printf '[servers]\r\nmain=update.example.com\r\n' > servers.ini
: > empty.bin
touch -d @$when setup.exe data.bin servers.ini empty.bin

for d in fuzz_open_extract fuzz_open_extract_md5 fuzz_directory fuzz_package fuzz_signature; do
  rm -rf "${out:?}/$d" && mkdir -p "$out/$d"
done

# Installers: the main program alone; with a package; with a package and a text file.
build() {  # NAME BLOCK EXTRA...
  local name=$1 block=$2; shift 2
  "$tool" build -q --stub stub.exe --main setup.exe --cmdline '/lang en %CMDLINE%' --name "$name" \
    --keys keys --file-block "$block" "$@" -o "$name"
}
for block in binary md5; do
  target=fuzz_open_extract; [ $block = md5 ] && target=fuzz_open_extract_md5
  build one.exe $block --method zlib
  build two.exe $block --package data.bin
  build three.exe $block --method zlib --package data.bin --text servers.ini
  for f in one.exe two.exe three.exe; do cp "$f" "$out/$target/$f"; done
done

# The directories of the MD5-ended installers, unpacked: the trailer (directory offset,
# then the 16-byte magic) sits two bytes before the 48-byte block.
for f in one.exe two.exe three.exe; do
  python3 - "$f" "${f%.exe}.dir.pkg" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
end = len(b) - 48 - 2
d = struct.unpack_from("<I", b, end - 20)[0]
packed = struct.unpack_from("<I", b, d + 20)[0]
open(sys.argv[2], "wb").write(b[d:d + 24 + packed])
PY
  "$tool" unpack -q "${f%.exe}.dir.pkg" "$out/fuzz_directory/${f%.exe}.dir"
done

# Package records of both methods, one of an empty file.
"$tool" pack -q --method zlib data.bin "$out/fuzz_package/data.zlib"
"$tool" pack -q --method lzma data.bin "$out/fuzz_package/data.lzma"
"$tool" pack -q --method lzma empty.bin "$out/fuzz_package/empty.lzma"
"$tool" pack -q --method zlib servers.ini "$out/fuzz_package/servers.zlib"

# Signed blobs: each block kind, and a whole small installer.
"$tool" sign -q --kind binary --keys keys data.bin -o "$out/fuzz_signature/data.binary"
"$tool" sign -q --kind text --keys keys servers.ini -o "$out/fuzz_signature/servers.text"
"$tool" sign -q --kind md5 servers.ini -o "$out/fuzz_signature/servers.md5"
cp one.exe "$out/fuzz_signature/one.md5.exe"
build one.exe binary --method zlib && cp one.exe "$out/fuzz_signature/one.binary.exe"

find "$out" -type f | sort | while read -r f; do printf '%6d  %s\n' "$(stat -c %s "$f")" "${f#$root/}"; done
