#!/usr/bin/env bash
# Runs kxmap from a clean clone: installs what the build needs (Debian
# packages, only those missing), builds kxmap into build/kxmap on the first
# run (and again whenever a source changed), then runs it with the given
# arguments. Example: tools/kxmap.sh demo
# What a command needs comes with it: `track` installs dlib and OpenCV for
# the tracker, --vmc and --osc liblo and nlohmann-json for the streams, so
# that one line goes from a clean clone to a camera streaming to an avatar:
#   tools/kxmap.sh track --camera 0 --vmc 127.0.0.1
# Without them the build stays small and quick.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/kxmap"
. "$root/.ci/lib.sh"

packages=(cmake g++ make libcli11-dev)
for arg in "$@"; do
  case $arg in
    track) packages+=(libdlib-dev libdlib-data libopencv-dev) ;;
    --vmc | --vmc=* | --osc | --osc=*) packages+=(pkgconf liblo-dev nlohmann-json3-dev) ;;
  esac
done
kx_need_packages "${packages[@]}" >&2

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "building kxmap in build/kxmap (first run only)..." >&2
fi
log="$build/build.log"
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
         -DKX_BUILD_TOOLS=ON -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCHMARKS=OFF \
         -DKX_BUILD_FUZZERS=OFF -DKX_BUILD_EXAMPLES=OFF -DKX_BUILD_TRACKER=AUTO &&
       cmake --build "$build" --target kxmap -j "$(kx_jobs)"; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "kxmap.sh: the build failed; the whole log is in $log" >&2
  exit 1
fi
exec "$build/bin/kxmap" "$@"
