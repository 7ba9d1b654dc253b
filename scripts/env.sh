# Shared settings of the project's scripts (sourced, not run).
export SFX_CACHE="${SFX_CACHE:-/var/cache/sfxstub}"
# Debian package versions of the libraries built for i686 Windows by setup.sh.
export LIBTOMMATH_VERSION=1.2.0-6+deb12u1
export LIBTOMCRYPT_VERSION=1.18.2-6
# The LZMA SDK's encoder files (with the multi-threaded match finder), from this
# version of Debian's 7zip source package.
export LZMA_ENCODER_VERSION=22.01+really26.01+dfsg-0+deb12u1
export LZMA_ENCODER_DIR="$SFX_CACHE/lzma-encoder-$LZMA_ENCODER_VERSION"
export LIBTOMMATH_WIN_DIR="$SFX_CACHE/libtommath-$LIBTOMMATH_VERSION-i686"
export LIBTOMCRYPT_WIN_DIR="$SFX_CACHE/libtomcrypt-$LIBTOMCRYPT_VERSION-i686"
# zlib's source as in Debian 12's main archive (its security update changes minizip only).
export ZLIB_SOURCE_VERSION=1:1.2.13.dfsg-1
export ZLIB_WIN_DIR="$SFX_CACHE/zlib-1.2.13.dfsg-1-i686"
export WINEPREFIX="${SFX_WINEPREFIX:-$SFX_CACHE/wineprefix}"
export WINEARCH=win32
export WINEDEBUG=-all
