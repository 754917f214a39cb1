#!/usr/bin/env bash
# Draws the benchmark's CSV (bench --csv FILE) as one picture: for each generated signal and
# codec, the bits per value it needs and the speeds it encodes and decodes at. Needs gnuplot (Debian:
# gnuplot-nox). Usage: bench/plot.sh BENCH.csv OUT.png
set -euo pipefail
csv=$1 out=$2
data=$(mktemp)
trap 'rm -f "$data"' EXIT
# One row per signal, and for each codec a bits-per-value, a decode-speed and an encode-speed
# column.
awk -F, '
  NR > 1 && $1 == "codecs" && $3 != "memcpy" {
    if (!($2 in seen)) { seen[$2] = 1; signals[++ns] = $2 }
    if (!($3 in known)) { known[$3] = 1; codecs[++nc] = $3 }
    bits[$2, $3] = $4; enc[$2, $3] = $5; dec[$2, $3] = $6
  }
  END {
    printf "signal"; for (c = 1; c <= nc; c++) printf "\t\"%s\"", codecs[c]; print ""
    for (s = 1; s <= ns; s++) {
      printf "%s", signals[s]
      for (c = 1; c <= nc; c++) printf "\t%s", ((signals[s], codecs[c]) in bits) ? bits[signals[s], codecs[c]] : "NaN"
      for (c = 1; c <= nc; c++) printf "\t%s", ((signals[s], codecs[c]) in dec) ? dec[signals[s], codecs[c]] : "NaN"
      for (c = 1; c <= nc; c++) printf "\t%s", ((signals[s], codecs[c]) in enc) ? enc[signals[s], codecs[c]] : "NaN"
      print ""
    }
    print nc > "/dev/stderr"
  }' "$csv" > "$data" 2> "$data.count"
codecs=$(cat "$data.count")
rm -f "$data.count"
gnuplot <<GP
set terminal pngcairo size 1100,1150 font "sans,11"
set output "$out"
set datafile separator "\t"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set key outside right top
set grid ytics
set yrange [0:*]
set multiplot layout 3,1
set title "Bits per value (lower is better)"
set ylabel "bits/value"
plot for [i=2:$((codecs + 1))] "$data" using i:xtic(1) title columnheader(i)
set title "Decode speed (higher is better)"
set ylabel "million values/s"
plot for [i=$((codecs + 2)):$((2 * codecs + 1))] "$data" using i:xtic(1) title columnheader(i - $codecs)
set title "Encode speed (higher is better)"
plot for [i=$((2 * codecs + 2)):$((3 * codecs + 1))] "$data" using i:xtic(1) title columnheader(i - 2 * $codecs)
unset multiplot
GP
echo "wrote $out"
