#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine, idempotently:
# Debian packages (native and mingw toolchains, wine, Xvfb), the MD5 and big-number parts of
# LibTomCrypt and LibTomMath built for i686 Windows into a cache outside the clone, and the
# test suite's own wine prefix.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"

say() { printf '[setup] %s\n' "$*"; }

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

# --- Debian packages -------------------------------------------------------
native_pkgs="cmake g++ make pkg-config zlib1g-dev lzma-dev lzma-alone libtomcrypt-dev libtommath-dev libssl-dev googletest libgtest-dev
 libbenchmark-dev libcli11-dev clang libclang-rt-14-dev osslsigncode openssl python3 xz-utils time nsis
 libp11-kit-dev softhsm2 libengine-pkcs11-openssl opensc"
win_pkgs="g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 libz-mingw-w64-dev"
wine_pkgs="wine wine32:i386 xvfb xauth xdotool imagemagick x11-apps"

missing=""
for p in $native_pkgs $win_pkgs $wine_pkgs; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 architecture (for 32-bit wine)"
    $SUDO dpkg --add-architecture i386
  fi
  say "installing Debian packages:$missing"
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends $missing >/dev/null
else
  say "Debian packages: all present"
fi

# Downloads and unpacks a Debian source package (Debian's patches applied) into WORK/src.
#   fetch_debian_source PACKAGE VERSION WORK
fetch_debian_source() {
  local pkg=$1 ver=$2 work=$3
  local uri sec orig deb aptopts
  rm -rf "$work" && mkdir -p "$work/lists/partial" "$work/dl"
  # A private sources list with deb-src lines of the system's own mirror: the
  # system's apt configuration is left alone.
  uri=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$uri" ] || uri=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$uri" ] || uri=http://deb.debian.org/debian
  printf 'deb-src %s bookworm main\ndeb-src %s bookworm-updates main\n' "$uri" "$uri" > "$work/sources.list"
  sec=$(awk '/^URIs:/{u=$2} /^Suites:.*security/{print u; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -z "$sec" ] || printf 'deb-src %s bookworm-security main\n' "$sec" >> "$work/sources.list"
  aptopts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=-" -o "Dir::State::Lists=$work/lists" -o "APT::Get::List-Cleanup=0")
  apt-get "${aptopts[@]}" update -qq
  (cd "$work/dl" && apt-get "${aptopts[@]}" source --download-only -qq "$pkg=$ver" >/dev/null 2>&1 || \
                     apt-get "${aptopts[@]}" source --download-only -qq "$pkg" >/dev/null)
  orig=$(ls "$work"/dl/"${pkg}"_*.orig.tar.* | head -n1)
  mkdir -p "$work/src" && tar -xf "$orig" -C "$work/src" --strip-components=1
  deb=$(ls "$work"/dl/"${pkg}"_*.debian.tar.* 2>/dev/null | head -n1 || true)
  if [ -n "$deb" ]; then
    tar -xf "$deb" -C "$work/src"
    if [ -f "$work/src/debian/patches/series" ]; then
      while read -r patch _; do
        case "$patch" in ''|'#'*) continue ;; esac
        patch -d "$work/src" -p1 -s < "$work/src/debian/patches/$patch"
      done < "$work/src/debian/patches/series"
    fi
  fi
}

