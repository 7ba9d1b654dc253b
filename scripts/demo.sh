#!/usr/bin/env bash
# The main job: set up and build everything, then make a real installer with sfxtool and
# run it under wine, showing what happened:
#   1. pack and unpack a sample file (zlib and LZMA package records, sizes and ratio);
#   2. build a signed installer around the project's demo setup program and sample
#      packages, list it, and start it under wine (with Xvfb): what the demo program
#      received, the installer's exit code, and a screenshot of the progress window;
#   3. verify the installer with sfxtool, whole file and every entry.
# Extra arguments go to the installer's command line (default: /hello world).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
say() { printf '\n[demo] %s\n' "$*"; }

bash "$root/scripts/build.sh"
tool="$root/build/native/tools/sfxtool"
out="$root/build/demo"; rm -rf "$out"; mkdir -p "$out"

say "1. package records: pack and unpack a sample file"
cat "$root"/storage/*.cpp "$root"/storage/*.h > "$out/sample.bin"
for method in zlib lzma; do
  "$tool" pack --method "$method" "$out/sample.bin" "$out/sample.$method.pkg"
  "$tool" unpack -q "$out/sample.$method.pkg" "$out/sample.$method.out"
  cmp "$out/sample.bin" "$out/sample.$method.out" && echo "  unpacked again: byte for byte the same"
done

say "2. build an installer and run it under wine"
. "$root/scripts/xvfb.sh"
PYTHONPATH="$root" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m tests.wine.demo_run --config "$root/build/win/tests/wine/e2e_config.json" \
  --out "$out/wine" -- "${@:-/hello world}"

say "3. verify the installer"
"$tool" verify "$out/wine/velmo_demo_setup.exe"
