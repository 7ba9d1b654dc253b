#!/usr/bin/env bash
# Sets up the machine (idempotent) and builds both targets:
#   build/native  core library, sfxtool, unit tests, benchmarks (g++)
#   build/win     sfxstub.exe and the Windows unit tests (mingw-w64, i686)
# Both builds share one key set: the native build's dev keys unless SFX_PUBLIC_KEYS
# names a vendor's public key directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
say() { printf '[build] %s\n' "$*"; }

bash "$root/scripts/setup.sh"

jobs=$(nproc)
mkdir -p "$root/build"
say "configuring and building the native tree (build/native)"
cmake -S "$root" -B "$root/build/native" -DCMAKE_BUILD_TYPE=Release ${SFX_PUBLIC_KEYS:+-DSFX_PUBLIC_KEYS="$SFX_PUBLIC_KEYS"} \
  ${SFX_ACCEPT_MD5_FILE_BLOCK:+-DSFX_ACCEPT_MD5_FILE_BLOCK="$SFX_ACCEPT_MD5_FILE_BLOCK"} >"$root/build/.native-configure.log" 2>&1 \
  || { cat "$root/build/.native-configure.log"; exit 1; }
grep -E '^-- (sfx|Dev|dev|Key|key)' "$root/build/.native-configure.log" || true
cmake --build "$root/build/native" -j "$jobs" -- --no-print-directory >"$root/build/.native-build.log" 2>&1 \
  || { tail -n 60 "$root/build/.native-build.log"; exit 1; }

keys=${SFX_PUBLIC_KEYS:-$root/build/native/dev-keys}
say "configuring and building the Windows tree (build/win), public keys from $keys"
cmake -S "$root" -B "$root/build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DSFX_PUBLIC_KEYS="$keys" -DSFX_SFXTOOL="$root/build/native/tools/sfxtool" \
  ${SFX_ACCEPT_MD5_FILE_BLOCK:+-DSFX_ACCEPT_MD5_FILE_BLOCK="$SFX_ACCEPT_MD5_FILE_BLOCK"} >"$root/build/.win-configure.log" 2>&1 \
  || { cat "$root/build/.win-configure.log"; exit 1; }
cmake --build "$root/build/win" -j "$jobs" -- --no-print-directory >"$root/build/.win-build.log" 2>&1 \
  || { tail -n 60 "$root/build/.win-build.log"; exit 1; }

if [ "${SFX_FUZZ_BUILD:-1}" = 1 ] && [ -f "$root/fuzz/CMakeLists.txt" ]; then
  say "configuring and building the fuzz targets (build/fuzz, clang with libFuzzer, ASan, UBSan)"
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -DSFX_FUZZ=ON \
    -DSFX_PUBLIC_KEYS="$keys" >"$root/build/.fuzz-configure.log" 2>&1 \
    || { cat "$root/build/.fuzz-configure.log"; exit 1; }
  cmake --build "$root/build/fuzz" -j "$jobs" -- --no-print-directory >"$root/build/.fuzz-build.log" 2>&1 \
    || { tail -n 60 "$root/build/.fuzz-build.log"; exit 1; }
fi
say "done: build/native/tools/sfxtool, build/win/launcher/sfxstub.exe"
