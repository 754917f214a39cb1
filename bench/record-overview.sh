#!/usr/bin/env bash
# Regenerates the overviews' record, docs/bench-overview.txt, and the README's picture,
# docs/readme-example.png (the README's quick start file drawn by xelo plot). The record times,
# as a user runs them, xelo plot and xelo find of a file of 10^9 values (three sensor-like
# channels, bench/overview_signal.py) against a full decode of that file on one core, each the
# median of several runs with the file in the page cache. Keep the machine quiet meanwhile
# (about two minutes, most of it writing the file, 600 MB, into DIR).
# Usage: bench/record-overview.sh [BUILD_DIR [DIR]]   (defaults: build, /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build} dir=${2:-/tmp}
xelo=$PWD/$build/bin/xelo
py=/usr/bin/python3
cmake --build "$build" --target xelo -j "$(nproc)" >/dev/null
work=$(mktemp -d "$dir/overview-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The README's example, as its quick start makes and draws it.
root=$PWD
(cd "$work" &&
  awk 'BEGIN { for (i = 0; i < 48000; i++) printf "%d,%d\n", 8000 * sin(i / 20), 8000 * cos(i / 30) }' > log.csv &&
  "$xelo" compress -q --rate 48000 log.csv tone.xelo &&
  "$xelo" plot -q -f --width 1200 -o "$root/docs/readme-example.png" tone.xelo)
echo "wrote docs/readme-example.png"

big=$work/big.xelo
$py bench/overview_signal.py 1000000002 |
  "$xelo" compress -q --channels 3 --rate 1000 --start 2026-01-01T00:00:00Z - "$big"
frames=$("$xelo" inspect "$big" | awk '/^frames:/ { print $2 }')
"$xelo" decompress -q -f -T 1 "$big" /dev/null  # into the page cache

# Median wall time of RUNS runs of a command, in seconds.
median() {
  local runs=$1; shift
  $py - "$runs" "$@" <<'PY'
import subprocess, sys, time
runs, args = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append(time.perf_counter() - t)
print(f"{sorted(times)[runs // 2]:.4f}")
PY
}
decode=$(median 5 "$xelo" decompress -q -f -T 1 "$big" /dev/null)
share() { $py -c "print(f'{100 * $1 / $decode:.2f}%')"; }
plot=$(median 21 "$xelo" plot -q -f --width 1600 -o "$work/p.png" "$big")
svg=$(median 21 "$xelo" plot -q -f --width 1600 -o "$work/p.svg" "$big")
one=$(median 21 "$xelo" plot -q -f --width 1600 --channel 2 -o "$work/c.png" "$big")
# One frame's width (131072 samples), starting inside a frame: two frames decoded.
zoom=$(median 21 "$xelo" plot -q -f --width 1600 --range 100000000:100131072 -o "$work/z.png" "$big")
find=$(median 21 "$xelo" find -q --above 1000000000 "$big")
start=$(median 21 "$xelo" --version)
decoded() { "$xelo" plot -f "$@" 2>&1 | sed -n 's/.*(\([0-9]* frames* from the index, [0-9]* decoded\)).*/\1/p'; }
commit=$(git describe --always --dirty 2>/dev/null || echo unknown)
{
  echo "The overviews' record, made by bench/record-overview.sh on $(date -u +%Y-%m-%d) from the code at"
  echo "$commit: wall times of the tool as a user runs it (each the median of several runs, the"
  echo "file in the page cache), against a full decode of the same file on one core. The file:"
  echo "10^9 values, three channels of 333,333,334 samples at 1000 Hz (bench/overview_signal.py:"
  echo "a tone with noise, a walk, a counter with bursts), $frames frames of 2^17 samples,"
  echo "$(stat -c %s "$big") bytes. Machine: $(nproc) processors, $(uname -m)."
  echo
  printf '%-58s %9s s\n' "full decode, one core (decompress -T 1 FILE /dev/null)" "$decode"
  printf '%-58s %9s s  %s of the decode  (%s)\n' "plot, 1600 px wide, PNG, whole file" "$plot" "$(share "$plot")" "$(decoded --width 1600 -o "$work/p.png" "$big")"
  printf '%-58s %9s s  %s\n' "plot, 1600 px wide, SVG, whole file" "$svg" "$(share "$svg")"
  printf '%-58s %9s s  %s\n' "plot, 1600 px wide, PNG, one channel" "$one" "$(share "$one")"
  printf '%-58s %9s s  %s  (%s)\n' "plot, one frame's width (2 frames touched)" "$zoom" "$(share "$zoom")" "$(decoded --width 1600 --range 100000000:100131072 -o "$work/z.png" "$big")"
  printf '%-58s %9s s  %s\n' "find, a bound no frame reaches" "$find" "$(share "$find")"
  printf '%-58s %9s s  %s\n' "the tool's start alone (xelo --version)" "$start" "$(share "$start")"
} >docs/bench-overview.txt
cat docs/bench-overview.txt
