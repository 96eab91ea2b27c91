#!/usr/bin/env bash
# Runs every fuzz target under libFuzzer with ASan + UBSan, as many at
# once as there are build jobs (kx_jobs; each fuzzer uses one core), each
# for KX_FUZZ_SECONDS (60 by default), from its committed seed corpus and
# past findings with its dictionary:
#   mapper   the library through its C++ interface
#   session  session files along the paths of kxmap info and replay
#   csv      tracker CSV through kxmap encode
#   c_api    the flat C functions, called from C
#   map      name map files through the map reader
# Fails on any finding: a crash, a sanitizer report, a broken invariant, a
# leak, a timeout or an input that takes too much memory. Prints, per target,
# the executions, their rate, the coverage reached (cov: edges, ft:
# features) and the corpus size. Then the C++ and Python session readers are
# compared on a few thousand mutated sessions with the C++ side under the
# sanitizers too. On 2 cores about 5 minutes: three rounds of 60 s of
# fuzzing, a minute or two of build.
# The corpora it grows stay in build/fuzz/run.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
kx_need_packages cmake make clang-14 libclang-rt-14-dev python3 python3-pytest

seconds=${KX_FUZZ_SECONDS:-60}
targets=(mapper session csv c_api map)
# Further seeds beyond fuzz/corpus/<target>/ and fuzz/regressions/<target>/.
declare -A extra_seeds=([csv]=tools/kxmap/tests/fixtures)

# A tree of its own (build/fuzz): clang with libFuzzer's instrumentation,
# which no other build has.
cmake --preset fuzz
cmake --build --preset fuzz

run=build/fuzz/run
rm -rf "$run"
# One target's run; its exit status goes to $work/status.
fuzz_one() {
  local target=$1 work=$run/$1 seeds status=0
  mkdir -p "$work/corpus" "$work/artifacts"
  for seeds in "fuzz/corpus/$target" "fuzz/regressions/$target" \
    ${extra_seeds[$target]:-}; do
    if [ -d "$seeds" ]; then
      find "$seeds" -maxdepth 1 -type f -exec cp {} "$work/corpus/" \;
    fi
  done
  # A smaller quarantine keeps a run near 100 MB; the default grows to ~1 GB.
  ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=64 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/bin/kx_${target}_fuzzer" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -dict="fuzz/${target}_fuzzer.dict" \
      -artifact_prefix="$work/artifacts/" "$work/corpus" \
      >"$work/fuzz.log" 2>&1 || status=$?
  echo "$status" >"$work/status"
}

jobs=$(kx_jobs)
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    # Each run's own status is read from its file below.
    wait -n || :
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
  work=$run/$target
  status=$(cat "$work/status" 2>/dev/null || echo "none")
  echo "--- $target ($seconds s)"
  # The figures: seeds loaded, coverage at start and end, executions.
  sed -n -E '/^INFO: Loaded|INITED|DONE|^Done |^stat::number_of_executed_units|^stat::average_exec_per_sec|ERROR|runtime error|invariant/p' \
    "$work/fuzz.log"
  echo "corpus: $(find "$work/corpus" -type f | wc -l) inputs"
  if [ "$status" != 0 ] || [ -n "$(ls -A "$work/artifacts")" ] ||
    ! grep -q '^Done ' "$work/fuzz.log"; then
    echo "FAIL fuzz $target: exit $status; inputs in $work/artifacts:"
    ls -l "$work/artifacts"
    tail -40 "$work/fuzz.log"
    failed+=("$target")
  else
    echo "PASS fuzz $target"
  fi
done

if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  KX_SESSION_VERDICTS="$PWD/build/fuzz/bin/kx_session_verdicts" \
  PYTHONPATH="$PWD/python" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -p no:cacheprovider -q \
    python/tests/test_session_readers_agree.py; then
  echo "PASS session readers agree (sanitized C++ reader)"
else
  echo "FAIL session readers agree (sanitized C++ reader)"
  failed+=("session readers")
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
