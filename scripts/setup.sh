#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine, idempotently:
# Debian packages (native and mingw toolchains, wine, Xvfb), Crypto++ built for i686 Windows
# into a cache outside the clone, and the test suite's own wine prefix.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"

say() { printf '[setup] %s\n' "$*"; }

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

# --- Debian packages -------------------------------------------------------
native_pkgs="cmake g++ make pkg-config zlib1g-dev lzma-dev lzma-alone libcrypto++-dev googletest libgtest-dev
 libbenchmark-dev libcli11-dev clang libclang-rt-14-dev osslsigncode openssl python3 xz-utils"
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
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
else
  say "Debian packages: all present"
fi

# --- Crypto++ for i686-w64-mingw32 ------------------------------------------
# Debian ships no mingw build of Crypto++, so the subset the program links is built
# from Debian's own source package into a cache that survives fresh clones.
cpp_dir="$SFX_CACHE/cryptopp-$CRYPTOPP_VERSION-i686"
if [ ! -f "$cpp_dir/lib/libcryptopp.a" ]; then
  say "building Crypto++ $CRYPTOPP_VERSION (subset) for i686 Windows into $cpp_dir"
  work="$SFX_CACHE/cryptopp-src"
  rm -rf "$work" && mkdir -p "$work/lists/partial" "$work/dl"
  # A private sources list with deb-src lines of the system's own mirror: the
  # system's apt configuration is left alone.
  uri=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$uri" ] || uri=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$uri" ] || uri=http://deb.debian.org/debian
  echo "deb-src $uri bookworm main" > "$work/sources.list"
  aptopts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=-" -o "Dir::State::Lists=$work/lists" -o "APT::Get::List-Cleanup=0")
  apt-get "${aptopts[@]}" update -qq
  (cd "$work/dl" && apt-get "${aptopts[@]}" source --download-only -qq "libcrypto++=$CRYPTOPP_VERSION*" >/dev/null 2>&1 || \
                     apt-get "${aptopts[@]}" source --download-only -qq libcrypto++ >/dev/null)
  orig=$(ls "$work"/dl/libcrypto++_*.orig.tar.* | head -n1)
  mkdir -p "$work/src" && tar -xf "$orig" -C "$work/src" --strip-components=1
  cd "$work/src"
  # Assembly off in the config header itself: it changes SecBlock alignment, so
  # the library and every program that includes the headers must agree.
  sed -i 's|^// #define CRYPTOPP_DISABLE_ASM 1|#define CRYPTOPP_DISABLE_ASM 1|' config_asm.h
  grep -q '^#define CRYPTOPP_DISABLE_ASM 1' config_asm.h || sed -i '0,/#define CRYPTOPP_CONFIG_ASM_H/s//#define CRYPTOPP_CONFIG_ASM_H\n#define CRYPTOPP_DISABLE_ASM 1/' config_asm.h
  grep -q '^#define CRYPTOPP_DISABLE_ASM 1' config_asm.h
  cat > sfx_instances.cpp <<'CPP'
// Stands in for dll.cpp, which would drag in many unrelated objects.
#define CRYPTOPP_MANUALLY_INSTANTIATE_TEMPLATES
#include "algparam.h"
#include "modarith.h"
CPP
  objs=""
  for f in algparam allocate asn cryptlib filters fips140 integer iterhash md5 misc mqueue nbtheory pubkey queue sha sfx_instances; do
    i686-w64-mingw32-g++ -std=c++17 -Os -DNDEBUG -ffunction-sections -fdata-sections -c "$f.cpp" -o "$f.o" &
    objs="$objs $f.o"
  done
  wait
  mkdir -p "$cpp_dir/lib" "$cpp_dir/include/cryptopp"
  i686-w64-mingw32-ar rcs "$cpp_dir/lib/libcryptopp.a" $objs
  cp ./*.h "$cpp_dir/include/cryptopp/"
  cd / && rm -rf "$work"
else
  say "Crypto++ for i686 Windows: cached in $cpp_dir"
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
