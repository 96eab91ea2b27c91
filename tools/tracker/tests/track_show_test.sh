#!/usr/bin/env bash
# kxmap track --show: under a virtual X server (Xvfb) a window titled after
# the input appears, at the size of the overlay, while the frames are
# tracked; without a display, or with one that does not answer, the command
# says so once and writes the same rows as without --show, with either
# front end.
# Usage: track_show_test.sh KXMAP DATA WORKDIR (DATA from fetch_test_data.sh;
# needs xvfb-run and xwininfo: Debian's xvfb, xauth and x11-utils)
set -uo pipefail
checks=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../../kxmap/tests/shell_checks.sh
kxmap=$(realpath "$1")
data=$(realpath "$2")
work=$3
[ -e "$data/movie.avi" ] || { echo "SKIP: $data/movie.avi is missing (run fetch_test_data.sh)"; exit 77; }
for tool in xvfb-run xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
cp "$data/movie.avi" talk.avi

. "$checks"
# Detecting on every whole frame makes the run last a few seconds, long
# enough to see the window.
slow=(--detect-every 1 --detect-size 0)
"$kxmap" track talk.avi "${slow[@]}" --csv plain.csv 2>/dev/null || fail "the run without --show failed"

# No display, and a display nobody serves: said once, the rows all there.
no_window() {  # no_window NAME MESSAGE ENV...
  local name=$1 message=$2; shift 2
  env "$@" "$kxmap" track talk.avi "${slow[@]}" --show --csv "$name.csv" 2>"$name.err"
  local code=$?
  [ "$code" -eq 0 ] || fail "$name: exit $code: $(cat "$name.err")"
  [ "$(grep -c -F -- "$message" "$name.err")" -eq 1 ] ||
    fail "$name: '$message' not said once: $(cat "$name.err")"
  cmp -s plain.csv "$name.csv" || fail "$name: the rows differ from those without --show"
}
no_window unset "--show: no display (DISPLAY and WAYLAND_DISPLAY are not set); going on without the window" \
  -u DISPLAY -u WAYLAND_DISPLAY
no_window unserved "--show: no window opens on display :231 (" -u WAYLAND_DISPLAY DISPLAY=:231

# Under Xvfb: the window is looked for while the run lasts (at most 20 s),
# at the overlay's size: the 160 x 120 clip enlarged 4 times, 640 x 480,
# and the channel panel, 320 wide.
# The face mesh's front end (where its models are built): the same rows with
# --show and no display as without.
mesh_models=$(dirname "$kxmap")/../share/kxmap/models
mesh=()
if [ -e "$mesh_models/face_landmark.onnx" ]; then
  mesh=(--landmarks mesh)
  "$kxmap" track talk.avi "${mesh[@]}" --csv mesh-plain.csv 2>/dev/null || fail "the face mesh's run failed"
  env -u DISPLAY -u WAYLAND_DISPLAY "$kxmap" track talk.avi "${mesh[@]}" --show --csv mesh-unset.csv 2>/dev/null ||
    fail "the face mesh's run with --show and no display failed"
  cmp -s mesh-plain.csv mesh-unset.csv || fail "the face mesh's rows differ with --show"
fi

cat >watch.sh <<'WATCH'
"$1" track talk.avi --detect-every 1 --detect-size 0 --show --csv shown.csv 2>shown.err &
run=$!
for _ in $(seq 1 2000); do
  if xwininfo -root -tree 2>/dev/null | grep -F '"kxmap track: talk.avi"' |
     grep -q -F ' 960x480+'; then
    echo seen >window.txt
    break
  fi
  kill -0 "$run" 2>/dev/null || break
  sleep 0.01
done
wait "$run"
WATCH
XDG_RUNTIME_DIR=$PWD timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" bash watch.sh "$kxmap"
code=$?
[ "$code" -eq 0 ] || fail "under Xvfb: exit $code: $(cat shown.err)"
[ -s window.txt ] || fail "under Xvfb no 960x480 window 'kxmap track: talk.avi' was seen"
grep -q -- "--show:" shown.err && fail "under Xvfb it said: $(cat shown.err)"
cmp -s plain.csv shown.csv || fail "under Xvfb the rows differ from those without --show"

if [ "$failures" -eq 0 ]; then
  echo "PASS: kxmap track --show: a window under Xvfb, said once without a display, the same rows"
  exit 0
fi
echo "FAIL: kxmap track --show: $failures checks"
exit 1
