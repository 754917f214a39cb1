#!/usr/bin/env bash
# Regenerates docs/bench-scaling.txt, the record of how writing and reading files scale with
# threads: scaling_bench (memory to memory) and bench/scaling.py (the tool on files, and
# xelo.open) at their full sizes, both pinned to one set of cores so that the counts they try
# and the physical cores they report are those of the set. Uses the build in BUILD_DIR as it is
# (a release one, the project's default; its Python venv comes from `ctest -R python`). Needs
# about 11 GB of memory and 5 GB under DIR; takes a few minutes.
# Usage: bench/record-scaling.sh [CPUS [BUILD_DIR [DIR]]]   (defaults: 2-8, build, the temp folder)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
cpus=${1:-2-8} build=${2:-build} dir=${3:-${TMPDIR:-/tmp}}
python=$build/python-venv/venv/bin/python
[[ -x $python ]] || python=/usr/bin/python3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
taskset -c "$cpus" "$build/bin/scaling_bench" >>"$out" 2>&1
memory=$?
echo >>"$out"
# The files at 4 * 10^8 values: 1.6 GB raw, its Xelo file, its decoded copy and the package's
# array stay well inside the page cache, which at 10^9 values on this machine's 23 GB began to
# evict them mid-round and timed the disk instead.
taskset -c "$cpus" "$python" bench/scaling.py --bin "$build/bin" --dir "$dir" --values 400000000 \
  >>"$out" 2>&1
files=$?
commit=$(git describe --always --dirty 2>/dev/null || echo unknown)
{
  echo "How writing and reading files scale with threads, made by bench/record-scaling.sh on"
  echo "$(date -u +%Y-%m-%d) from the code at $commit, with the build's defaults (release), as"
  echo "  taskset -c $cpus $build/bin/scaling_bench                      (exit $memory)"
  echo "  taskset -c $cpus $python bench/scaling.py --dir $dir --values 400000000   (exit $files)"
  echo "A random walk: 10^9 values in memory, 4 * 10^8 in files. The machine is a shared virtual"
  echo "one (other builds and tests ran beside it): single figures vary by 10-30% from run to run;"
  echo "speed-ups, timed in the same rounds, hold better. Exit 1 means a file or a read differed"
  echo "from one thread's (said below)."
  echo
  cat "$out"
} >docs/bench-scaling.txt
echo "wrote docs/bench-scaling.txt (scaling_bench exit $memory, scaling.py exit $files)"
