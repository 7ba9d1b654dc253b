#!/usr/bin/env bash
# Shows the progress window (the probe carries the stub's resources and manifest),
# keeps a screenshot of it in the build tree, and checks that the picture holds the
# drawn clip and bar rather than a blank rectangle.
# usage: screenshot.sh PROBE.exe ARTIFACT_DIR      (exit 77: no display, skipped)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: start an X server (e.g. Xvfb) to take the screenshot"
  exit 77
fi
mkdir -p "$2"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$root/scripts/wine-run.sh" "$1" show 2500 >"$out" &
probe=$!
rect=""
for _ in $(seq 100); do
  rect=$(grep -a '^window ' "$out" || true)
  [ -n "$rect" ] && break
  sleep 0.1
done
if [ -z "$rect" ]; then
  wait "$probe" || true
  echo "FAIL: the window did not appear"; cat "$out"; exit 1
fi
read -r _ x y w h <<<"$(printf '%s' "$rect" | tr -d '\r')"
sleep 0.8  # a few frames of the clip
import -window root "$2/progress_screen.png"
convert "$2/progress_screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$2/progress_window.png"
wait "$probe"
colours=$(identify -format '%k' "$2/progress_window.png")
echo "window at $x,$y size ${w}x${h}; $colours colours; saved $2/progress_window.png"
# Background, frame, the clip's palette and the bar: a blank or black window has a few.
if [ "$colours" -lt 6 ]; then
  echo "FAIL: the window picture looks empty"; exit 1
fi
