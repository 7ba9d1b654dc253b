#!/usr/bin/env bash
# The manifest must bring in version 6 of the common controls: under wine that copy
# lives in the side-by-side store (winsxs), the plain one in system32. Wine animates
# marquee bars with either, so the loaded path is what tells them apart.
# usage: check_comctl32.sh PROBE.exe
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
path=$("$root/scripts/wine-run.sh" "$1" comctl32 | tr -d '\r')
echo "comctl32 loaded from: $path"
lower=$(printf '%s' "$path" | tr 'A-Z' 'a-z')
case "$lower" in
  *\\winsxs\\x86_microsoft.windows.common-controls_6595b64144ccf1df_6.*\\comctl32.dll) exit 0 ;;
  *) echo "FAIL: not the version-6 side-by-side comctl32"; exit 1 ;;
esac
