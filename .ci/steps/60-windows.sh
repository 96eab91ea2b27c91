#!/usr/bin/env bash
# The Windows DLL: cross-built with MinGW-w64, then its export and import
# tables are checked and both Windows hosts run under Wine, in a Wine prefix
# of their own that is removed afterwards. About a minute with the packages
# installed; installing them adds under two.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

kx_need_packages cmake g++-mingw-w64-x86-64 wine64

# A tree of its own: cross-built with MinGW-w64, and run under Wine.
build=build/ci-mingw-w64
prefix=$(mktemp -d)
cleanup() {
  # Ends this prefix's Wine server only, then drops the prefix.
  local server
  server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  if [ -x "$server" ]; then
    # Its status only says whether a server was still running.
    WINEPREFIX=$prefix "$server" -k 2>/dev/null || :
  fi
  rm -rf "$prefix"
}
trap cleanup EXIT

cmake --preset mingw-w64 -B "$build" -DKX_WINEPREFIX="$prefix"
cmake --build "$build" -j "$(kx_jobs)"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(kx_jobs)"
