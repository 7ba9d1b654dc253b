#!/usr/bin/env bash
# The main job: set up, build, then show the tool at work on sample files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
say() { printf '[demo] %s\n' "$*"; }

bash "$root/scripts/build.sh"
tool="$root/build/native/tools/sfxtool"
out="$root/build/demo"; rm -rf "$out"; mkdir -p "$out"

# A sample payload: the project's own sources, concatenated (compressible text).
cat "$root"/storage/*.cpp "$root"/storage/*.h > "$out/sample.bin"
for method in zlib lzma; do
  "$tool" pack --method "$method" "$out/sample.bin" "$out/sample.$method.pkg"
  "$tool" unpack "$out/sample.$method.pkg" "$out/sample.$method.out"
  cmp "$out/sample.bin" "$out/sample.$method.out"
  in=$(stat -c %s "$out/sample.bin"); rec=$(stat -c %s "$out/sample.$method.pkg")
  say "$method: $in bytes -> record of $rec bytes ($(( rec * 100 / in ))%), unpacked again byte for byte"
done
