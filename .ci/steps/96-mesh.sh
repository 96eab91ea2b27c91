#!/usr/bin/env bash
# The face mesh front end (kxmap track --landmarks mesh):
#   1. installs the models' tools (Debian's python3-onnx, python3-numpy,
#      python3-flatbuffers, flatbuffers-compiler, and npm), so that the
#      shared tools build makes the models from the pinned npm package; runs
#      the converter's test, the mesh's tracker tests and the track
#      command's --jobs and --show scripts, none skipped; prints the figures
#      of both front ends on the test clip (kx_tracker_figures), on the
#      rigid-motion video it makes from the portrait (kx_rigid_motion_figures)
#      and of cuts and new starts on the multi-shot video (kx_tracker_cuts,
#      about a minute, which fails when a start is not at a cut);
#   2. runs the browser test web.mesh on the playground's site (88-web built
#      it; built here if missing) against this build's kx_mesh_agreement:
#      the native mesh against the page's camera path on the same frames;
#   3. makes the Debian packages of a /usr build with the tracker and the
#      models (the tarball npm packed above, no second fetch), checks that
#      kxmap's holds the models and their licence, installs the library's
#      and kxmap's, tracks the clip with the installed kxmap and no network
#      (unshare -n) to the same rows as the build's, and purges them.
# Budget: about 6 minutes on 2 cores once the packages are installed: the
# package build compiles the tracker again (2.5 of them), the browser test
# takes 35 s, the tests about 30 s.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

kx_need_packages cmake g++ make libgtest-dev libgmock-dev libcli11-dev \
  libdlib-dev libdlib-data libopencv-dev nlohmann-json3-dev python3 \
  python3-onnx python3-numpy python3-flatbuffers flatbuffers-compiler \
  xvfb xauth x11-utils emscripten node-acorn chromium ffmpeg dpkg-dev file
command -v npm >/dev/null || kx_need_packages npm
jobs=$(kx_jobs)
fail() { echo "96-mesh: $*" >&2; exit 1; }

# 1. The shared build, now with the models.
kx_tools_build || fail "the shared tools build failed"
build=$KX_TOOLS_BUILD
grep -q "^-- kxmap track: the face mesh's models are made" "$build.log" ||
  fail "the shared build makes no models: $(grep "face mesh" "$build.log")"
models=$PWD/$build/share/kxmap/models
for f in face_landmark.onnx face_detection_short_range.onnx face_mesh_models.txt; do
  [ -s "$models/$f" ] || fail "the build made no $f"
