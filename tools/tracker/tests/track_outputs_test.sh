#!/usr/bin/env bash
# What kxmap track does to its outputs and inputs when a user gets them
# wrong or the run is cut off:
#   - two outputs naming one file (the same name, a link, a hard link, '-'
#     twice, an input folder's picture) refused before the run, exit 2,
#     every file as it was;
#   - a folder with an unreadable picture tracked on, the picture named;
#     a picture over the size limit refused before it is decoded; a video
#     cut short said to be; '-' and a bad --out-dir named plainly;
#   - every fatal signal of a table, mid-run, leaves no temporary file;
#     standard output closed early fails the run quietly;
#   - a run killed with SIGKILL leaves its session's entries up to the
#     last checkpoint beside the target, which `kxmap repair` makes into
#     the session a run of that many frames writes, byte for byte.
# The long video is made at run time from the test clip (kx_make_footage).
# Usage: track_outputs_test.sh KXMAP DATA WORKDIR MAKE_FOOTAGE
set -uo pipefail
checks=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../../kxmap/tests/shell_checks.sh
kxmap=$(realpath "$1")
data=$(realpath "$2")
work=$3
footage=$(realpath "$4")
for need in "$data/movie.avi" "$data/astronaut.png" "$data/faces"; do
  [ -e "$need" ] || { echo "SKIP: $need is missing (run fetch_test_data.sh)"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
work=$PWD
. "$checks"
# The scratch file of the overlay's encoder goes here, where it is looked
# for after each run.
mkdir tmp && export TMPDIR=$work/tmp

# Every name in the folder with its checksum (but the checks' own out.txt
# and err.txt): what a refused run must leave as it was.
listing() { find . \( -path ./tmp -o -name out.txt -o -name err.txt \) -prune -o -print0 | sort -z | xargs -0 -I{} sh -c \
  'if [ -L "{}" ]; then echo "{} -> $(readlink "{}")"; elif [ -f "{}" ]; then echo "{} $(md5sum <"{}")"; else echo "{}"; fi'; }
no_temporaries() {  # no_temporaries WHAT
  local left
  left=$(find . -name '.*.??????' -o -name '.kx-scratch-*' | tr '\n' ' ')
  [ -z "$left" ] || fail "$1 left $left"
}

"$footage" loop "$data/movie.avi" long.avi 30 || { echo "FAIL: cannot make the long video"; exit 1; }

# 1. Two outputs of one run in one file.
mkdir case && cd case || exit 1
mkdir imgs && cp "$data/faces/2008_001009.jpg" imgs/a.jpg && cp "$data/faces/2008_002470.jpg" imgs/b.jpg
echo old >x && ln -s x xl && echo old >h1 && ln h1 h2 && ln -s later dangling
while IFS='|' read -r what input args says; do
  before=$(listing)
  # shellcheck disable=SC2086
  expect 2 "$kxmap" track "$input" $args
  has err.txt "$says"
  [ "$(listing)" = "$before" ] || fail "$what: the files changed"
  no_temporaries "$what"
done <<CASES
a new name twice|$data/movie.avi|--csv new --session new|--session new: is the same file as --csv new
a file twice|$data/movie.avi|--csv x --session x|--session x: is the same file as --csv x
the overlay and the rows|$data/movie.avi|--overlay y.mp4 --csv y.mp4|--overlay y.mp4: is the same file as --csv y.mp4
a link to the file|$data/movie.avi|--session xl --csv x|--session xl: is the same file as --csv x
a hard link|$data/movie.avi|--session h2 --overlay h1.png --csv h1|--session h2: is the same file as --csv h1
a dangling link and its target|$data/movie.avi|--session dangling --csv later|--session dangling: is the same file as --csv later
standard output twice|$data/movie.avi|--session - --csv -|--session -: is the same file as --csv -
the session and the default rows|$data/movie.avi|--session -|the rows on standard output (given neither --csv nor --jsonl)
a picture of the input folder|imgs|--csv imgs/b.jpg|imgs/b.jpg: is the same file as an input
the overlay on the input folder|imgs|--overlay imgs/a.jpg|imgs/a.jpg: is the same file as an input
CASES
cd "$work" || exit 1

# 2. Inputs that are wrong: a picture that cannot be read, one too large,
# a video cut short, standard input, an --out-dir that is no folder.
mkdir pics && cp "$data"/faces/*.jpg pics/ && echo "not a picture" >pics/2008_000000.png
frames=$(ls pics | wc -l)
expect 0 "$kxmap" track pics --csv pics.csv
[ "$(grep -c "warning: pics/2008_000000.png: cannot read the image" err.txt)" -eq 1 ] ||
  fail "the unreadable picture is not named once: $(cat err.txt)"
has err.txt "1 of $frames pictures skipped: they could not be read"
lines pics.csv $((frames + 1))
[ "$(awk -F, 'NR == 2 { print $3 }' pics.csv)" = -1 ] || fail "the unreadable picture's row is not a frame without a face"
mkdir junk && echo a >junk/a.png && echo b >junk/b.jpg
expect 1 "$kxmap" track junk --csv junk.csv
has err.txt "junk: none of its 2 pictures can be read"
[ -e junk.csv ] && fail "a folder of no readable picture wrote its rows"
"$footage" blank huge.png 20000 20000 || fail "cannot make the huge picture"
expect 1 "$kxmap" track huge.png
has err.txt "huge.png: 20000 x 20000 pixels is over the limit of 67108864 (8192 x 8192) pixels (--max-pixels raises it)"
expect 1 "$kxmap" track "$data/astronaut.png" --max-pixels 1000
has err.txt "pixels is over the limit of 1000 pixels"
head -c $(($(wc -c <"$data/movie.avi") / 2)) "$data/movie.avi" >cut.avi
expect 0 "$kxmap" track cut.avi --csv cut.csv
read_frames=$(($(wc -l <cut.csv) - 1))
has err.txt "warning: cut.avi: the file ended early, after $read_frames of the 68 frames it announces"
has err.txt "the file ended early: $read_frames of the 68 frames it announces"
expect 2 "$kxmap" track -
has err.txt "'-': standard input is not a video source"
echo file >outfile && ln -s no/such/folder outlink
expect 1 "$kxmap" track "$data/movie.avi" --out-dir outfile
has err.txt "outfile: --out-dir is a file, not a folder"
expect 1 "$kxmap" track "$data/movie.avi" --out-dir outlink
has err.txt "outlink: --out-dir is a link to no/such/folder, which does not exist"
grep -q "filesystem error" err.txt && fail "--out-dir: the file system's own words: $(cat err.txt)"
[ "$(cat outfile)" = file ] && [ -L outlink ] || fail "--out-dir replaced what stood in its way"
no_temporaries "the wrong inputs"

# 3. Every fatal signal mid-run: the session, the overlay (and its
# encoder's scratch file) and the rows all being written; none stays. Job
# control on, so that a background job does not start with SIGINT ignored.
set -m
ulimit -c 0
for signal in INT TERM HUP QUIT XFSZ ALRM USR1; do
  rm -rf sig && mkdir sig && cd sig || exit 1
  "$kxmap" track ../long.avi --session s.kxs --overlay s.mp4 --csv r.csv --recalibrate never 2>err.txt &
  run=$!
  # Until the session has had its first checkpoint: frames are tracked.
  for _ in $(seq 300); do
    pending=$(compgen -G ".s.kxs.*")
    [ -n "$pending" ] && [ -s "$pending" ] && break
    sleep 0.05
  done
  [ -n "$pending" ] && [ -s "$pending" ] || fail "SIG$signal: the session was not being written"
  compgen -G "$TMPDIR/.kx-scratch-*" >/dev/null || fail "SIG$signal: no overlay scratch file"
  kill -"$signal" "$run"
  wait "$run"
  code=$?
  expected=$((128 + $(kill -l "$signal")))
  [ "$code" -eq "$expected" ] || fail "SIG$signal: exit $code, not $expected"
  [ -z "$(ls -A)" ] || [ "$(ls -A)" = err.txt ] || fail "SIG$signal: left $(ls -A | tr '\n' ' ')"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "SIG$signal: left $(ls -A "$TMPDIR")"
  cd "$work" || exit 1
done
set +m
# The rows to a reader that has gone: the run fails (1) without a word.
rm -rf sig && mkdir sig && cd sig || exit 1
"$kxmap" track ../long.avi --session s.kxs --overlay s.mp4 2>err.txt | head -n 1 >/dev/null
code=${PIPESTATUS[0]}
[ "$code" -eq 1 ] || fail "a closed standard output: exit $code, not 1"
grep -q "standard output" err.txt && fail "a closed standard output was reported: $(cat err.txt)"
[ "$(ls -A)" = err.txt ] || fail "a closed standard output left $(ls -A | tr '\n' ' ')"
[ -z "$(ls -A "$TMPDIR")" ] || fail "a closed standard output left $(ls -A "$TMPDIR")"
cd "$work" || exit 1

# 4. SIGKILL a few seconds into a long run: the temporary session beside
# the target grew as the run went and holds its entries up to the last
# checkpoint; info calls it cut off, repair makes it whole, and the repaired
# session is byte for byte what a run of that many frames writes.
rm -rf kill && mkdir kill && cd kill || exit 1
"$kxmap" track ../long.avi --session s.kxs --csv r.csv --smooth off --recalibrate never 2>err.txt &
run=$!
sizes=""
for _ in $(seq 600); do
  pending=$(compgen -G ".s.kxs.*")
  if [ -n "$pending" ] && [ -s "$pending" ]; then
    size=$(stat -c %s "$pending")
    case " $sizes " in *" $size "*) ;; *) sizes="$sizes $size" ;; esac
    [ "$(wc -w <<<"$sizes")" -ge 5 ] && break
  fi
  sleep 0.1
done
kill -KILL "$run"
wait "$run" 2>/dev/null
[ "$(wc -w <<<"$sizes")" -ge 5 ] || fail "the session did not grow as the run went:$sizes"
pending=$(compgen -G ".s.kxs.*")
[ -n "$pending" ] && [ ! -e s.kxs ] || fail "after SIGKILL: $(ls -A | tr '\n' ' ')"
size=$(stat -c %s "$pending")
expect 1 "$kxmap" info "$pending"
has err.txt "byte $size: the file ends"
has err.txt "cut off there: \`kxmap repair"
expect 0 "$kxmap" repair "$pending" -o fixed.kxs
has err.txt "as a complete session"
expect 0 "$kxmap" info fixed.kxs
entries=$(awk '$1 == "frames" { print $2 }' out.txt)
[ "${entries:-0}" -ge 10 ] || fail "the repaired session holds ${entries:-no} entries"
# Handed on at checkpoints, between entries, not only when the 64 KiB
# buffer fills: the sizes seen fall on entry boundaries (every entry of the
# clip is as long as the first).
entry=$(( ($(stat -c %s fixed.kxs) - 28 - 16) / entries ))
boundaries=0
for seen in $sizes; do
  [ $(( (seen - 28) % entry )) -eq 0 ] && boundaries=$((boundaries + 1))
done
[ "$boundaries" -ge 3 ] || fail "the session grew by its buffer, not at checkpoints:$sizes (entries of $entry bytes)"
# The neutral and one entry per frame (every frame of the clip shows him).
expect 0 "$kxmap" track ../long.avi --session whole.kxs --csv whole.csv --smooth off \
  --recalibrate never --max-frames $((entries - 1))
cmp -s fixed.kxs whole.kxs || fail "the repaired session differs from a run of its $((entries - 1)) frames"
cd "$work" || exit 1

if [ "$failures" -eq 0 ]; then
  echo "PASS: kxmap track: output pairs refused, wrong inputs named, every fatal signal cleaned up, a killed session repaired"
  exit 0
fi
echo "FAIL: kxmap track outputs: $failures checks"
exit 1
