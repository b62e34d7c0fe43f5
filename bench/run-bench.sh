#!/bin/sh
# Runs every benchmark of a build and prints each figure beside its baseline: the benchmark
# programs in BUILD/bench, then the whole-process runs of each door program (door_runs.py) and
# many doors waiting at once (idle_doors.py: 200 doors, 20 s per run; BENCH_IDLE_SECS and
# BENCH_IDLE_DOORS make it shorter or smaller), a door watched from browsers through
# joindoor-web (web_watch.py: BENCH_WATCH_RUNS runs of each mode, default 7), and what
# joindoor-web itself costs (web_server.py: BENCH_WEB_SECS for each figure, default 5, and
# BENCH_WEB_IDLE_SECS for the idle server, default 60).
# Usage: bench/run-bench.sh [build directory, default build] [door program ...]
#
# The door programs default to both; naming some on the command line runs only those. The
# figures are reported, not asserted: a target missed is said beside its figure and the exit
# status stays 0; a benchmark that cannot run makes it 1.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
[ $# -gt 0 ] && shift
doors=${*:-joindoor_fossil joindoor_uart}
status=0
found=0
for program in "$build"/bench/bench_*; do
  [ -x "$program" ] || continue
  # The one-tick doors are the idle benchmark's baseline programs, not benchmarks of their own.
  case $(basename "$program") in bench_one_tick_*) continue ;; esac
  found=1
  echo "== $(basename "$program")"
  "$program" || status=1
  echo
done
if [ "$found" = 0 ]; then
  echo "no benchmark programs in $build/bench (configure with -DJOINDOOR_BENCH=ON and build)" >&2
  exit 1
fi
echo "== door_runs $doors"
# One word per program: the UART build's display is compared with the FOSSIL build's.
# shellcheck disable=SC2086
python3 "$here/door_runs.py" "$build" $doors || status=1
for door in $doors; do
  echo
  echo "== idle_doors $door"
  python3 "$here/idle_doors.py" "$build" "$door" || status=1
done
echo
echo "== web_watch"
python3 "$here/web_watch.py" "$build" || status=1
echo
echo "== web_server"
python3 "$here/web_server.py" "$build" || status=1
exit $status
