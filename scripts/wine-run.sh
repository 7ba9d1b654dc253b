#!/usr/bin/env bash
# Runs a Windows program of the build under the test suite's wine prefix. The wine
# server and wine's helper processes are started once, detached from the caller's
# pipes (ctest waits for every holder of its output pipe), and then kept running so
# that each start costs a fraction of a second.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"
# Wine keeps one server socket per prefix, in a folder named after the prefix folder's
# device and inode (under /tmp/.wine-UID or a /tmp/wine-XXXXXX of its own); the server
# process itself is called wineserver32 on this kind of install.
read -r dev ino < <(stat -c '%D %i' "$WINEPREFIX" 2>/dev/null) || true
tag=$(printf '%x-%x' "0x${dev:-0}" "${ino:-0}")
sock=$(ls -d /tmp/.wine-"$(id -u)"/server-"$tag"/socket /tmp/wine-*/server-"$tag"/socket 2>/dev/null | head -n 1)
if ! { [ -n "$sock" ] && [ -S "$sock" ] && pgrep -u "$(id -u)" -x 'wineserver(32|64)?' >/dev/null 2>&1; }; then
  (setsid wineserver -p; setsid wine cmd.exe /c exit) </dev/null >/dev/null 2>&1
fi
exec wine "$@"
