#!/usr/bin/env bash
# Runs kxmap from a clean clone: installs what the build needs (Debian
# packages, only those missing), builds kxmap into build/kxmap on the first
# run (and again whenever a source changed), then runs it with the given
# arguments. Example: tools/kxmap.sh demo
# The tracker front end (`kxmap track`, dlib and OpenCV) is left out to keep
# this build small and quick; the project's full build has it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/kxmap"
. "$root/.ci/lib.sh"

kx_need_packages cmake g++ make libcli11-dev >&2

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "building kxmap in build/kxmap (first run only)..." >&2
fi
log="$build/build.log"
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
         -DKX_BUILD_TOOLS=ON -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCHMARKS=OFF \
         -DKX_BUILD_FUZZERS=OFF -DKX_BUILD_EXAMPLES=OFF -DKX_BUILD_TRACKER=OFF &&
       cmake --build "$build" --target kxmap -j "$(kx_jobs)"; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "kxmap.sh: the build failed; the whole log is in $log" >&2
  exit 1
fi
exec "$build/bin/kxmap" "$@"
