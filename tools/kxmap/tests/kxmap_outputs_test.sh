#!/usr/bin/env bash
# What kxmap does to the outputs it is given, one kind of output at a time:
# a file appears whole or not at all, and nothing it does not own (a device,
# a FIFO, a link, its own input) is ever replaced.
# Usage: kxmap_outputs_test.sh KXMAP FIXTURES WORKDIR
set -uo pipefail
kxmap=$1
fixtures=$2
work=$3
. "$(dirname "${BASH_SOURCE[0]}")/shell_checks.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

skip() { echo "SKIP: $*"; }
# Nothing but the named files in the folder: no temporary file left behind.
only() {
  local want got
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  got=$(ls -A | grep -v -x -e out.txt -e err.txt | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "folder holds '$got', not '$want'"
}
as_root() { [ "$(id -u)" -eq 0 ]; }

"$kxmap" demo --save s.kxs 2>/dev/null || { echo "FAIL: kxmap demo --save"; exit 1; }
"$kxmap" replay s.kxs --csv rows.csv 2>/dev/null
rows=$(wc -l <rows.csv)  # the header and one row per frame
echo old >old.txt

# Each case starts in a folder of its own with the session in it.
case_dir() {
  cd "$work" && rm -rf "case" && mkdir "case" && cd "case" && cp ../s.kxs ../old.txt .
}

# A name that does not exist yet: created whole, with the umask's mode.
case_dir
(umask 027 && "$kxmap" replay s.kxs --csv new.csv 2>/dev/null) || fail "replay to a new file"
cmp -s new.csv ../rows.csv || fail "new file: rows differ"
[ "$(stat -c %a new.csv)" = 640 ] || fail "new file under umask 027 has mode $(stat -c %a new.csv)"
only s.kxs old.txt new.csv

# An existing file with mode 600: replaced whole, mode kept.
case_dir
cp old.txt private.csv && chmod 600 private.csv
expect 0 "$kxmap" replay s.kxs --csv private.csv
cmp -s private.csv ../rows.csv || fail "mode-600 file: rows differ"
[ "$(stat -c %a private.csv)" = 600 ] || fail "mode 600 became $(stat -c %a private.csv)"
only s.kxs old.txt private.csv

# A symlink to a file, and a dangling one: the file it names is written, the
# link stays a link.
case_dir
mkdir real && cp old.txt real/target.csv && ln -s real/target.csv link.csv
ln -s real/later.csv dangling.csv
expect 0 "$kxmap" replay s.kxs --csv link.csv
[ -L link.csv ] || fail "the symlink was replaced"
cmp -s real/target.csv ../rows.csv || fail "symlink: the file it names lacks the rows"
expect 0 "$kxmap" replay s.kxs --jsonl dangling.csv
[ -L dangling.csv ] || fail "the dangling symlink was replaced"
lines real/later.csv $((rows - 1))
only s.kxs old.txt link.csv dangling.csv real

# A file with a second hard link: both names keep sharing the new rows.
case_dir
cp old.txt a.csv && ln a.csv b.csv
expect 0 "$kxmap" replay s.kxs --csv a.csv
[ "$(stat -c %i a.csv)" = "$(stat -c %i b.csv)" ] || fail "the hard link was broken"
cmp -s b.csv ../rows.csv || fail "hard link: the other name lacks the rows"
only s.kxs old.txt a.csv b.csv

# A FIFO with a reader: the reader gets every row, the FIFO stays a FIFO.
case_dir
mkfifo pipe
timeout 20 cat pipe >got.csv &
reader=$!
expect 0 timeout 20 "$kxmap" replay s.kxs --csv pipe
wait "$reader"
[ -p pipe ] || fail "the FIFO was replaced"
cmp -s got.csv ../rows.csv || fail "the FIFO's reader got $(wc -l <got.csv) lines"
only s.kxs old.txt pipe got.csv

# The output is the input, by its own name, a link or another name: refused
# before anything is written.
case_dir
cp "$fixtures/face14.csv" in.csv && ln -s in.csv in-link.csv
for out in in.csv in-link.csv ./in.csv; do
  expect 2 "$kxmap" encode in.csv -o "$out" --width 640 --height 480 --fov 0.7854
  has err.txt "kxmap encode: $out: is the same file as an input"
done
cmp -s in.csv "$fixtures/face14.csv" || fail "encode overwrote its own input"
expect 2 "$kxmap" replay s.kxs --csv s.kxs
cmp -s s.kxs ../s.kxs || fail "replay overwrote its own input"
expect 2 "$kxmap" encode - -o in.csv --width 640 --height 480 --fov 0.7854 <in.csv
has err.txt "in.csv: is the same file as an input"
only s.kxs old.txt in.csv in-link.csv

# '-': standard input and standard output, end to end through a pipe.
case_dir
"$kxmap" encode - -o - --width 640 --height 480 --fov 0.7854 \
  <"$fixtures/face14.csv" 2>/dev/null | "$kxmap" replay - --csv - >piped.csv 2>/dev/null
lines piped.csv 5
"$kxmap" replay s.kxs --csv - 2>/dev/null >dash.csv
cmp -s dash.csv ../rows.csv || fail "--csv - differs from the file output"
expect 0 "$kxmap" demo --save -
cmp -s out.txt s.kxs || fail "demo --save - differs from the saved session"
expect 0 "$kxmap" info - <s.kxs
has out.txt "session   standard input"
has out.txt "frames    $((rows - 1))"

# A full disk. Written in place (a full device): every command fails with
# the system's reason. Written beside the target (a full file system): the
# target keeps its old content and no temporary file stays.
case_dir
if as_root && mknod full c 1 7 2>/dev/null; then
  expect 1 "$kxmap" replay s.kxs --csv full
  has err.txt "kxmap replay: full: cannot write: No space left on device"
  [ -c full ] || fail "the device was replaced"
  for args in "channels" "info s.kxs" "--help" "--version" "replay s.kxs"; do
    # shellcheck disable=SC2086
    "$kxmap" $args >full 2>err.txt
    code=$?
    [ "$code" -ne 0 ] || fail "kxmap $args exits 0 on a full device"
    has err.txt "standard output: cannot write: No space left on device"
  done
else
  skip "full device: needs root to make a device node"
fi
mkdir small
if as_root && mount -t tmpfs -o size=16k kx-test small 2>/dev/null; then
  echo old >small/rows.csv
  expect 1 "$kxmap" replay s.kxs --csv small/rows.csv
  has err.txt "kxmap replay: small/rows.csv: cannot write: No space left on device"
  [ "$(cat small/rows.csv)" = old ] || fail "a full file system lost the old file"
  [ "$(ls -A small)" = rows.csv ] || fail "a full file system kept: $(ls -A small)"
  umount small
  # A file of two names, on a file system with room for the complete
  # temporary file but not for a second copy: the reservation fails, both
  # names keep the old content.
  size=$(wc -c <../rows.csv)
  room=$(( (size * 3 / 2 / 4096 + 2) * 4096 ))
  mount -t tmpfs -o size=$room kx-test small
  echo old >small/h1.csv && ln small/h1.csv small/h2.csv
  expect 1 "$kxmap" replay s.kxs --csv small/h1.csv
  has err.txt "kxmap replay: small/h1.csv: cannot write: No space left on device"
  [ "$(cat small/h1.csv)" = old ] && [ "$(cat small/h2.csv)" = old ] ||
    fail "a full file system changed a file of two names: $(wc -c <small/h1.csv) bytes"
  [ "$(ls -A small | tr '\n' ' ')" = "h1.csv h2.csv " ] || fail "a full file system kept: $(ls -A small)"
  # With room for both, the same run rewrites it in place.
  umount small
  mount -t tmpfs -o size=$((room * 2)) kx-test small
  echo old >small/h1.csv && ln small/h1.csv small/h2.csv
  expect 0 "$kxmap" replay s.kxs --csv small/h1.csv
  cmp -s small/h2.csv ../rows.csv || fail "a file of two names lacks the rows"
  umount small
else
  # Without root, a file size limit fails the write the same way.
  echo old >small/rows.csv
  (ulimit -f 16 && trap '' XFSZ && "$kxmap" replay s.kxs --csv small/rows.csv) 2>err.txt &&
    fail "a file size limit did not fail the replay"
  has err.txt "small/rows.csv: cannot write: File too large"
  [ "$(cat small/rows.csv)" = old ] || fail "a failed write lost the old file"
  [ "$(ls -A small)" = rows.csv ] || fail "a failed write kept: $(ls -A small)"
  # A file of two names fails the same way, both names as they were.
  ln small/rows.csv small/alias.csv
  (ulimit -f 16 && trap '' XFSZ && "$kxmap" replay s.kxs --csv small/rows.csv) 2>err.txt &&
    fail "a file size limit did not fail the replay"
  [ "$(cat small/alias.csv)" = old ] || fail "a failed write changed the other name"
fi

# A character device: written in place, never replaced.
case_dir
if as_root && mknod null c 1 3 2>/dev/null; then
  expect 0 "$kxmap" replay s.kxs --csv null
  [ -c null ] || fail "the null device was replaced by a file"
  expect 0 "$kxmap" encode "$fixtures/face14.csv" -o null --width 640 --height 480 --fov 0.7854
  [ -c null ] || fail "encode replaced the null device"
  only s.kxs old.txt null
else
  skip "character device: needs root to make a device node"
fi

# Every signal whose default action ends the process, partway: the
# temporary file goes, the target stays as it was (every name of a file
# with two), and the process dies of the signal (128 + N). SIGPIPE is
# ignored: that run goes on until its input ends short, and fails on that.
# The session arrives through a FIFO held open, so the replay is still
# running when the signal comes. Job control on, so that a background job
# does not start with SIGINT ignored; no core file from SIGQUIT.
set -m
ulimit -c 0
for signal in INT TERM HUP QUIT XFSZ ALRM USR1 USR2 VTALRM PROF XCPU RTMIN PIPE TERM:linked; do
  linked=false
  [ "${signal#*:}" = linked ] && linked=true && signal=${signal%:*}
  case_dir
  mkfifo feed
  cp old.txt target.csv
  $linked && ln target.csv alias.csv
  "$kxmap" replay - --csv target.csv <feed 2>err.txt &
  replay=$!
  exec 3>feed
  head -c 3000 s.kxs >&3
  for _ in $(seq 100); do
    compgen -G ".target.csv.*" >/dev/null && break
    sleep 0.05
  done
  compgen -G ".target.csv.*" >/dev/null || fail "SIG$signal: no temporary file while replaying"
  kill -"$signal" "$replay"
  # Closed only now: a run that outlived the signal ends on the cut input.
  exec 3>&-
  wait "$replay"
  code=$?
  expected=$((128 + $(kill -l "$signal")))
  [ "$signal" = PIPE ] && expected=1
  [ "$code" -eq "$expected" ] || fail "SIG$signal: exit $code, not $expected"
  [ "$(cat target.csv)" = old ] || fail "SIG$signal: the target changed"
  if $linked; then
    [ "$(cat alias.csv)" = old ] || fail "SIG$signal: the target's other name changed"
    only s.kxs old.txt feed target.csv alias.csv
  else
    only s.kxs old.txt feed target.csv
  fi
done
set +m

# A file with two names, rewritten whole after the run: its space is
# reserved before the copy and the fatal signals wait until the copy is
# done. SIGTERM the moment the file starts to grow (the copy has begun)
# leaves the new content whole in both names, and the process ends of it.
case_dir
cut -d, -f2- "$fixtures/face14.csv" |
  awk 'NR == 1 { print; next } { rows[NR] = $0 } END { for (i = 0; i < 25000; ++i) for (r = 2; r <= NR; ++r) print rows[r] }' >long.csv
"$kxmap" encode long.csv -o long.kxs --width 640 --height 480 --fov 0.7854 2>/dev/null
"$kxmap" replay long.kxs --jsonl whole.jsonl 2>/dev/null
if command -v python3 >/dev/null; then
  cp old.txt big.jsonl && ln big.jsonl big-alias.jsonl
  # Started by the watcher, which sees the file grow without missing it.
  code=$(python3 - "$kxmap" <<'PY'
import os, signal, subprocess, sys, time
old = os.stat("big.jsonl").st_size
run = subprocess.Popen([sys.argv[1], "replay", "long.kxs", "--jsonl", "big.jsonl"],
                       stderr=subprocess.DEVNULL)
deadline = time.monotonic() + 60
while os.stat("big.jsonl").st_size == old and time.monotonic() < deadline:
    pass
run.send_signal(signal.SIGTERM)
code = run.wait()
print(128 - code if code < 0 else code)
PY
)
  [ "$code" -eq 143 ] || fail "SIGTERM during the copy: exit $code, not 143"
  cmp -s big.jsonl whole.jsonl || fail "SIGTERM during the copy left $(wc -c <big.jsonl) bytes, not the whole $(wc -c <whole.jsonl)"
  [ "$(stat -c %i big.jsonl)" = "$(stat -c %i big-alias.jsonl)" ] || fail "the copy split the names"
  only s.kxs old.txt long.csv long.kxs whole.jsonl big.jsonl big-alias.jsonl
else
  skip "SIGTERM during the copy: python3 is missing"
fi

# Standard output to a pipe whose reader has gone: the run fails (1),
# quietly, as a shell's own tools do. A FIFO named as the output whose
# reader has gone: the write error names it.
case_dir
"$kxmap" replay s.kxs --jsonl - 2>err.txt | head -c 1 >/dev/null
code=${PIPESTATUS[0]}
[ "$code" -eq 1 ] || fail "a closed standard output: exit $code, not 1"
[ -s err.txt ] && fail "a closed standard output: said $(head -c 300 err.txt)"
mkfifo pipe
head -c 1 pipe >/dev/null &
expect 1 "$kxmap" replay s.kxs --jsonl pipe
has err.txt "kxmap replay: pipe: cannot write: Broken pipe"
only s.kxs old.txt pipe

# A session cut short, replayed to standard output: every row before the
# fault, then the error. To a file: nothing.
case_dir
head -c 5000 s.kxs >cut.kxs
expect 1 "$kxmap" replay cut.kxs
lines out.txt 36
head -n 36 ../rows.csv | cmp -s - out.txt || fail "the rows before the fault differ"
has err.txt "cut.kxs: byte 5000: the file ends inside record 35"
expect 1 "$kxmap" replay cut.kxs --csv cut.csv
[ ! -e cut.csv ] || fail "a cut session left a file output"
only s.kxs old.txt cut.kxs

cd "$work" && rm -rf "case"
if [ "$failures" -ne 0 ]; then
  echo "$failures output checks failed"
  exit 1
fi
echo "all kxmap output checks passed"