# --- LibTomMath and LibTomCrypt for i686-w64-mingw32 ------------------------
# Debian ships no mingw build of them, so the parts the program links (the big-number
# arithmetic, and MD5 with the few helpers it calls) are built from Debian's own source
# packages, with Debian's patches applied, into a cache that survives fresh clones.
#   build_tom_subset PACKAGE VERSION OUT-DIR LIBRARY 'SOURCES (globs)' 'HEADERS (globs)' CFLAGS ['FAST SOURCES' FAST-CFLAGS]
# The fast sources, if named, are compiled with FAST-CFLAGS added (speed where it counts).
build_tom_subset() (
  pkg=$1 ver=$2 out=$3 lib=$4 sources=$5 headers=$6 cflags=$7 fast=${8:-} fast_flags=${9:-}
  work="$SFX_CACHE/$pkg-src"
  fetch_debian_source "$pkg" "$ver" "$work"
  # A configuration of the library's own (LibTomMath's class removals): appended to a
  # header of the sources.
  if [ -n "${TOM_APPEND:-}" ]; then cat "${TOM_APPEND#*:}" >> "$work/src/${TOM_APPEND%%:*}"; fi
  cd "$work/src"
  mkdir -p "$work/obj"
  objs=()
  for f in $sources; do
    o="$work/obj/$(basename "$f" .c).o"
    extra=""
    case " $fast " in *" $f "*) extra=$fast_flags ;; esac
    # C code that no exception passes through: no unwind tables.
    # shellcheck disable=SC2086
    i686-w64-mingw32-gcc $cflags $extra -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables \
      -fno-unwind-tables -DNDEBUG -c "$f" -o "$o" &
    objs+=("$o")
    [ "$(jobs -rp | wc -l)" -lt 2 ] || wait -n
  done
  wait
  for o in "${objs[@]}"; do [ -f "$o" ] || { echo "compiling $o failed" >&2; exit 1; }; done
  rm -rf "$out" && mkdir -p "$out/lib" "$out/include"
  i686-w64-mingw32-ar rcs "$out/lib/$lib" "${objs[@]}"
  # shellcheck disable=SC2086
  cp $headers "$out/include/"
  echo "${TOM_KEY:-$cflags${fast:+ | $fast: $fast_flags}}" > "$out/build-flags"
  cd / && rm -rf "$work"
)

# A cached build is reused only when it was made with the flags asked for now.
tom_cached() { [ -f "$1/lib/$2" ] && [ "$(cat "$1/build-flags" 2>/dev/null)" = "$3" ]; }

# Only what the core calls (DSA verification, its key checks, byte conversions), with
# the branches DSA never takes removed (scripts/tommath_dsa_verify.h says which).
tommath_classes="BN_MP_ADD_C BN_MP_ADD_D_C BN_MP_SUB_D_C BN_MP_MUL_C BN_MP_MULMOD_C BN_MP_MOD_C BN_MP_EXPTMOD_C
 BN_MP_INVMOD_C BN_MP_CMP_C BN_MP_CMP_D_C BN_MP_COUNT_BITS_C BN_MP_FROM_UBIN_C BN_MP_TO_UBIN_C BN_MP_UBIN_SIZE_C
 BN_MP_ISODD_C BN_MP_INIT_C BN_MP_INIT_MULTI_C BN_MP_CLEAR_C BN_MP_CLEAR_MULTI_C BN_MP_PRIME_IS_PRIME_C
 BN_MP_PRIME_RABIN_MILLER_TRIALS_C BN_CUTOFFS_C BN_PRIME_TAB_C BN_MP_RADIX_SMAP_C"
tommath_removals="$here/tommath_dsa_verify.h"
tommath_flags="-O2 -I. -DLTM_NOTHING$(printf ' -D%s=' $tommath_classes) removals $(md5sum < "$tommath_removals" | cut -c1-12)"
# ARGTYPE=4: a bad argument is an error result, not a message printed through stdio.
tomcrypt_flags="-O2 -Isrc/headers -DLTC_NO_TEST -DARGTYPE=4"
if ! tom_cached "$LIBTOMMATH_WIN_DIR" libtommath.a "$tommath_flags"; then
  say "building LibTomMath $LIBTOMMATH_VERSION for i686 Windows into $LIBTOMMATH_WIN_DIR"
  # Every bn_*.c, small each: the linker keeps only what the program reaches. -O2:
  # verification time is mostly modular exponentiation.
  TOM_KEY=$tommath_flags TOM_APPEND="tommath_class.h:$tommath_removals" build_tom_subset libtommath "$LIBTOMMATH_VERSION" \
    "$LIBTOMMATH_WIN_DIR" libtommath.a 'bn_*.c' 'tommath.h' "${tommath_flags% removals *}"
else
  say "LibTomMath for i686 Windows: cached in $LIBTOMMATH_WIN_DIR"
