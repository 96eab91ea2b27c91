#!/usr/bin/env bash
# The tracker front end on real pictures:
#   1. installs dlib, its landmark model and OpenCV, and unpacks the test
#      clip and pictures from Debian's packages;
#   2. brings the shared tools build (kx_tools_build) up to date, whose
#      configure now finds dlib and OpenCV, so that its kxmap has `track`
#      and the tracker's tests are built, and runs every
#      test labelled tracker: none may skip here, since the data and the
#      virtual display are there (several inputs with --jobs against runs
#      one by one; --show under Xvfb and without a display);
#   3. runs `kxmap track` on the clip as a user would: one row per frame for
#      all 68 frames, an overlay video, and a session that replays to the
#      same rows after its neutral record's (track unsmoothed here, since
#      replay's rows are the library's own); the same rows without the
#      reading thread, and the speed in the summary; every frame found when
#      detecting on every whole frame; the clip never taken for another
#      face, pictures of two faces taken for two unless --recalibrate
#      never, and the multi-shot video started again at each cut where the
#      face changes and nowhere else (none with --cut-threshold 1), its
#      session marking every start and replaying to the run's rows; camera
#      requests refused without --camera or without the camera;
#   4. streams the clip as VMC to liblo's oscdump on loopback: one bundle
#      per frame; to a receiver that times them: at the clip's own frame
#      times, and with --fast faster; and the jitter figure of the
#      smoothing on the real clip.
# Budget: about 6 minutes on 2 cores: 1 to 2 to install the libraries
# (about 240 packages, Xvfb's a dozen more), under 2 to build the shared
# tree when this step runs alone, or only the tracker in it (dlib's headers
# are heavy) when the tools step built it before dlib was installed, about
# 1 for the tests (the --jobs and --show ones take 15 s each here), a few
# seconds for the data and the clip. With the packages installed and the
# shared tree built, as in CI's order, 1 minute was measured.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

# xvfb, xauth and x11-utils: a virtual display for --show, and xwininfo to
# see its window; python3: a free UDP port, and whether oscdump holds it.
kx_need_packages cmake g++ make libgtest-dev libgmock-dev libcli11-dev \
  libdlib-dev libdlib-data libopencv-dev liblo-dev liblo-tools nlohmann-json3-dev \
  xvfb xauth x11-utils python3
jobs=$(kx_jobs)
fail() { echo "95-tracker: $*" >&2; exit 1; }

kx_tools_build || fail "the shared tools build failed"
build=$KX_TOOLS_BUILD
# The tracker is AUTO in the shared build; here it must be there.
grep -q "^-- kxmap track: built" "$build.log" ||
  fail "the shared build has no tracker: $(grep "kxmap track" "$build.log")"
