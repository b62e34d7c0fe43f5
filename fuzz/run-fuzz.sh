#!/usr/bin/env bash
# Runs every fuzz target in build-fuzz/fuzz/ for SECS seconds each (default 60), starting from
# its seed corpus in fuzz/corpus/NAME/. What a run learns goes to build-fuzz/corpus/NAME/ (the
# tree's seeds stay as they are), a crash to build-fuzz/findings/NAME-crash-*. One line per
# target with its executions, its new inputs and whether it found anything; exits with 1 when
# any target did. A crash found is to become a regression test beside the code it is about.
set -uo pipefail
cd "$(dirname "$0")/.."
secs="${1:-60}"
bin=build-fuzz/fuzz
mkdir -p build-fuzz/findings build-fuzz/logs
found=0
total=0
for target in "$bin"/*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  log="build-fuzz/logs/$name.log"
  "$target" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$name-" \
    "$work" "fuzz/corpus/$name" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  total=$((total + ${runs:-0}))
  if [ $rc -eq 0 ]; then
    verdict="no findings"
  else
    verdict="FOUND (exit $rc): $(grep -m1 -E 'ERROR|SUMMARY' "$log"); see $log"
    found=1
  fi
  printf '%-18s %10s executions %6s new inputs  %s\n' "$name" "${runs:-?}" "${added:-?}" "$verdict"
done
echo "fuzz: $total executions in all, ${secs} s per target"
exit $found
