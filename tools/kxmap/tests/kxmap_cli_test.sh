#!/usr/bin/env bash
# kxmap as a user runs it: exit codes, messages, and the files it leaves.
# Usage: kxmap_cli_test.sh KXMAP FIXTURES WORKDIR
set -uo pipefail
kxmap=$1
fixtures=$2
work=$3
. "$(dirname "${BASH_SOURCE[0]}")/shell_checks.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

absent() {
  local f
  for f in "$@"; do [ ! -e "$f" ] || fail "$f was left behind"; done
}

# Usage errors: 2. Help: 0.
expect 2 "$kxmap"
expect 2 "$kxmap" frobnicate
expect 2 "$kxmap" replay
expect 2 "$kxmap" replay s.kxs --csv a.csv --jsonl a.jsonl
expect 2 "$kxmap" encode "$fixtures/face14.csv" -o s.kxs --width 640 --height 480
expect 2 "$kxmap" encode "$fixtures/face14.csv" -o s.kxs --width 640 --height 480 --fov 1 --record-version 3
expect 0 "$kxmap" --help
has out.txt "demo"

# A field of view of pi or more (as the float it is kept in: 3.14159265
# rounds up to pi) is no camera's, and would make every pose infinite:
# refused wherever a tool takes one; just under pi is taken.
track=$(dirname "$kxmap")/kxmap-track
for fov in 3.4028235e38 1e999 inf 3.1415927 3.14159265 nan; do
  expect 2 "$kxmap" encode "$fixtures/face14.csv" -o wide.kxs --width 640 --height 480 --fov "$fov"
  has err.txt "--fov: '$fov'"
  absent wide.kxs
  if [ -x "$track" ]; then
    expect 2 "$kxmap" track "$fixtures/face14.csv" --fov "$fov" --csv wide.csv
    has err.txt "--fov: '$fov'"
    absent wide.csv
  fi
done
has err.txt "'nan' is not a number of radians"
expect 0 "$kxmap" encode "$fixtures/face14.csv" -o wide.kxs --width 640 --height 480 --fov 3.1415925
rm -f wide.kxs

# The encode -> info -> replay workflow.
expect 0 "$kxmap" encode "$fixtures/face14.csv" -o s.kxs --width 640 --height 480 --fov 0.7854
has err.txt "wrote 4 frames to s.kxs"
absent s.kxs.partial
expect 0 "$kxmap" info s.kxs
has out.txt "viewport  640 x 480 pixels, fov 0.7854 rad"
has out.txt "frames    4"
has out.txt "duration  0.100 s (t_us 0 to 100000)"
has out.txt "versions  v2: 4"
has out.txt "layouts   14 points: 4"
has out.txt "refused   none"
expect 0 "$kxmap" replay s.kxs --csv rows.csv
lines rows.csv 5
has rows.csv "frame,t_us,result,MTEyeClose,"
has rows.csv "1,33333,0,0.75,0.75,0.75,0,"
has err.txt "4 frames, none refused"
expect 0 "$kxmap" replay s.kxs
lines out.txt 5
cmp -s out.txt rows.csv || fail "replay to stdout differs from --csv"
expect 0 "$kxmap" replay s.kxs --jsonl rows.jsonl
lines rows.jsonl 4
has rows.jsonl '{"frame":1,"t_us":33333,"result":0,"weights":{"MTEyeClose":0.75,'

# Bad input: 1, the message says where and why, nothing is left behind.
sed '3s/^\([^,]*,[^,]*,[^,]*,[^,]*,[^,]*,\)[^,]*/\1oops/' "$fixtures/face14.csv" >bad.csv
expect 1 "$kxmap" encode bad.csv -o bad.kxs --width 640 --height 480 --fov 0.7854
has err.txt "kxmap encode: bad.csv: line 3, column 6 (x110): 'oops' is not a number"
absent bad.kxs bad.kxs.partial
expect 1 "$kxmap" encode missing.csv -o bad.kxs --width 640 --height 480 --fov 0.7854
has err.txt "kxmap encode: missing.csv: cannot open"
expect 1 "$kxmap" encode "$fixtures/face14.csv" -o no/such/dir.kxs --width 640 --height 480 --fov 0.7854
has err.txt "kxmap encode: no/such/dir.kxs: cannot create: No such file or directory"
head -c 100 s.kxs >cut.kxs
expect 1 "$kxmap" replay cut.kxs --csv cut.csv
has err.txt "kxmap replay: cut.kxs: byte 100: the file ends inside record 0 (60 of 96 bytes)"
absent cut.csv cut.csv.partial
expect 1 "$kxmap" info cut.kxs
has err.txt "kxmap info: cut.kxs: byte 100:"
printf 'not a session' >text.kxs
expect 1 "$kxmap" replay text.kxs
has err.txt "text.kxs: byte 0: not a session file"

# The demo: CSV when stdout is no terminal; its session replays the same.
expect 0 "$kxmap" demo
frames=$(($(wc -l <out.txt) - 1))
[ "$frames" -gt 120 ] || fail "demo printed $frames frames"
has out.txt "frame,t_us,result,MTEyeClose,"
has err.txt "$frames frames, none refused"
cp out.txt demo.csv
expect 0 "$kxmap" demo --save demo.kxs
expect 0 "$kxmap" replay demo.kxs --csv demo_replay.csv
cmp -s demo.csv demo_replay.csv || fail "the saved demo replays differently"
# Smoothing and the lost-face policy: replay rows are the library's own
# unless asked; the options' values are checked.
expect 0 "$kxmap" replay demo.kxs --smooth off --csv off.csv
cmp -s demo_replay.csv off.csv || fail "replay --smooth off changed the rows"
expect 0 "$kxmap" replay demo.kxs --smooth default --csv smooth.csv
cmp -s demo_replay.csv smooth.csv && fail "replay --smooth default left the rows as they were"
[ "$(wc -l <smooth.csv)" -eq "$(wc -l <demo_replay.csv)" ] || fail "smoothing changed the row count"
for bad in "--hold nan" "--hold -1" "--release inf" "--smooth-min-cutoff 0" "--smooth-beta x" "--smooth silky"; do
  # shellcheck disable=SC2086
  expect 2 "$kxmap" replay demo.kxs $bad
  has err.txt "${bad%% *}"
done

expect 0 "$kxmap" channels
lines out.txt 19
has out.txt "   16  MTMouthPullL      18"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all kxmap checks passed"
