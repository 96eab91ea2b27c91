#!/usr/bin/env bash
# smoothing_plot.sh STUDY [OUT.png]: the chart of docs/avatar.md. Runs the
# smoothing study (STUDY: the kx_smoothing_study binary of a build) and
# plots MTMouthAh on its synthetic session: the noise-free face, the noisy
# face as the mapper gives it, and the same through the default preset.
# Needs gnuplot (Debian: gnuplot-nox). OUT defaults to docs/smoothing.png;
# it is replaced only once the chart is complete.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 STUDY [OUT.png]" >&2; exit 2; }
study=$1
out=${2:-"$(dirname "$0")/../docs/smoothing.png"}
command -v gnuplot >/dev/null || { echo "$0: gnuplot is missing (Debian: gnuplot-nox)" >&2; exit 1; }

if [ -e "$out" ] && [ ! -f "$out" ]; then
  echo "$0: $out is not a regular file" >&2
  exit 1
fi
work=$(mktemp -d)
# The chart is drawn beside its target and renamed over it when complete.
chart=$(mktemp "$(dirname "$out")/.smoothing.XXXXXX")
trap 'rm -rf "$work" "$chart"' EXIT
"$study" --plot "$work/study.csv" >"$work/figures.txt"
cut=$(awk '$1 == "default" { print $4 }' "$work/figures.txt")
step=$(awk '$1 == "default" { print $5 }' "$work/figures.txt")

gnuplot <<EOF
set terminal pngcairo size 960,420 font "DejaVu Sans,10"
set output "$chart"
set datafile separator ","
set key top right
set xlabel "time (s)"
set ylabel "MTMouthAh"
set yrange [-0.15:1.15]
set grid ytics
set title "One-euro smoothing, preset default: jitter during holds cut by $cut, step 0 to 1 at 0.9 in $step frames (60 fps, 1 px noise)"
plot "$work/study.csv" using 1:3 skip 1 with lines lc rgb "#bbbbbb" title "raw (noisy points)", \
     "" using 1:4 skip 1 with lines lw 2 lc rgb "#1f5fa8" title "filtered (default)", \
     "" using 1:2 skip 1 with lines dt 2 lc rgb "#d04020" title "noise-free face"
EOF
chmod 644 "$chart"
mv -f "$chart" "$out"
cat "$work/figures.txt"
