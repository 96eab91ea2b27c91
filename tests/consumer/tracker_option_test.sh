#!/usr/bin/env bash
# KX_BUILD_TRACKER at the top level: each mode's status line, ON refusing
# to configure without the libraries, a wrong value refused, and AUTO looking
# again at every configure, so that libraries installed after the first
# configure bring `kxmap track` in at the next one. The tracker's libraries
# are hidden (CMAKE_DISABLE_FIND_PACKAGE_*) to stand for a machine without
# them, and stand-in packages to stand for one that has them; nothing is
# built.
# Usage: tracker_option_test.sh CMAKE SOURCE_DIR WORK_DIR STUB_PREFIX
set -uo pipefail
cmake=$1 source=$2 work=$3 stubs=$4
build=$work/build
rm -rf "$work"
mkdir -p "$work"
failures=0

hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_dlib=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenCV=ON)
shown=(-DCMAKE_DISABLE_FIND_PACKAGE_dlib=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenCV=OFF
       -DCMAKE_PREFIX_PATH="$stubs")

# configure NAME EXPECTED_STATUS EXPECTED_LINE ARGS...: one configure of the
# same build folder; the line must appear in its output.
configure() {
  local name=$1 want_status=$2 want_line=$3
  shift 3
  local out status
  out=$("$cmake" -S "$source" -B "$build" -DKX_BUILD_TESTS=OFF \
          -DKX_BUILD_BENCHMARKS=OFF -DKX_BUILD_FUZZERS=OFF -DKX_BUILD_EXAMPLES=OFF \
          -DKX_INSTALL=OFF -DKX_BUILD_TOOLS=ON "$@" 2>&1)
  status=$?
  if { [ "$want_status" = ok ] && [ $status -ne 0 ]; } ||
     { [ "$want_status" = fail ] && [ $status -eq 0 ]; }; then
    echo "FAIL $name: configure exited with $status"
    failures=$((failures + 1))
  elif ! grep -qF -- "$want_line" <<<"$out"; then
    echo "FAIL $name: no line '$want_line' in:"
    grep -i "tracker\|kxmap track" <<<"$out" | sed 's/^/  /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# In order: each configure reuses the cache the previous one left.
configure "AUTO without the libraries" ok \
  "kxmap track: not built: dlib (Debian: libdlib-dev) and OpenCV (Debian: libopencv-dev) not found" \
  "${hidden[@]}"
configure "AUTO again, libraries installed since" ok \
  "kxmap track: built (dlib" "${shown[@]}"
configure "OFF" ok "kxmap track: not built: KX_BUILD_TRACKER is OFF" \
  -DKX_BUILD_TRACKER=OFF "${shown[@]}"
configure "ON without dlib" fail \
  "KX_BUILD_TRACKER is ON, but dlib (Debian: libdlib-dev) is not found" \
  -DKX_BUILD_TRACKER=ON -DCMAKE_DISABLE_FIND_PACKAGE_dlib=ON
configure "a value that is no mode" fail "KX_BUILD_TRACKER is 'sometimes'" \
  -DKX_BUILD_TRACKER=sometimes
configure "AUTO without the tools" ok "kxmap track: not built: KX_BUILD_TOOLS is OFF" \
  -DKX_BUILD_TRACKER=AUTO "${shown[@]}" -DKX_BUILD_TOOLS=OFF

rm -rf "$work"
[ $failures -eq 0 ] && echo "PASS tracker option" || echo "FAIL tracker option ($failures)"
[ $failures -eq 0 ]
