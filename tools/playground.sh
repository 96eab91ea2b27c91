#!/usr/bin/env bash
# Serves the playground: installs what the build needs (Debian packages,
# only those missing), builds the WebAssembly module and assembles the page
# in build/wasm/web/site (again whenever a source changed; the page's npm
# packages come from web/package-lock.json), then serves that folder on
# http://127.0.0.1:P/ until Ctrl-C. The served page fetches nothing from
# anywhere else.
#   tools/playground.sh [--port P]     P defaults to 8080; 0 picks a free port
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/wasm"

port=8080
while [ $# -gt 0 ]; do
  case "$1" in
    --port)
      [ $# -ge 2 ] || { echo "playground.sh: --port needs a port number" >&2; exit 2; }
      port=$2; shift 2 ;;
    --port=*) port=${1#--port=}; shift ;;
    -h|--help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "playground.sh: unknown argument '$1' (usage: playground.sh [--port P])" >&2; exit 2 ;;
  esac
done
if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -gt 65535 ]; then
  echo "playground.sh: --port takes a port number from 0 to 65535, not '$port'" >&2
  exit 2
fi

. "$root/.ci/lib.sh"
kx_need_packages cmake make emscripten node-acorn >&2
# A node from elsewhere (such as a newer one) brings its own npm, which
# Debian's npm package would conflict with.
command -v npm >/dev/null || kx_need_packages npm >&2

log="$build/build.log"
mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "building the playground in build/wasm (first run only)..." >&2
fi
if ! { (cd "$root" && cmake --preset wasm) &&
       (cd "$root" && cmake --build --preset wasm); } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "playground.sh: the build failed; the whole log is in $log" >&2
  exit 1
fi
exec node "$root/web/serve.mjs" "$build/web/site" --port "$port"
