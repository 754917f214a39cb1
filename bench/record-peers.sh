#!/usr/bin/env bash
# Regenerates docs/bench-peers.txt, the record of our file's sizes and speeds against FLAC, Blosc
# and zstd: bench/peers.py at its defaults (2^21 values a signal, 7 rounds) on the inputs
# signal_dump writes, pinned to one set of cores so that the scheduler does not move it
# mid-round (every codec runs on one thread). Builds BUILD_DIR first (release, the project's
# default) when it lacks signal_dump or the Python package's venv, which `ctest -R
# python_install` makes. Needs alsa-utils' recordings and libFLAC; takes a minute or two.
# Usage: bench/record-peers.sh [CPUS [BUILD_DIR]]   (defaults: 4, build)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
cpus=${1:-4} build=${2:-build}
python=$build/python-venv/venv/bin/python
if [[ ! -x $build/bin/signal_dump || ! -x $python ]]; then
  cmake -S . -B "$build" >/dev/null &&
    cmake --build "$build" -j "$(nproc)" >/dev/null &&
    ctest --test-dir "$build" -R python_install >/dev/null || {
    echo "record-peers: could not build $build and its Python venv" >&2
    exit 2
  }
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
taskset -c "$cpus" "$python" bench/peers.py "$build/bin/signal_dump" >"$out" 2>&1
status=$?
commit=$(git describe --always --dirty 2>/dev/null || echo unknown)
{
  echo "Our file against other lossless codecs, made by bench/record-peers.sh on $(date -u +%F)"
  echo "from the code at $commit, with the build's defaults (release), as"
  echo "  taskset -c $cpus $python bench/peers.py $build/bin/signal_dump   (exit $status)"
  echo "Every codec on one thread, in one process, on the same values, its decode checked; sizes"
  echo "in bytes and bits a value, speeds in millions of values a second (medians of interleaved"
  echo "rounds of wall time, our figures through the Python package and a file in /dev/shm). The"
  echo "machine is a shared virtual one: single speeds vary by 10-30% from run to run, sizes not at"
  echo "all. Exit 1 means a codec failed or decoded to other values (said below)."
  echo
  cat "$out"
} >docs/bench-peers.txt
echo "wrote docs/bench-peers.txt (peers.py exit $status)"
