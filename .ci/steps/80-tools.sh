#!/usr/bin/env bash
# The toolkit and kxmap:
#   1. the README's main command, `tools/kxmap.sh demo`, from a build
#      directory of its own (it installs CLI11 and builds kxmap alone), with
#      stdout a pipe, so it prints CSV: the header and one row per frame;
#   2. the tools' tests (toolkit unit tests, kxmap engine tests, the
#      command-line test) in a build with tests on;
#   3. the replay benchmark once: an hour-long session to CSV.
# Budget: about 4 minutes on 2 cores, nearly all of it the two builds.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

kx_need_packages cmake g++ make libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
jobs=$(kx_jobs)
fail() { echo "80-tools: $*" >&2; exit 1; }

# 1. The Quick start's main command, as a user on a fresh clone runs it.
rm -rf build/kxmap
tools/kxmap.sh demo >build/demo.csv
head -n 1 build/demo.csv | grep -q '^frame,t_us,result,MTEyeClose,' ||
  fail "kxmap demo printed no CSV header"
rows=$(($(wc -l <build/demo.csv) - 1))
[ "$rows" -ge 300 ] || fail "kxmap demo printed $rows rows"
bad=$(awk -F, 'NR > 1 && (NF != 27 || $3 != 0)' build/demo.csv | wc -l)
[ "$bad" -eq 0 ] || fail "$bad demo rows malformed or refused"
echo "kxmap demo: $rows frames"

# 2. The tools' tests (the tracker, which has tests of its own, left out).
build=build/ci-tools
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=ON \
  -DKX_BUILD_TOOLS=ON -DKX_BUILD_BENCHMARKS=ON -DKX_BUILD_FUZZERS=OFF \
  -DKX_BUILD_EXAMPLES=OFF -DKX_BUILD_TRACKER=OFF >"$build.log" 2>&1 || { tail -n 30 "$build.log"; fail "configure failed"; }
targets=(kxmap kx_toolkit_tests kxmap_tests)
if grep -q kx_replay_benchmark bench/CMakeLists.txt 2>/dev/null; then
  targets+=(kx_replay_benchmark)
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
"$build/bin/kx_toolkit_tests"
"$build/bin/kxmap_tests"
ctest --test-dir "$build" -R '^kxmap_cli$' --output-on-failure --no-tests=error

# 3. Replay speed, for the record (the figure is not a pass/fail check).
if [ -x "$build/bin/kx_replay_benchmark" ]; then
  "$build/bin/kx_replay_benchmark" --benchmark_min_time=0.5
fi
