#!/usr/bin/env bash
# Regenerates the speed record, docs/bench.txt, which comments in the code and the README cite,
# and docs/bench.png from the same run (when gnuplot is installed): a release build of its own,
# then the benchmark with its defaults, pinned to one core so that the scheduler does not move
# it between cores mid-round. Keep the machine otherwise quiet while it runs (under a minute).
# Usage: bench/record.sh [CPU [BUILD_DIR]]   (defaults: core 4, build-record)
set -euo pipefail
cd "$(dirname "$0")/.."
cpu=${1:-4} build=${2:-build-record}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench -j "$(nproc)" >/dev/null
out=$(mktemp) csv=$(mktemp)
trap 'rm -f "$out" "$csv"' EXIT
taskset -c "$cpu" "$build/bin/bench" --csv "$csv" >"$out"
commit=$(git describe --always --dirty 2>/dev/null || echo unknown)
{
  echo "The speed record, made by bench/record.sh on $(date -u +%Y-%m-%d) from the code at $commit:"
  echo "a release build (cmake -DCMAKE_BUILD_TYPE=Release: the default target, the fast forms chosen"
  echo "at run time), run with the benchmark's defaults as"
  echo "  taskset -c $cpu $build/bin/bench --csv FILE   (FILE drawn as docs/bench.png)"
  echo "with the machine otherwise kept quiet. It is a shared one: single figures vary by 10-20%"
  echo "from run to run, while ratios within a table, timed in the same rounds, hold better. Pinned"
  echo "to one core, the threads section's threads share it. The machine and build, as the"
  echo "benchmark reports them:"
  echo
  cat "$out"
} >docs/bench.txt
echo "wrote docs/bench.txt"
if command -v gnuplot >/dev/null; then
  bench/plot.sh "$csv" docs/bench.png
else
  echo "record: no gnuplot (Debian: gnuplot-nox), docs/bench.png left as it was" >&2
fi
