#!/usr/bin/env bash
# The playground:
#   1. the wasm workflow (Debian's emscripten): the module and the page in
#      build/wasm, then the browser tests (CTest label "web": Debian's
#      chromium driven by playwright-core from web/package-lock.json), which
#      compare the module with the native kxmap of build/default, and play
#      the tracker's test clip to the camera view as chromium's fake camera
#      (ffmpeg converts it);
#   2. tools/playground.sh serving what it built: the page, the module and
#      uPlot come back from 127.0.0.1, and the server stops when told.
# The wasm build also makes the 3D view's head with Debian's blender
# (web/avatar/build_head.py, 2 s) and wraps it as a VRM file; web.avatar
# (about 20 s) drives it in chromium on SwiftShader.
# 46 s here from an empty build/wasm before the camera view (npm ci, the
# module's build, 23 s of browser tests); the camera view's tests add about
# 50 s (the face mesh model on software WebGL at 10 to 16 frames a second):
# 87 s for the whole step on a built tree at a load of 15; the camera
# view's starts (a fake-camera video of two faces, where each cut has the
# model search afresh, 2 to 3 s on software WebGL) add 20 to 60 s. Budget 4 minutes
# on 2 cores, with the install of emscripten, chromium and ffmpeg on a
# fresh machine on top.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

kx_need_packages cmake g++ make libcli11-dev emscripten node-acorn chromium ffmpeg blender
command -v npm >/dev/null || kx_need_packages npm
fail() { echo "88-web: $*" >&2; exit 1; }

# The native kxmap the browser tests compare with; the README's test
# command has built it unless that failed.
[ -x build/default/bin/kxmap ] || {
  cmake --preset default >/dev/null && cmake --build --preset default --target kxmap
}

# 1. Build and browser tests, in build/wasm: emscripten's cross build, a
# tree of its own.
cmake --workflow --preset wasm

# 2. The serve command, on a free port, stopped by its PID.
out=build/wasm/serve.out
tools/playground.sh --port 0 >"$out" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
url=""
for _ in $(seq 1 120); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$out" || true)
  [ -n "$url" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$out"; fail "playground.sh stopped before serving"; }
  sleep 0.5
done
[ -n "$url" ] || { cat "$out"; fail "playground.sh printed no address within 60 s"; }
node - "$url" <<'JS' || fail "the served playground is incomplete"
const base = process.argv[2];
const wanted = {
  'index.html': 'text/html', 'app.js': 'text/javascript', 'kxmapper.mjs': 'text/javascript',
  'kxmapper.wasm': 'application/wasm', 'vendor/uPlot.esm.js': 'text/javascript',
  'vendor/three/three.module.js': 'text/javascript', 'vendor/three-vrm.module.js': 'text/javascript',
  'avatar/head.glb': 'model/gltf-binary',
};
for (const [file, type] of Object.entries(wanted)) {
  const response = await fetch(base + file, { signal: AbortSignal.timeout(10000) });
  const got = response.headers.get('content-type') ?? '';
  if (!response.ok || !got.startsWith(type)) {
    console.error(`${file}: HTTP ${response.status}, ${got}`);
    process.exit(1);
  }
}
console.log(`playground.sh served ${Object.keys(wanted).length} files from ${base}`);
JS
kill "$server"
wait "$server" 2>/dev/null || true
trap - EXIT
