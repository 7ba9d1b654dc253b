# Shared settings of the project's scripts (sourced, not run).
export SFX_CACHE="${SFX_CACHE:-/var/cache/sfxstub}"
export CRYPTOPP_VERSION=8.7.0
export CRYPTOPP_WIN_DIR="$SFX_CACHE/cryptopp-$CRYPTOPP_VERSION-i686"
export WINEPREFIX="${SFX_WINEPREFIX:-$SFX_CACHE/wineprefix}"
export WINEARCH=win32
export WINEDEBUG=-all
