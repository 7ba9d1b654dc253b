#!/usr/bin/env bash
# Runs the fuzz targets of the current fuzz build (build/fuzz), one after the other,
# each from a scratch copy of its checked-in seeds (fuzz/corpus/<target>), and prints
# the runs, runs per second and findings of each.
#
#   scripts/fuzz.sh MINUTES [TARGET...]          each target for MINUTES minutes
#   scripts/fuzz.sh --seconds S [--summary FILE] [TARGET...]
#
# A finding (crash, sanitizer report, leak, timeout, out-of-memory) is written to
# build/fuzz/findings/<target>/ and the target is started again for the time left.
# The summary file gets one line per target: "name ok|FAIL runs seconds findings".
# Exits 0 when every target ran and found nothing.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
say() { printf '[fuzz] %s\n' "$*"; }

seconds=""; summary=""; only=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --summary) summary=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) if [ -z "$seconds" ] && [[ $1 =~ ^[0-9]+([.][0-9]+)?$ ]]; then
         seconds=$(python3 -c "print(int(float('$1') * 60))"); shift
       else only+=("$1"); shift; fi ;;
  esac
done
[ -n "$seconds" ] && [ "$seconds" -gt 0 ] || { echo "usage: scripts/fuzz.sh MINUTES [TARGET...]" >&2; exit 2; }
[ -z "$summary" ] || : > "$summary"

fuzz_build="$root/build/fuzz"
list="$fuzz_build/fuzz/fuzz_targets.txt"
if [ ! -f "$list" ]; then
  say "no fuzz build: run scripts/build.sh (it configures build/fuzz) first"
  [ -z "$summary" ] || echo "fuzz-build FAIL 0 0 0" >> "$summary"
  exit 1
fi
# The listed programs are brought up to date first, so no target runs as an earlier
# build left it.
if ! cmake --build "$fuzz_build" -j "$(nproc)" >"$fuzz_build/.fuzz-rebuild.log" 2>&1; then
  tail -n 40 "$fuzz_build/.fuzz-rebuild.log"
  [ -z "$summary" ] || echo "fuzz-build FAIL 0 0 0" >> "$summary"
  exit 1
fi

# The open-and-extract targets extract into sandboxes under this folder; a run that
# ends in a finding leaves its sandbox behind, so the whole folder goes at the end.
scratch_base=/dev/shm; [ -w "$scratch_base" ] || scratch_base=${TMPDIR:-/tmp}
export SFX_FUZZ_SCRATCH=$(mktemp -d "$scratch_base/sfx_fuzz_run_XXXXXX")
trap 'rm -rf "$SFX_FUZZ_SCRATCH"' EXIT

# Each invocation logs apart, so that two runs side by side keep their own logs.
run_id=$(date -u +%Y%m%dT%H%M%S)-$$
status=0
results=()
while read -r name bin; do
  [ -n "$name" ] || continue
  if [ ${#only[@]} -gt 0 ] && [[ " ${only[*]} " != *" $name "* ]]; then continue; fi
  if [ ! -x "$bin" ]; then
    say "$name: $bin was not built"
    [ -z "$summary" ] || echo "$name FAIL 0 0 0" >> "$summary"
    status=1; continue
  fi
  corpus="$fuzz_build/corpus/$name"; findings="$fuzz_build/findings/$name"; logs="$fuzz_build/logs/$run_id"
  mkdir -p "$corpus" "$findings" "$logs"
  seeds="$root/fuzz/corpus/$name"
  if [ -d "$seeds" ]; then cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  else say "$name: no seeds in fuzz/corpus/$name"; fi

  runs=0; found=0; round=0; ok=1
  start=$(date +%s)
  while :; do
    left=$((seconds - ($(date +%s) - start)))
    [ "$left" -gt 0 ] || break
    round=$((round + 1))
    log="$logs/$name.$round.log"
    # A package record may announce up to 4 GiB unpacked and is allocated at its
    # announced size: such allocations must fail cleanly (null), not end the run.
    ASAN_OPTIONS=allocator_may_return_null=1 "$bin" -max_total_time="$left" -timeout=10 \
      -malloc_limit_mb=4200 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" >"$log" 2>&1
    rc=$?
    n=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)
    runs=$((runs + ${n:-0}))
    [ "$rc" -eq 0 ] && break
    found=$((found + 1)); ok=0
    say "$name: finding $found (exit $rc, log $log):"
    grep -E '^==[0-9]+==(ERROR|WARNING)|^SUMMARY|deadly signal|ERROR: libFuzzer|Test unit written to|runtime error' "$log" \
      | head -n 8 | sed 's/^/    /'
    [ -n "$n" ] || { tail -n 20 "$log" | sed 's/^/    /'; }
    # A target that fails at once (or keeps failing) would only repeat itself.
    if [ -z "$n" ] || [ "$n" -eq 0 ] || [ "$round" -ge 20 ]; then break; fi
  done
  took=$(( $(date +%s) - start )); [ "$took" -gt 0 ] || took=1
  rate=$((runs / took))
  line="$name: $runs runs in $took s ($rate runs/s), $found findings, corpus $(ls "$corpus" | wc -l) inputs"
  say "$line"; results+=("$line")
  [ "$ok" = 1 ] || status=1
  [ -z "$summary" ] || echo "$name $([ "$ok" = 1 ] && echo ok || echo FAIL) $runs $took $found" >> "$summary"
done < "$list"

say "summary (${seconds} s per target):"
for r in "${results[@]}"; do say "  $r"; done
exit $status
