#!/usr/bin/env bash
# Builds bench/inflate_choice.c for i686 Windows against zlib's and libdeflate's
# decompressors, compiled from Debian's source packages with the program's flags, prints
# each decompressor's code size and runs the comparison under wine.
#   bench/inflate_choice.sh ZLIB_SRC LIBDEFLATE_SRC INPUT [ROUNDS]
# ZLIB_SRC / LIBDEFLATE_SRC: unpacked source packages (apt-get source zlib libdeflate).
set -euo pipefail
zsrc=$1 dsrc=$2 input=$3 rounds=${4:-7}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cc="i686-w64-mingw32-gcc -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables"
# zlib as the program builds it (scripts/setup.sh): inflate's state machine for size,
# the fast loop and the checksum for speed, no gzip wrapper.
$cc -Os -DNO_GZIP -c "$zsrc/inflate.c" -o "$out/inflate.o"
for f in inffast inftrees adler32 zutil compress deflate trees crc32; do
  $cc -O2 -DNO_GZIP -c "$zsrc/$f.c" -o "$out/$f.o"
done
# libdeflate's decompressor with its zlib wrapper; the test input is packed with zlib.
for f in deflate_decompress zlib_decompress adler32 utils x86/cpu_features; do
  $cc -O2 -I"$dsrc" -c "$dsrc/lib/$f.c" -o "$out/ld_$(basename "$f").o"
done
echo "code and tables of the decoder (i686, bytes):"
printf '  zlib inflate (inflate -Os, inffast inftrees adler32 zutil -O2): %d\n' \
  "$(i686-w64-mingw32-size -t "$out"/{inflate,inffast,inftrees,adler32,zutil}.o | awk 'END{print $1}')"
printf '  libdeflate (deflate_decompress zlib_decompress adler32 utils cpu_features -O2): %d\n' \
  "$(i686-w64-mingw32-size -t "$out"/ld_*.o | awk 'END{print $1}')"
$cc -O2 -I"$zsrc" -I"$dsrc" "$here/inflate_choice.c" "$out"/*.o -o "$out/inflate_choice.exe"
wine "$out/inflate_choice.exe" "$(winepath -w "$input")" "$rounds"
