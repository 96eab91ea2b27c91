#!/usr/bin/env bash
# The toolkit and kxmap:
#   1. the README's main command, `tools/kxmap.sh demo`, from a build
#      directory of its own (it installs CLI11 and builds kxmap alone), with
#      stdout a pipe, so it prints CSV: the header and one row per frame;
#   2. the tools' tests (toolkit, pipeline and study unit tests, the
#      command-line test) in the shared tools build (kx_tools_build);
#   3. the replay benchmark once (an hour-long session to CSV) and the
#      start-up benchmark (kxmap's commands against a no-op program);
#   4. the peak heap of `kxmap info` on a million distinct record versions,
#      held under 50 MB (a memory figure, so not a timing on a noisy machine).
# Budget: about 4 minutes on 2 cores, nearly all of it the two builds; 2.7
# measured with every package installed, 1.7 of them the shared build (the
# tracker in it), which the steps after this one then find done.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

kx_need_packages cmake g++ make libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev python3
fail() { echo "80-tools: $*" >&2; exit 1; }

# 1. The Quick start's main command, as a user on a fresh clone runs it:
# build/kxmap is the tree tools/kxmap.sh makes for itself (kxmap alone, no
# tests), so it stays apart from the shared build, and is started afresh.
rm -rf build/kxmap
# On a fresh clone nothing has made build/ yet, and the redirection needs it.
mkdir -p build
tools/kxmap.sh demo >build/demo.csv
head -n 1 build/demo.csv | grep -q '^frame,t_us,result,MTEyeClose,' ||
  fail "kxmap demo printed no CSV header"
rows=$(($(wc -l <build/demo.csv) - 1))
[ "$rows" -ge 300 ] || fail "kxmap demo printed $rows rows"
bad=$(awk -F, 'NR > 1 && (NF != 27 || $3 != 0)' build/demo.csv | wc -l)
[ "$bad" -eq 0 ] || fail "$bad demo rows malformed or refused"
echo "kxmap demo: $rows frames"

# 2. The tools' tests (the tracker's, in the same build, are the tracker step's).
kx_tools_build || fail "the shared tools build failed"
build=$KX_TOOLS_BUILD
"$build/bin/kx_toolkit_tests"
"$build/bin/kx_pipeline_tests"
"$build/bin/kx_study_tests"
ctest --test-dir "$build" -R '^kxmap_(cli|outputs)$' --output-on-failure --no-tests=error

# 3. Replay speed and kxmap's start-up against a program that does nothing,
#    for the record (the figures are not pass/fail checks).
"$build/bin/kx_replay_benchmark" --benchmark_min_time=0.5
"$build/bin/kx_startup_benchmark" --benchmark_min_time=0.2
# 4. The peak heap of info on a million distinct versions, held under 50 MB.
info_json=$build/info_benchmark.json
"$build/bin/kx_info_benchmark" --benchmark_format=json >"$info_json"
peak=$(python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"][0]; print(int(b["peak_heap_bytes"]), "%.2f" % b["peak_over_thousand_frames"])' "$info_json")
echo "kxmap info, a million versions: peak heap ${peak% *} bytes, ${peak#* } times a thousand frames"
[ "${peak% *}" -lt $((50 * 1024 * 1024)) ] || fail "kxmap info needs more than 50 MB on a million versions"
# The peak must not grow with the input at all: a thousand frames' worth.
python3 -c 'import sys; sys.exit(float(sys.argv[1]) >= 1.5)' "${peak#* }" ||
  fail "kxmap info's memory grows with the number of distinct versions"
