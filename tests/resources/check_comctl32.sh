#!/usr/bin/env bash
# The manifest must bring in version 6 of the common controls: under wine that copy
# lives in the side-by-side store (winsxs), the plain one in system32. Wine animates
# marquee bars with either, so the loaded path is what tells them apart.
# usage: check_comctl32.sh PROBE.exe [STUB.exe]
#   PROBE.exe reports the path itself; STUB.exe (run with /verysilent, no payload
#   needed) is watched through wine's loader trace.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
status=0

is_v6() {
  local p
  p=$(printf '%s' "$1" | tr 'A-Z\\' 'a-z/' | tr -s '/')
  case "$p" in
    */winsxs/x86_microsoft.windows.common-controls_6595b64144ccf1df_6.*/comctl32.dll) return 0 ;;
    *) return 1 ;;
  esac
}

path=$("$root/scripts/wine-run.sh" "$1" comctl32 | tr -d '\r')
echo "$(basename "$1"): comctl32 loaded from $path"
is_v6 "$path" || { echo "FAIL: not the version-6 side-by-side comctl32"; status=1; }

if [ $# -ge 2 ]; then
  . "$root/scripts/env.sh"
  "$root/scripts/wine-run.sh" cmd.exe /c exit >/dev/null 2>&1 || true  # the persistent server
  path=$(WINEDEBUG=+loaddll wine "$2" /verysilent 2>&1 >/dev/null | tr -d '\r' \
         | sed -n 's/.*Loaded L"\([^"]*comctl32\.dll\)".*/\1/Ip' | head -n 1 || true)
  echo "$(basename "$2"): comctl32 loaded from ${path:-(none)}"
  is_v6 "$path" || { echo "FAIL: not the version-6 side-by-side comctl32"; status=1; }
fi
exit $status
