#!/usr/bin/env bash
# Runs a Windows program of the build under the test suite's wine prefix. The wine
# server and wine's helper processes are started once, detached from the caller's
# pipes (ctest waits for every holder of its output pipe), and then kept running so
# that each start costs a fraction of a second.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"
if ! pgrep -u "$(id -u)" -x wineserver >/dev/null 2>&1; then
  (setsid wineserver -p; setsid wine cmd.exe /c exit) </dev/null >/dev/null 2>&1
fi
exec wine "$@"
