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
  grep -aq '^clip ' "$out" && rect=$(grep -a '^window ' "$out") && break
  sleep 0.1
done
if [ -z "$rect" ]; then
  wait "$probe" || true
  echo "FAIL: the window did not appear"; cat "$out"; exit 1
fi
read -r _ x y w h <<<"$(printf '%s' "$rect" | tr -d '\r')"
read -r _ cx cy cw ch <<<"$(grep -a '^clip ' "$out" | tr -d '\r')"
sleep 0.8  # a few frames of the clip
import -window root "$2/progress_screen.png"
sleep 0.35  # three or four frames later
import -window root "$2/progress_screen_later.png"
convert "$2/progress_screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$2/progress_window.png"
wait "$probe"
# Pixels of the clip area that changed between the two pictures (compare exits 1 when
# they differ, which is what we want).
moved=$(compare -metric AE "$2/progress_screen.png" "$2/progress_screen_later.png" \
          -crop "${cw}x${ch}+${cx}+${cy}" null: 2>&1 >/dev/null || true)
colours=$(identify -format '%k' "$2/progress_window.png")
clip_colours=$(convert "$2/progress_screen.png" -crop "${cw}x${ch}+${cx}+${cy}" +repage -format '%k' info:)
echo "window at $x,$y size ${w}x${h}, $colours colours; clip ${cw}x${ch}, $clip_colours colours, $moved pixels moved"
echo "saved $2/progress_window.png"
# The clip draws a box, a folder and a page on the window's background: an empty or
# unplayed clip area is a single colour.
if [ "$clip_colours" -lt 4 ]; then
  echo "FAIL: the clip area looks empty"; exit 1
fi
if ! [ "${moved%%.*}" -gt 0 ] 2>/dev/null; then
  echo "FAIL: the clip does not play (no change in its area)"; exit 1
fi
