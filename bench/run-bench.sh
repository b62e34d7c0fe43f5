#!/bin/sh
# Runs every benchmark program of a build and prints its figures beside their baselines.
# Usage: bench/run-bench.sh [build directory, default build]
set -u
build=${1:-build}
status=0
found=0
for program in "$build"/bench/bench_*; do
  [ -x "$program" ] || continue
  found=1
  echo "== $(basename "$program")"
  "$program" || status=1
  echo
done
if [ "$found" = 0 ]; then
  echo "no benchmark programs in $build/bench (configure with -DJOINDOOR_BENCH=ON and build)" >&2
  exit 1
fi
exit $status