fi
if ! tom_cached "$LIBTOMCRYPT_WIN_DIR" libtomcrypt.a "$tomcrypt_flags"; then
  say "building LibTomCrypt $LIBTOMCRYPT_VERSION (MD5) for i686 Windows into $LIBTOMCRYPT_WIN_DIR"
  # -O2: the installer's whole file goes through MD5 before anything else happens.
  build_tom_subset libtomcrypt "$LIBTOMCRYPT_VERSION" "$LIBTOMCRYPT_WIN_DIR" libtomcrypt.a \
    'src/hashes/md5.c src/misc/zeromem.c src/misc/compare_testvector.c' \
    'src/headers/*.h' "$tomcrypt_flags"
else
  say "LibTomCrypt for i686 Windows: cached in $LIBTOMCRYPT_WIN_DIR"
fi

# zlib's inflater as the program links it, from Debian's source package: without the
# gzip wrapper (NO_GZIP), so inflate needs no CRC-32 table; the state machine built
# for size, the fast decoding loop and the Adler-32 sum for speed (storage/README.md).
# The packing half is built too, for the Windows unit tests; the linker keeps only
# what a program reaches.
zlib_flags="-Os -DNO_GZIP"
zlib_fast="inffast.c adler32.c inftrees.c deflate.c trees.c"
if ! tom_cached "$ZLIB_WIN_DIR" libz.a "$zlib_flags | $zlib_fast: -O2"; then
  say "building zlib $ZLIB_SOURCE_VERSION (inflate without gzip) for i686 Windows into $ZLIB_WIN_DIR"
  build_tom_subset zlib "$ZLIB_SOURCE_VERSION" "$ZLIB_WIN_DIR" libz.a \
    'adler32.c compress.c crc32.c deflate.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c' \
    'zlib.h zconf.h' "$zlib_flags" "$zlib_fast" -O2
else
  say "zlib for i686 Windows: cached in $ZLIB_WIN_DIR"
fi

# --- the LZMA SDK's encoder with its multi-threaded match finder -------------
# lzma-dev ships the SDK without the match finder's threads; the encoder's C files come
# from Debian's 7zip source package into the cache (never into the clone), and the
# build compiles them from there (cmake/LzmaEncoder.cmake).
lzma_enc_files="7zTypes.h 7zWindows.h 7zVersion.h Compiler.h CpuArch.c CpuArch.h LzFind.c LzFind.h LzFindMt.c
 LzFindMt.h LzFindOpt.c LzHash.h LzmaEnc.c LzmaEnc.h Precomp.h Threads.c Threads.h"
lzma_enc_complete() { for f in $lzma_enc_files; do [ -f "$LZMA_ENCODER_DIR/$f" ] || return 1; done; }
if ! lzma_enc_complete; then
  say "taking the LZMA SDK's encoder from Debian's 7zip $LZMA_ENCODER_VERSION sources into $LZMA_ENCODER_DIR"
  work="$SFX_CACHE/7zip-src"
  ( fetch_debian_source 7zip "$LZMA_ENCODER_VERSION" "$work" )
  rm -rf "$LZMA_ENCODER_DIR.tmp" && mkdir -p "$LZMA_ENCODER_DIR.tmp"
  for f in $lzma_enc_files; do cp "$work/src/C/$f" "$LZMA_ENCODER_DIR.tmp/"; done
  rm -rf "$LZMA_ENCODER_DIR" && mv "$LZMA_ENCODER_DIR.tmp" "$LZMA_ENCODER_DIR" && rm -rf "$work"
else
  say "LZMA SDK encoder: cached in $LZMA_ENCODER_DIR"
fi

# --- the test suite's wine prefix -------------------------------------------
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "creating the test suite's wine prefix in $WINEPREFIX (32-bit)"
  mkdir -p "$(dirname "$WINEPREFIX")"
  WINEARCH=win32 WINEDEBUG=-all DISPLAY= wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
  [ -f "$WINEPREFIX/system.reg" ] || { echo "wine prefix was not created" >&2; exit 1; }
else
  say "wine prefix: present in $WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/.sfx-configured" ]; then
  # Wine draws the frames itself: with no window manager on Xvfb, a managed window's
  # removal otherwise lingers for about two seconds.
  say "configuring the wine prefix (unmanaged windows)"
  DISPLAY= wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  touch "$WINEPREFIX/.sfx-configured"
fi
say "done"
