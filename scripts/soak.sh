#!/usr/bin/env bash
# Long run under wine: N installations (200 unless given) of mixed outcomes (successes,
# refusals, restarts, a tampered file and the fault rows of tests/wine/fault.py), each
# checked in full, then a count of what they left in TEMP. Needs the two builds
# (scripts/build.sh) and root for the full-disk rows. Not part of scripts/test.sh: it
# takes about a quarter of an hour.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
. "$root/scripts/xvfb.sh"
config="$root/build/win/tests/wine/e2e_config.json"
[ -f "$config" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
PYTHONPATH="$root" PYTHONDONTWRITEBYTECODE=1 python3 -m tests.wine.fault --config "$config" --soak "${1:-200}" --seed "${SFX_SOAK_SEED:-1}"
