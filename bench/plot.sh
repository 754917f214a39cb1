#!/usr/bin/env bash
# Draws the benchmark's CSV (bench --csv FILE) as one picture: for each generated signal and
# codec, the bits per value it needs and the speeds it encodes and decodes at; and, when the CSV
# has them, the class mixes: our speeds beside the plain loop's and memcpy's in the same rounds.
# Needs gnuplot (Debian: gnuplot-nox). Usage: bench/plot.sh BENCH.csv OUT.png
set -euo pipefail
csv=$1 out=$2
data=$(mktemp) mixes=$(mktemp) count=$(mktemp)
trap 'rm -f "$data" "$mixes" "$count"' EXIT
# One row per signal, and for each codec a bits-per-value, a decode-speed and an encode-speed
# column; one row per mix, with our decode, the plain loop's, memcpy's and our encode. Fields
# are split as CSV, since a mix's name holds a comma and is quoted.
awk -v mixes="$mixes" '
  function fields(line, f,   n, i, c, quoted, field) {
    n = 0; field = ""; quoted = 0
    for (i = 1; i <= length(line); i++) {
      c = substr(line, i, 1)
      if (quoted) {
        if (c != "\"") field = field c
        else if (substr(line, i + 1, 1) == "\"") { field = field c; i++ }
        else quoted = 0
      } else if (c == "\"") quoted = 1
      else if (c == ",") { f[++n] = field; field = "" }
      else field = field c
    }
    f[++n] = field
    return n
  }
  NR > 1 {
    fields($0, f)
    if (f[1] == "mixes") {
      if (!(f[2] in mixSeen)) { mixSeen[f[2]] = 1; mixNames[++nm] = f[2] }
      mdec[f[2], f[3]] = f[6]; menc[f[2], f[3]] = f[5]
      next
    }
    if (f[1] != "codecs" || f[3] == "memcpy") next
    if (!(f[2] in seen)) { seen[f[2]] = 1; signals[++ns] = f[2] }
    if (!(f[3] in known)) { known[f[3]] = 1; codecs[++nc] = f[3] }
    bits[f[2], f[3]] = f[4]; enc[f[2], f[3]] = f[5]; dec[f[2], f[3]] = f[6]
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
    if (nm > 0) print "mix\t\"ours decode\"\t\"plain loop decode\"\t\"memcpy decode\"\t\"ours encode\"" > mixes
    for (m = 1; m <= nm; m++) {
      k = mixNames[m]
      printf "%s\t%s\t%s\t%s\t%s\n", k, mdec[k, "ours"], mdec[k, "plain loop"], mdec[k, "memcpy"], menc[k, "ours"] > mixes
    }
    print nc + 0, nm + 0 > "/dev/stderr"
  }' "$csv" > "$data" 2> "$count"
read -r codecs mixCount < "$count"
panels=3 height=1150
if [[ $mixCount -gt 0 ]]; then panels=4 height=1600; fi
gnuplot <<GP
set terminal pngcairo size 1100,$height font "sans,11"
set output "$out"
set datafile separator "\t"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set key outside right top
set grid ytics
set yrange [0:*]
set multiplot layout $panels,1
set title "Bits per value (lower is better)"
set ylabel "bits/value"
plot for [i=2:$((codecs + 1))] "$data" using i:xtic(1) title columnheader(i)
set title "Decode speed (higher is better)"
set ylabel "million values/s"
plot for [i=$((codecs + 2)):$((2 * codecs + 1))] "$data" using i:xtic(1) title columnheader(i - $codecs)
set title "Encode speed (higher is better)"
plot for [i=$((2 * codecs + 2)):$((3 * codecs + 1))] "$data" using i:xtic(1) title columnheader(i - 2 * $codecs)
if ($mixCount > 0) {
  set title "Class mixes: our speeds, the plain loop's decode and memcpy's in the same rounds"
  set xtics rotate by -30
  plot for [i=2:5] "$mixes" using i:xtic(1) title columnheader(i)
}
unset multiplot
GP
echo "wrote $out"
