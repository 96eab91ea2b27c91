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
# It runs in the shared tools build (kx_tools_build), which the tracker
# step has built with the tracker in CI's order. Budget there: half a
# minute to make the 4K video from the clip and a minute or two for the
# runs on 2 cores; alone, the shared build adds about 4 minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

kx_need_packages libdlib-dev libdlib-data libopencv-dev python3
fail() { echo "96-track-memory: $*" >&2; exit 1; }

kx_tools_build || fail "the shared tools build failed"
build=$KX_TOOLS_BUILD
grep -q "kxmap track: built" "$build.log" || fail "the shared build has no tracker"
data=$(sed -n 's/^KX_TRACKER_DATA_DIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$data" ] || fail "$build/CMakeCache.txt gives no KX_TRACKER_DATA_DIR"
bash tools/tracker/tests/fetch_test_data.sh "$data"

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
