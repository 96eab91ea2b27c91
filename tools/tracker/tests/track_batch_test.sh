#!/usr/bin/env bash
# kxmap track on several inputs at once (--jobs, --out-dir) against the
# same inputs tracked one by one: the same rows and sessions, file by file,
# with either front end (the face mesh's where its models are built);
# a broken input named, failing the run, while the others still finish;
# two inputs that would write the same names refused before anything runs.
# Usage: track_batch_test.sh KXMAP DATA WORKDIR (DATA from fetch_test_data.sh)
set -uo pipefail
checks=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../../kxmap/tests/shell_checks.sh
kxmap=$(realpath "$1")
data=$(realpath "$2")
work=$3
for need in "$data/movie.avi" "$data/astronaut.png" "$data/faces"; do
  [ -e "$need" ] || { echo "SKIP: $need is missing (run fetch_test_data.sh)"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work/in" && cd "$work" || exit 1

. "$checks"
# Nothing but the named files in the folder: no temporary file left behind.
only() {
  local dir=$1 want got; shift
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  got=$(ls -A "$dir" | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "$dir holds '$got', not '$want'"
}

# A video, a folder of pictures and a picture, and a file that is no video.
cp "$data/movie.avi" in/talk.avi
cp -r "$data/faces" in/faces
cp "$data/astronaut.png" in/astronaut.png
echo "not a video" >in/broken.avi

mkdir one
for input in talk.avi faces astronaut.png; do
  name=${input%.*}
  "$kxmap" track "in/$input" --csv "one/$name.csv" --session "one/$name.kxs" 2>/dev/null ||
    fail "kxmap track in/$input alone failed"
done

"$kxmap" track in/talk.avi in/faces in/astronaut.png --jobs 2 --out-dir batch \
  --out-types csv,kxs >out.txt 2>err.txt
code=$?
[ "$code" -eq 0 ] || fail "--jobs 2 gave exit $code: $(cat err.txt)"
only batch talk.csv talk.kxs faces.csv faces.kxs astronaut.csv astronaut.kxs
for name in talk faces astronaut; do
  cmp -s "one/$name.csv" "batch/$name.csv" || fail "$name.csv differs from the run alone"
  cmp -s "one/$name.kxs" "batch/$name.kxs" || fail "$name.kxs differs from the run alone"
done
[ "$(wc -l <batch/talk.csv)" -eq 69 ] || fail "talk.csv: $(wc -l <batch/talk.csv) lines, not 69"
[ -s out.txt ] && fail "a batch wrote to stdout: $(head -c 200 out.txt)"
# Each run's summary comes out whole, every line led by its input.
grep -q "^in/talk.avi: 68 frames, 68 with a face" err.txt || fail "no summary of talk.avi: $(cat err.txt)"
grep -q "^in/faces: " err.txt || fail "no summary of faces: $(cat err.txt)"
grep -q "^kxmap track: 3 inputs tracked, outputs in batch$" err.txt || fail "no closing line: $(cat err.txt)"

# A broken input fails the batch by name; the others still write theirs.
"$kxmap" track in/broken.avi in/talk.avi in/astronaut.png --jobs 3 --out-dir broken \
  >/dev/null 2>err.txt
code=$?
[ "$code" -eq 1 ] || fail "a broken input gave exit $code: $(cat err.txt)"
grep -q "^kxmap track: 1 of 3 inputs failed: in/broken.avi$" err.txt ||
  fail "the broken input is not named: $(cat err.txt)"
grep -q "^in/broken.avi: " err.txt || fail "the broken input's reason is missing: $(cat err.txt)"
only broken talk.csv astronaut.csv
cmp -s one/talk.csv broken/talk.csv || fail "talk.csv differs beside a broken input"

# Two inputs that would write the same names: refused, nothing made.
cp in/talk.avi in/faces.avi
for pair in "in/talk.avi in/talk.avi" "in/faces in/faces.avi"; do
  # shellcheck disable=SC2086
  "$kxmap" track $pair --out-dir clash 2>err.txt >/dev/null
  code=$?
  [ "$code" -eq 2 ] || fail "$pair gave exit $code, not 2"
  grep -q "would both write .*\.\* in clash" err.txt || fail "$pair: $(cat err.txt)"
  [ -e clash ] && fail "$pair: the clash made the folder"
done
# Several inputs need the folder; the single-file options name one file.
"$kxmap" track in/talk.avi in/astronaut.png --csv x.csv >/dev/null 2>&1 && fail "--csv with two inputs taken"
"$kxmap" track in/talk.avi --out-dir o --csv x.csv >/dev/null 2>&1 && fail "--out-dir with --csv taken"
"$kxmap" track in/talk.avi --out-dir o --out-types csv,jsonl >/dev/null 2>&1 && fail "two kinds of rows taken"
"$kxmap" track in/talk.avi --out-types csv >/dev/null 2>&1 && fail "--out-types without --out-dir taken"
"$kxmap" track in/talk.avi in/astronaut.png --out-dir o --vmc 127.0.0.1:9 >/dev/null 2>&1 &&
  fail "--vmc with two inputs taken"
[ -e o ] && fail "a refused command made the folder"

# The face mesh: each process loads its own networks, and parallel ones run
# OpenCV on one thread each; the rows are those of the runs alone.
mesh_models=$(dirname "$kxmap")/../share/kxmap/models
mesh_note="the face mesh's models are not built"
if [ -e "$mesh_models/face_landmark.onnx" ]; then
  mkdir mesh-one
  for input in talk.avi faces astronaut.png; do
    name=${input%.*}
    "$kxmap" track "in/$input" --landmarks mesh --csv "mesh-one/$name.csv" 2>/dev/null ||
      fail "kxmap track --landmarks mesh in/$input alone failed"
  done
  "$kxmap" track in/talk.avi in/faces in/astronaut.png --landmarks mesh --jobs 3 \
    --out-dir mesh-batch >/dev/null 2>err.txt || fail "--landmarks mesh --jobs 3: $(cat err.txt)"
  only mesh-batch talk.csv faces.csv astronaut.csv
  for name in talk faces astronaut; do
    cmp -s "mesh-one/$name.csv" "mesh-batch/$name.csv" ||
      fail "mesh: $name.csv differs from the run alone"
  done
  grep -q "^in/talk.avi: 68 frames, 68 with a face" err.txt || fail "mesh: no summary of talk.avi: $(cat err.txt)"
  cmp -s one/talk.csv mesh-one/talk.csv && fail "the face mesh's rows are dlib's"
  # Models that are not there are named; an unknown front end is refused.
  "$kxmap" track in/talk.avi --landmarks mesh --mesh-models nowhere >/dev/null 2>err.txt &&
    fail "--mesh-models nowhere taken"
  grep -q "nowhere/face_landmark.onnx: no face mesh model there" err.txt ||
    fail "the missing model is not named: $(cat err.txt)"
  mesh_note="the face mesh alike"
fi
"$kxmap" track in/talk.avi --landmarks faces >/dev/null 2>&1 && fail "--landmarks faces taken"

if [ "$failures" -eq 0 ]; then
  echo "PASS: kxmap track --jobs: 3 inputs as one by one, a broken one named, clashes refused; $mesh_note"
  exit 0
fi
echo "FAIL: kxmap track --jobs: $failures checks"
exit 1