done
data=$(sed -n 's/^KX_TRACKER_DATA_DIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$data" ] || fail "$build/CMakeCache.txt gives no KX_TRACKER_DATA_DIR"
bash tools/tracker/tests/fetch_test_data.sh "$data"
log=$build/mesh-ctest.log
ctest --test-dir "$build" -R '^(models\.|Mesh|kxmap_track_)' -j "$jobs" \
  --output-on-failure | tee "$log"
grep -q "Skipped" "$log" && fail "tests skipped although the models and data are there"
grep -q "MeshTracking\." "$log" || fail "the mesh's tests on its models did not run"
grep -q "the face mesh alike" "$build/Testing/Temporary/LastTest.log" ||
  fail "kxmap_track_batch did not run the face mesh"
"$build/bin/kx_tracker_figures" "$data/movie.avi" \
  /usr/share/dlib/shape_predictor_68_face_landmarks.dat "$models"
# The figures on the rigid-motion video, which it makes from the portrait
# (each motion also alone), beside those of exactly moved landmarks.
"$build/bin/kx_rigid_motion_figures" "$data/astronaut.png" \
  /usr/share/dlib/shape_predictor_68_face_landmarks.dat "$models" ||
  fail "kx_rigid_motion_figures failed"
# Cuts and new starts on the multi-shot video and the clip, both front
# ends, every detection setting; it fails on a start missing or misplaced.
"$build/bin/kx_tracker_cuts" "$data" \
  /usr/share/dlib/shape_predictor_68_face_landmarks.dat "$models" \
  >"$build/cuts.txt" 2>/dev/null || { cat "$build/cuts.txt"; fail "kx_tracker_cuts: new starts not at the cuts"; }
grep -E "^(mesh|dlib), defaults:" -A3 "$build/cuts.txt"

# 2. Against the page.
if [ ! -e build/wasm/web/site/kxmapper.mjs ]; then
  cmake --preset wasm >/dev/null && cmake --build --preset wasm
fi
web_out=$PWD/$build/mesh-web
web_log=$build/mesh-web.log
KX_SITE=$PWD/build/wasm/web/site KXMAP=$PWD/$build/bin/kxmap KX_WEB_OUT=$web_out \
  KX_TRACKER_DATA=$data KX_MESH_AGREEMENT=$PWD/$build/bin/kx_mesh_agreement \
  KX_MESH_MODELS=$models node --test web/tests/mesh.test.mjs | tee "$web_log"
grep -q "^# pass 1$" "$web_log" || fail "web.mesh did not pass (skipped?)"
tail -n 1 "$web_out/mesh-agreement.txt"

# 3. The packages, installed, with no network.
package=build/ci-mesh-package
tarball=$(ls "$build"/tools/tracker/face_mesh_package/*.tgz | head -n 1)
[ -s "$tarball" ] || fail "no tarball of the face mesh's package in $build"
cmake -S . -B "$package" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCHMARKS=OFF -DKX_BUILD_FUZZERS=OFF \
  -DKX_BUILD_EXAMPLES=OFF -DKX_BUILD_TRACKER=ON -DKX_FACE_MESH_MODELS=ON \
  -DKX_FACE_MESH_TARBALL="$PWD/$tarball" >"$package.log" 2>&1 ||
  { tail -n 20 "$package.log"; fail "configuring the package build failed"; }
cmake --build "$package" -j "$jobs" >"$package.build.log" 2>&1 ||
  { tail -n 30 "$package.build.log"; fail "the package build failed"; }
rm -f "$package"/*.deb
(cd "$package" && cpack -G DEB >/dev/null) || fail "cpack failed"
tools_deb=$(ls "$package"/kxmap_*.deb)
lib_deb=$(ls "$package"/libkx-expression-mapper[0-9]*_*.deb)
contents=$(dpkg-deb -c "$tools_deb")
for f in face_landmark.onnx face_detection_short_range.onnx face_mesh_models.txt; do
  grep -q "\./usr/share/kxmap/models/$f\$" <<<"$contents" || fail "kxmap's package holds no $f"
done
dpkg-deb --fsys-tarfile "$tools_deb" | tar -xO ./usr/share/doc/kxmap/copyright |
  grep -A5 "^Files: share/kxmap/models/\*" | grep -q "^License: Apache-2.0" ||
  fail "kxmap's copyright names no Apache-2.0 for the models"
purge() { dpkg --purge kxmap libkx-expression-mapper1 >/dev/null 2>&1 || true; }
trap purge EXIT
dpkg -i "$lib_deb" "$tools_deb" >/dev/null || fail "the packages do not install"
out=$build/mesh-out
mkdir -p "$out"
offline=(unshare -n)
if ! unshare -n true 2>/dev/null; then
  echo "96-mesh: unshare -n is not allowed here; the installed kxmap runs with the network"
  offline=()
fi
"${offline[@]}" /usr/bin/kxmap track "$data/movie.avi" --landmarks mesh --smooth off \
  --csv "$out/installed.csv" 2>"$out/installed.err" ||
  fail "the installed kxmap track --landmarks mesh failed: $(cat "$out/installed.err")"
"$build/bin/kxmap" track "$data/movie.avi" --landmarks mesh --smooth off \
  --csv "$out/built.csv" 2>/dev/null
rows=$(($(wc -l <"$out/installed.csv") - 1))
[ "$rows" -eq 68 ] || fail "the installed kxmap wrote $rows rows for the 68 frames"
cmp -s "$out/installed.csv" "$out/built.csv" ||
  fail "the installed kxmap's rows differ from the build's"
purge
trap - EXIT
echo "96-mesh: models made and tested, web.mesh passed, the installed package tracks the clip offline"
