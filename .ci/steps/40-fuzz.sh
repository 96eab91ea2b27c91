#!/usr/bin/env bash
# Runs the mapper's fuzz target under libFuzzer with ASan + UBSan for a
# bounded time (KX_FUZZ_SECONDS, 120 by default), starting from the committed
# seed corpus. Fails on any finding: a crash, a sanitizer report, a broken
# invariant, a leak or a timeout. The corpus it grows stays in build/fuzz.
set -euo pipefail
. .ci/lib.sh
kx_need_packages cmake make clang-14 libclang-rt-14-dev libfuzzer-14-dev

seconds=${KX_FUZZ_SECONDS:-120}
work=build/fuzz/run
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp fuzz/corpus/* "$work/corpus/"

cmake --preset fuzz
cmake --build --preset fuzz

status=0
# A smaller quarantine keeps the run near 100 MB; the default grows to ~1 GB.
ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=64 UBSAN_OPTIONS=print_stacktrace=1 \
  build/fuzz/bin/kx_mapper_fuzzer -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1 ||
  status=$?
# The figures: instrumented edges, coverage reached, executions, time.
sed -n -E '/^INFO: Loaded|INITED|DONE|^Done |^stat::|ERROR|runtime error|invariant/p' \
  "$work/fuzz.log"

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
  echo "fuzzing found a problem (exit $status); inputs in $work/artifacts:"
  ls -l "$work/artifacts"
  tail -40 "$work/fuzz.log"
  exit 1
fi
