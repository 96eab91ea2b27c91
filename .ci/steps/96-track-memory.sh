#!/usr/bin/env bash
# The peak memory of kxmap track on inputs too large for a careless reader
# (kx_track_memory_benchmark), each a ratio to a small input's peak in the
# same run, held to what the fixes promise:
#   - a 20000 x 20000 picture (1.2 GB decoded) is refused from its header:
#     its run peaks below the portrait's, whose run loads the model;
#   - a 3840 x 2880 video with --neutral-frames 300 (9 GB of waiting pixels
#     before) peaks within 1.25 times the same video with a window of one
#     frame: the waiting frames keep no pixels. Its ratio to the 160 x 120
#     clip is printed: the rest is FFmpeg's decoder, a frame per core.
# Budget: about 5 minutes on 2 cores: 2.5 to build the tracker (dlib's
# headers are heavy), half a minute to make the 4K video from the clip, a
# minute or two for the runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

kx_need_packages cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev \
  libdlib-dev libdlib-data libopencv-dev nlohmann-json3-dev python3
jobs=$(kx_jobs)
fail() { echo "96-track-memory: $*" >&2; exit 1; }

build=build/ci-track-memory
data=$PWD/$build/data
bash tools/tracker/tests/fetch_test_data.sh "$data"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TRACKER=ON \
  -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCHMARKS=ON -DKX_BUILD_EXAMPLES=OFF \
  -DKX_BUILD_FUZZERS=OFF -DKX_INSTALL=OFF -DKX_TRACKER_DATA_DIR="$data" >/dev/null
cmake --build "$build" -j "$jobs" --target kx_track_memory_benchmark

json=$build/track_memory.json
"$build/bin/kx_track_memory_benchmark" --benchmark_format=json >"$json"
python3 - "$json" <<'PY' || fail "a peak is over its bound (above)"
import json, sys
rows = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
ok = True
for name, ratio, bound in [("BM_HugePicture", "ratio_to_portrait", 1.0),
                           ("BM_LargeVideoLongWindow", "ratio_to_window_of_one", 1.25)]:
    row = rows.get(name)
    if row is None or row.get("error_occurred"):
        print(f"{name}: did not run: {row and row.get('error_message')}")
        ok = False
        continue
    extra = "".join(f", {k} {row[k]:.2f}" for k in ("ratio_to_clip",) if k in row)
    print(f"{name}: peak {row['peak_MiB']:.0f} MiB, {ratio} {row[ratio]:.2f} "
          f"(at most {bound}){extra}")
    ok = ok and row[ratio] <= bound
sys.exit(0 if ok else 1)
PY