# Where the shared build's tests look for the data.
data=$(sed -n 's/^KX_TRACKER_DATA_DIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$data" ] || fail "$build/CMakeCache.txt gives no KX_TRACKER_DATA_DIR"
out=$build/tracker-out
bash tools/tracker/tests/fetch_test_data.sh "$data"

log=$build/ctest.log
ctest --test-dir "$build" -L tracker -j "$jobs" --output-on-failure | tee "$log"
grep -q "Skipped" "$log" && fail "tracker tests skipped although the data is there"

mkdir -p "$out"
"$build/bin/kxmap" track "$data/movie.avi" --csv "$out/clip.csv" \
  --overlay "$out/clip.mp4" --session "$out/clip.kxs" --smooth off
rows=$(($(wc -l <"$out/clip.csv") - 1))
[ "$rows" -eq 68 ] || fail "kxmap track wrote $rows rows for the 68 frames"
lost=$(awk -F, 'NR > 1 && $3 != 0' "$out/clip.csv" | wc -l)
[ "$lost" -eq 0 ] || fail "$lost frames of the clip lost or refused"
[ "$(head -c 12 "$out/clip.mp4" | tail -c 8 | head -c 4)" = "ftyp" ] ||
  fail "the overlay is no MP4 file"
"$build/bin/kxmap" replay "$out/clip.kxs" --csv "$out/replayed.csv"
# The session begins with the neutral record (the median of the first half
# second), whose replay row comes first; the frames' rows follow it, each
# numbered one higher.
replayed=$(($(wc -l <"$out/replayed.csv") - 1))
[ "$replayed" -eq 69 ] || fail "the session replays to $replayed rows, not the neutral and 68"
cmp -s <(tail -n +2 "$out/clip.csv" | cut -d, -f2-) \
  <(tail -n +3 "$out/replayed.csv" | cut -d, -f2-) ||
  fail "the session does not replay to the rows of the run"
# The reading thread changes nothing but the speed; detecting every whole
# frame is the first version's way, and still finds every face.
"$build/bin/kxmap" track "$data/movie.avi" --csv "$out/single.csv" --no-pipeline --smooth off \
  2>"$out/single.err"
cmp -s "$out/clip.csv" "$out/single.csv" ||
  fail "the rows read on one thread differ from those read on two"
grep -q " fps; grab to row: median " "$out/single.err" ||
  fail "the summary gives no speed: $(cat "$out/single.err")"
"$build/bin/kxmap" track "$data/movie.avi" --csv "$out/every.csv" \
  --detect-every 1 --detect-size 0 2>/dev/null
lost=$(awk -F, 'NR > 1 && $3 != 0' "$out/every.csv" | wc -l)
[ "$lost" -eq 0 ] || fail "detecting every frame lost $lost frames"
# The clip shows one face throughout: the mapper never starts again. Two
# pictures of the astronaut, then two of another face: it starts again on
# the third, unless told never to.
grep -q "another face" "$out/single.err" &&
  fail "the clip was taken for another face: $(grep "another face" "$out/single.err")"
cut=$out/cut
rm -rf "$cut" && mkdir -p "$cut"
cp "$data/astronaut.png" "$cut/1.png" && cp "$data/astronaut.png" "$cut/2.png"
face=$data/faces/2008_001009.jpg
cp "$face" "$cut/3.jpg" && cp "$face" "$cut/4.jpg"
"$build/bin/kxmap" track "$cut" --csv "$out/cut.csv" --session "$out/cut.kxs" \
  2>"$out/cut.err"
grep -q "^another face: started again on frame 2; the session marks it as a new neutral" \
  "$out/cut.err" || fail "no new start on the second face: $(cat "$out/cut.err")"
# The session keeps the whole run: each face's neutral record (marked, so
# format version 2) and its two pictures, which replay to the run's rows
# unsmoothed: replay starts again on the marked record.
"$build/bin/kxmap" track "$cut" --csv "$out/cut-plain.csv" --smooth off 2>/dev/null
"$build/bin/kxmap" replay "$out/cut.kxs" --csv "$out/cut-replayed.csv"
[ "$(head -c 9 "$out/cut.kxs" | tail -c 1 | od -An -tu1 | tr -d ' ')" = 2 ] ||
  fail "the session of two faces is not format version 2"
"$build/bin/kxmap" info "$out/cut.kxs" | grep -q "^neutrals  2: entries 0, 3$" ||
  fail "the session's neutrals: $("$build/bin/kxmap" info "$out/cut.kxs" | grep neutrals)"
replayed=$(($(wc -l <"$out/cut-replayed.csv") - 1))
[ "$replayed" -eq 6 ] || fail "the session of two faces replays to $replayed rows, not 6"
# Rows 1, 2, 4, 5 of the replay (after each neutral's) are the run's 0 to 3.
cmp -s <(tail -n +2 "$out/cut-plain.csv" | cut -d, -f2-) \
  <(tail -n +2 "$out/cut-replayed.csv" | sed -n '2p;3p;5p;6p' | cut -d, -f2-) ||
  fail "the session of two faces does not replay to the rows of track --smooth off"
"$build/bin/kxmap" track "$cut" --csv "$out/cut.csv" --recalibrate never 2>"$out/cut.err"
grep -q "another face" "$out/cut.err" && fail "--recalibrate never started again"
if "$build/bin/kxmap" track "$cut" --recalibrate sometimes >/dev/null 2>&1; then
  fail "--recalibrate sometimes was taken"
fi
# The multi-shot video (footage.h): dlib's front end starts again at every
# cut where the face changes, and at no other frame (not at the cut to the
# same man in his place); with cuts turned off, at none.
multi=$out/multi.avi
"$build/bin/kx_make_footage" multishot "$data/movie.avi" "$data/astronaut.png" \
  "$data/faces/2008_001322.jpg" "$multi" >"$out/shots.txt" 2>/dev/null ||
  fail "kx_make_footage could not make the multi-shot video"
changes=$(awk '$1 != 0 && $3 == 1 { printf "%s%s", sep, $1; sep = ", " }' "$out/shots.txt")
"$build/bin/kxmap" track "$multi" --landmarks dlib --csv "$out/multi.csv" \
  2>"$out/multi.err"
grep -q "^another face: started again on frames $changes\$" "$out/multi.err" ||
  fail "the multi-shot video did not start again at $changes: $(grep "another face" "$out/multi.err")"
"$build/bin/kxmap" track "$multi" --landmarks dlib --cut-threshold 1 \
  --csv "$out/multi.csv" 2>"$out/multi.err"
grep -q "another face" "$out/multi.err" &&
  fail "--cut-threshold 1 started again: $(grep "another face" "$out/multi.err")"
if "$build/bin/kxmap" track "$multi" --cut-threshold 0 >/dev/null 2>&1; then
  fail "--cut-threshold 0 was taken"
fi
# Its session holds every start and replays to the run's rows unsmoothed:
# after the neutral records (which kxmap info lists) are taken out, each
# replayed row is the run's row of the same time, and every frame the run
# read a face on is there.
"$build/bin/kxmap" track "$multi" --landmarks dlib --smooth off \
  --csv "$out/multi-plain.csv" --session "$out/multi.kxs" 2>/dev/null
"$build/bin/kxmap" replay "$out/multi.kxs" --csv "$out/multi-replayed.csv"
"$build/bin/kxmap" info "$out/multi.kxs" >"$out/multi-info.txt"
python3 - "$out/multi-plain.csv" "$out/multi-replayed.csv" "$out/multi-info.txt" <<'CHECK' ||
import csv, re, sys
run, replayed, info = sys.argv[1:]
neutrals = re.search(r"^neutrals +(\d+): entries (.*)$", open(info).read(), re.M)
if not neutrals or int(neutrals.group(1)) < 2:
    sys.exit(f"the session marks no new start: {neutrals and neutrals.group(0)}")
marked = {int(i) for i in neutrals.group(2).split(", ")}
rows = list(csv.reader(open(run)))[1:]
by_time = {row[1]: row[2:] for row in rows}
frames = [row for i, row in enumerate(list(csv.reader(open(replayed)))[1:]) if i not in marked]
for row in frames:
    if by_time.get(row[1]) != row[2:]:
        sys.exit(f"the replayed row at t_us {row[1]} is not the run's")
found = sum(1 for row in rows if row[2] == "0")
if len(frames) != found:
    sys.exit(f"the session replays to {len(frames)} frames; the run read a face on {found}")
print(f"the multi-shot session: {len(marked)} neutrals, {len(frames)} frames as the run's rows")
CHECK
  fail "the multi-shot session does not replay to the rows of track --smooth off"
# Camera requests need a camera; without one they must still be checked
# and refused by name (the machine has no camera 99).
if "$build/bin/kxmap" track "$data/movie.avi" --size 640x480 >/dev/null 2>&1; then
  fail "--size without --camera was taken"
fi
set +e
"$build/bin/kxmap" track --camera 99 --size 640x480 --fps 30 >/dev/null 2>"$out/camera.err"
code=$?
set -e
[ "$code" -eq 1 ] && grep -q "/dev/video99: cannot open the camera" "$out/camera.err" ||
  fail "a missing camera gave exit $code: $(cat "$out/camera.err")"
echo "kxmap track: $rows frames, overlay $(wc -c <"$out/clip.mp4") bytes, session replays the same, one thread gives the same rows; $(tail -1 "$out/single.err")"

# 4. The clip to a VMC receiver on loopback, and the smoothing on it.
port=$(kx_free_udp_port)
trap kx_oscdump_end EXIT
kx_oscdump_start "$port" "$out/vmc.txt" "$out/vmc.err" || fail "no VMC receiver"
"$build/bin/kxmap" track "$data/movie.avi" --vmc "127.0.0.1:$port" --map arkit >"$out/vmc.out"
kx_oscdump_stop "$out/vmc.err" || fail "the VMC receiver failed"
[ -s "$out/vmc.out" ] && fail "track --vmc printed rows without --csv"
bundles=$(awk '$2 == "/VMC/Ext/OK" { n++ } END { print n + 0 }' "$out/vmc.txt")
[ "$bundles" -eq 68 ] || fail "oscdump got $bundles VMC bundles for the 68 frames"
grep -q '/VMC/Ext/Blend/Val sf "jawOpen"' "$out/vmc.txt" || fail "no jawOpen in the stream"
echo "kxmap track --vmc: $bundles bundles"
# A file is streamed at its own frame times, as replay streams a session;
# --fast as fast as it is tracked. The receiver, on loopback, takes the
# datagrams (one bundle a frame) until kxmap has ended and a second has
# passed, and prints how many came and over how long.
stream_spread() {
  python3 - "$build/bin/kxmap" "$data/movie.avi" "$@" <<'PY'
import socket, subprocess, sys, time
receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
receiver.bind(("127.0.0.1", 0))
receiver.settimeout(0.2)
command = [sys.argv[1], "track", sys.argv[2], "--vmc",
           f"127.0.0.1:{receiver.getsockname()[1]}", *sys.argv[3:]]
run = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
times, ended, deadline = [], None, time.monotonic() + 60
while time.monotonic() < deadline:
    try:
        receiver.recv(65536)
        times.append(time.monotonic())
    except socket.timeout:
        pass
    if ended is None and run.poll() is not None:
        ended = time.monotonic()
    if ended is not None and time.monotonic() > ended + 1:
        break
run.kill()
print(len(times), f"{times[-1] - times[0]:.3f}" if times else "0")
PY
}
# The clip's own length, first frame to last, from its rows.
clip_s=$(awk -F, 'NR == 2 { first = $2 } END { printf "%.3f", ($2 - first) / 1e6 }' "$out/clip.csv")
read -r count spread < <(stream_spread)
[ "$count" -eq 68 ] || fail "the paced stream sent $count bundles, not 68"
awk -v s="$spread" -v c="$clip_s" 'BEGIN { exit !(s >= 0.9 * c) }' ||
  fail "the clip of $clip_s s streamed in $spread s: not at its frames' times"
read -r count fast < <(stream_spread --fast)
[ "$count" -eq 68 ] || fail "the stream with --fast sent $count bundles, not 68"
awk -v s="$fast" -v c="$clip_s" 'BEGIN { exit !(s < 0.5 * c) }' ||
  fail "with --fast the clip of $clip_s s still took $fast s"
echo "kxmap track --vmc paced: 68 bundles over $spread s for a clip of $clip_s s; --fast: $fast s"
"$build/bin/kx_smoothing_study" "$out/clip.kxs" | tail -n 3
