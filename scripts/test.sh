#!/usr/bin/env bash
# Sets up, builds and runs every test: the check of the includes against the floors
# (one test), the native tests (unit, tool interop, script tests), the Windows unit
# tests and end-to-end tests under wine (with Xvfb), and a short run of each fuzz
# target. Ends with one line: "N passed, N failed"; the line
# before it gives the tests that skipped themselves, counted in neither figure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
say() { printf '[test] %s\n' "$*"; }

bash "$root/scripts/build.sh" || { echo "0 skipped"; echo "0 passed, 1 failed"; exit 1; }
. "$root/scripts/xvfb.sh"

passed=0; failed=0; skipped=0

say "includes against the floors' order (scripts/check_layers.py)"
if python3 "$root/scripts/check_layers.py" "$root"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

# One tree's tests. The figures come from ctest's JUnit report, test by test, and are
# held against what the tree registers: a listing that fails (a test program whose
# tests cannot be discovered), a test without a result, or a ctest that fails with no
# failing test each count as a failure, never as nothing.
run_tree() {
  local label=$1 dir=$2 jobs=$3
  local log="$root/build/.$label-tests.log" junit="$root/build/.$label-tests.xml"
  local listing list_rc registered rc counts p f s names
  rm -f "$junit"
  listing=$(cd "$dir" && ctest -N 2>&1); list_rc=$?
  registered=$(sed -nE 's/^Total Tests: ([0-9]+)$/\1/p' <<<"$listing" | tail -n 1)
  if [ "$list_rc" -ne 0 ] || [ -z "$registered" ] || grep -q 'CMake Error' <<<"$listing"; then
    say "$label: listing the tests failed (ctest -N exit $list_rc):"
    grep -vE '^ *Test +#[0-9]+: ' <<<"$listing" | head -n 30
    failed=$((failed + 1))
  fi
  (cd "$dir" && ctest -j "$jobs" --no-tests=error --output-on-failure --timeout 600 --output-junit "$junit") 2>&1 \
    | tee "$log" | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
  rc=${PIPESTATUS[0]}
  if [ ! -s "$junit" ]; then
    say "$label: ctest exited $rc and wrote no results"
    if [ "${registered:-0}" -gt 0 ]; then failed=$((failed + registered)); else failed=$((failed + 1)); fi
    return
  fi
  # passed failed skipped, then the skipped tests' names.
  counts=$(python3 - "$junit" <<'PY'
import sys
import xml.etree.ElementTree as ET
passed = failed = 0
skipped = []
for case in ET.parse(sys.argv[1]).iter("testcase"):
    status = case.get("status")
    if status == "run" and case.find("failure") is None:
        passed += 1
    elif status in ("notrun", "disabled") and case.find("skipped") is not None:
        skipped.append(case.get("name"))
    else:
        failed += 1  # failed, timed out, or not run for want of its program
print(passed, failed, len(skipped))
print(", ".join(skipped))
PY
  ) || { say "$label: the JUnit report cannot be read"; failed=$((failed + 1)); return; }
  read -r p f s <<<"$(head -n 1 <<<"$counts")"
  names=$(sed -n 2p <<<"$counts")
  passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
  [ "$s" -eq 0 ] || say "$label: $s skipped: $names"
  if [ -n "$registered" ] && [ $((p + f + s)) -ne "$registered" ]; then
    say "$label: $registered tests registered, $((p + f + s)) reported"
    [ $((p + f + s)) -lt "$registered" ] && failed=$((failed + registered - p - f - s))
    [ $((p + f + s)) -gt "$registered" ] && failed=$((failed + 1))
  fi
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
    say "$label: ctest exited $rc although no test failed"
    failed=$((failed + 1))
  fi
}

say "native tests (build/native)"
run_tree native "$root/build/native" 2

say "Windows tests under wine (build/win)"
# One at a time: windows and named objects are shared by everything in the prefix.
run_tree win "$root/build/win" 1

if [ "${SFX_FUZZ_BUILD:-1}" = 1 ]; then
  say "fuzz targets, ${SFX_FUZZ_SECONDS:-20} s each (build/fuzz), seeded from fuzz/corpus"
  # The targets this build made (listed by its configure step), each from a scratch copy
  # of its checked-in seeds; libFuzzer writes what it finds there, never into the tree.
  if bash "$root/scripts/fuzz.sh" --seconds "${SFX_FUZZ_SECONDS:-20}" --summary "$root/build/.fuzz-summary"; then :; fi
  if [ -s "$root/build/.fuzz-summary" ]; then
    while read -r name verdict _; do
      if [ "$verdict" = ok ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    done < "$root/build/.fuzz-summary"
  else
    say "the fuzz run reported nothing"
    failed=$((failed + 1))
  fi
fi

echo "$skipped skipped"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
