#!/usr/bin/env bash
# The README's live line for a video file, `tools/kxmap.sh track talk.mp4
# --vmc 127.0.0.1`, taken from README.md itself and run as it stands there
# but for the file (the tracker's test clip) and the port (a free one on
# loopback, where liblo's oscdump receives): one VMC bundle per frame of
# the clip must arrive, with the default map's names and the head's pose,
# and nothing on standard output.
# tools/kxmap.sh installs what it lacks itself (here it finds every package
# installed by the steps before) and builds build/kxmap, which the tools
# step made for the Quick start without the tracker or the streams, as a
# user who follows the README has it: the configure finds dlib, OpenCV and
# liblo now, and the tracker and the streams are built into it.
# Budget: about 1.5 minutes on 2 cores in CI's order, nearly all of it that
# build; alone, on a clean clone, a little over 2 (the whole of kxmap with
# the tracker, 128 s measured).
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
step=97-live-line
fail() { echo "FAIL $step: $*" >&2; exit 1; }

# liblo-tools: the receiver; python3: the README's line and a free port.
kx_need_packages liblo-tools python3
out=build/live-line
rm -rf "$out"
mkdir -p "$out"
data=$(sed -n 's/^KX_TRACKER_DATA_DIR:PATH=//p' "$KX_TOOLS_BUILD/CMakeCache.txt" 2>/dev/null)
data=${data:-$KX_TOOLS_BUILD/tracker-data}
bash tools/tracker/tests/fetch_test_data.sh "$data"

port=$(kx_free_udp_port)
# The README's file variant, its words one a line: the one inline command
# that runs tools/kxmap.sh track on talk.mp4, the file and the host:port
# the only words changed.
python3 - README.md "$data/movie.avi" "$port" >"$out/line" <<'PY' || fail "no live line for a file in README.md"
import re, shlex, sys
readme, clip, port = sys.argv[1:]
lines = [" ".join(m.split()) for m in
         re.findall(r"`(tools/kxmap\.sh track [^`]*)`", open(readme, encoding="utf-8").read())]
lines = [line for line in lines if "talk.mp4" in line.split()]
if len(lines) != 1:
    sys.exit(f"README.md has {len(lines)} inline tools/kxmap.sh track lines on talk.mp4: {lines}")
words = shlex.split(lines[0])
if words.count("talk.mp4") != 1 or "--vmc" not in words or words.index("--vmc") + 1 >= len(words):
    sys.exit(f"the line is not track talk.mp4 ... --vmc HOST: {lines[0]}")
host = words.index("--vmc") + 1
if words[host] != "127.0.0.1":
    sys.exit(f"the line streams to {words[host]}, not to this machine")
words[words.index("talk.mp4")] = clip
words[host] = f"127.0.0.1:{port}"
print(lines[0], file=sys.stderr)
print("\n".join(words))
PY
mapfile -t line <"$out/line"

trap kx_oscdump_end EXIT
kx_oscdump_start "$port" "$out/vmc.txt" "$out/vmc.err" || fail "no VMC receiver"
start=$SECONDS
# Bounded: a build from nothing takes about 2 minutes on 2 cores.
timeout 900 "${line[@]}" >"$out/stdout" 2>"$out/stderr" ||
  fail "the live line failed (exit $?): $(tail -n 20 "$out/stderr")"
kx_oscdump_stop "$out/vmc.err" || fail "the VMC receiver failed"
echo "the live line built and ran in $((SECONDS - start)) s"
[ -s "$out/stdout" ] && fail "the live line printed on standard output: $(head -c 300 "$out/stdout")"
bundles=$(awk '$2 == "/VMC/Ext/OK" { n++ } END { print n + 0 }' "$out/vmc.txt")
[ "$bundles" -eq 68 ] || fail "oscdump got $bundles VMC bundles for the 68 frames"
# vrm0, the default map, names the mouth's A, which the talking clip opens
# in more than a quarter of its frames (37 of the 68); the head is a bone.
opened=$(awk '$2 == "/VMC/Ext/Blend/Val" && $4 == "\"A\"" && $5 > 0.1 { n++ } END { print n + 0 }' "$out/vmc.txt")
[ "$opened" -ge 17 ] || fail "vrm0's A opened in $opened of the 68 frames"
grep -q '/VMC/Ext/Bone/Pos sfffffff "Head"' "$out/vmc.txt" || fail "no head pose in the stream"
echo "PASS $step: ${line[*]}: $bundles bundles"
