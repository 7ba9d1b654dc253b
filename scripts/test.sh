#!/usr/bin/env bash
# Sets up, builds and runs every test: the native tests (unit, tool interop, script
# tests), the Windows unit tests and end-to-end tests under wine (with Xvfb), and a
# short run of each fuzz target. Ends with one line: "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
say() { printf '[test] %s\n' "$*"; }

bash "$root/scripts/build.sh" || { echo "0 passed, 1 failed"; exit 1; }
. "$root/scripts/xvfb.sh"

passed=0; failed=0
# ctest's own summary line: "NN% tests passed, F tests failed out of T".
count() {
  local log=$1 line t f
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    if grep -q 'No tests were found' "$log"; then return 0; fi
    failed=$((failed + 1)); return 0
  fi
  t=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  f=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + t - f)); failed=$((failed + f))
}

say "native tests (build/native)"
(cd "$root/build/native" && ctest -j 2 --output-on-failure --timeout 600) 2>&1 | tee "$root/build/.native-tests.log" | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' 
count "$root/build/.native-tests.log"

say "Windows tests under wine (build/win)"
# One at a time: windows and named objects are shared by everything in the prefix.
(cd "$root/build/win" && ctest -j 1 --output-on-failure --timeout 600) 2>&1 | tee "$root/build/.win-tests.log" | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
count "$root/build/.win-tests.log"

if [ -d "$root/build/fuzz" ]; then
  say "fuzz targets, ${SFX_FUZZ_SECONDS:-20} s each (build/fuzz)"
  for f in "$root"/build/fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] && [ -f "$f" ] || continue
    name=$(basename "$f")
    corpus="$root/build/fuzz/corpus-$name"; mkdir -p "$corpus"
    # A package record may announce up to 4 GiB unpacked, and the output is allocated at
    # its announced size: such allocations must fail cleanly (null), not end the run.
    if ASAN_OPTIONS=allocator_may_return_null=1 "$f" -max_total_time="${SFX_FUZZ_SECONDS:-20}" -timeout=10 \
        -malloc_limit_mb=4200 -rss_limit_mb=4096 "$corpus" >"$root/build/.$name.log" 2>&1; then
      say "$name: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$root/build/.$name.log" | tail -n1)s, no finding"
      passed=$((passed + 1))
    else
      say "$name FAILED:"; tail -n 30 "$root/build/.$name.log"
      failed=$((failed + 1))
    fi
  done
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
