#!/usr/bin/env bash
# The figures of docs/performance.md: median wall time of every benchmark
# over 9 repetitions, then instructions per call by callgrind for Update
# (22 and 14 points), a refused Update and Start.
#   bench/measure.sh [build dir]        (default: build/default)
set -euo pipefail
build=${1:-build/default}
bin=$build/bin
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "CPU: $cpu"

# One core, so that a migration does not land in the middle of a loop.
pin=()
command -v taskset >/dev/null && pin=(taskset -c 0)
"${pin[@]}" "$bin/kx_benchmarks" --benchmark_repetitions=9 \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
  2>/dev/null | grep -E '_median|^Benchmark|^-'

calls=10000
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for path in update22 update14 refused start22; do
  op=Update
  [ "$path" = start22 ] && op=Start
  valgrind --tool=callgrind --callgrind-out-file="$out/$path" \
    --toggle-collect="kx::KX_ExpressionMapper::$op*" \
    "$bin/kx_update_profile" "$path" "$calls" >/dev/null 2>&1
  total=$(grep -m1 '^totals:' "$out/$path" | awk '{print $2}')
  echo "callgrind $path: $((total / calls)) instructions per $op"
done
