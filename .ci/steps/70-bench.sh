#!/usr/bin/env bash
# Benchmarks: the golden comparison (every output over the varied sessions
# equal, bit for bit, to the recorded file), one short run of every Google
# Benchmark to prove it runs (its figures are not checked: wall time on a
# shared CI machine means nothing), and the instruction count per Update by
# callgrind, which is repeatable, held to its budget. About 1 minute on
# 2 cores, most of it the build.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
kx_need_packages cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev valgrind

build=build/ci-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_EXAMPLES=OFF \
  -DKX_BUILD_FUZZERS=OFF -DKX_INSTALL=OFF >/dev/null
cmake --build "$build" -j "$(kx_jobs)" \
  --target kx_golden_tests kx_benchmarks kx_update_profile

"$build/bin/kx_golden_tests"
"$build/bin/kx_benchmarks" --benchmark_min_time=0.01

# Instructions per call, counted only inside the operation (callgrind's
# toggle), held to the budgets of docs/performance.md.
calls=2000
check_budget() {
  local path=$1 op=$2 budget=$3 out total per
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" \
    --toggle-collect="kx::KX_ExpressionMapper::$op*" \
    "$build/bin/kx_update_profile" "$path" "$calls" >/dev/null 2>&1
  total=$(grep -m1 '^totals:' "$out" | awk '{print $2}')
  rm -f "$out"
  per=$((total / calls))
  echo "$path: $per instructions per $op (budget $budget)"
  [ "$per" -le "$budget" ]
}
check_budget update22 Update 1500
check_budget update14 Update 1500
check_budget start22 Start 3000
