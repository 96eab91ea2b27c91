#!/usr/bin/env bash
# docs/tracker.md's Slurm job array, run as it stands there on a one-node
# cluster that this step starts and stops:
#   1. installs Slurm's controller, node daemon and clients and MUNGE,
#      brings the shared tools build (kx_tools_build) up to date with the
#      tracker and unpacks the tracker's test data;
#   2. takes the doc's three blocks under "Under a batch scheduler" (the
#      script track.sh, the sbatch line, the squeue line), so that the doc
#      cannot say one thing while this tests another;
#   3. in a network namespace of its own, whose only interface is loopback
#      (Slurm's daemons listen on every address, which there is 127.0.0.1
#      alone): starts munged with a key made for this run, slurmctld and
#      slurmd, all with their files in a folder of the build tree;
#   4. submits the array over four inputs (the clip, the portrait, the
#      folder of faces and one face) and waits with the doc's squeue line
#      until the tasks have ended: squeue must list the four COMPLETED,
#      each task leave its messages, and the outputs equal those of one
#      `kxmap track --jobs` run byte for byte; then a list of one input
#      that cannot be read: squeue must say FAILED and the task's messages
#      name the input;
#   5. cancels whatever is left and stops the three daemons on every exit,
#      failure or not.
# Budget: under half a minute on 2 cores once the tracker step has
# installed the libraries and built the shared tree: 10 s for the Slurm
# packages, 2 s to start the daemons, 2 s a task (one at a time on 2 cores,
# each started within a second of the last one's end); 17 s measured on 15
# cores, 25 s with the node given 2 CPUs. Alone, the shared build with the
# tracker adds about 4 minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
step=97-slurm
fail() { echo "FAIL $step: $*" >&2; exit 1; }

if [ "${1:-}" != --inside ]; then
  # iproute2: lo up in the namespace; python3: free ports. The packages'
  # own services (munge, slurmctld, slurmd from /etc) are none of this
  # step's: where the machine lets packages start services, they run as
  # the system's, with their own key, sockets and ports.
  kx_need_packages slurmctld slurmd slurm-client munge iproute2 util-linux python3 \
    libdlib-dev libdlib-data libopencv-dev
  kx_tools_build || fail "the shared tools build failed"
  grep -q "^-- kxmap track: built" "$KX_TOOLS_BUILD.log" ||
    fail "the shared build has no tracker: $(grep "kxmap track" "$KX_TOOLS_BUILD.log")"
  data=$(sed -n 's/^KX_TRACKER_DATA_DIR:PATH=//p' "$KX_TOOLS_BUILD/CMakeCache.txt")
  [ -n "$data" ] || fail "$KX_TOOLS_BUILD/CMakeCache.txt gives no KX_TRACKER_DATA_DIR"
  bash tools/tracker/tests/fetch_test_data.sh "$data"
  unshare --net true 2>/dev/null ||
    fail "no network namespace of its own (unshare --net needs CAP_SYS_ADMIN)"
  exec unshare --net -- bash "$0" --inside "$data"
fi
data=$2
# 127.0.0.2 beside 127.0.0.1: getaddrinfo's AI_ADDRCONFIG, with which the
# daemons look for the address to listen on, counts no 127.0.0.1 and finds
# nothing on a bare loopback.
ip link set lo up
ip addr add 127.0.0.2/8 dev lo

build=$(cd "$KX_TOOLS_BUILD" && pwd)
out=$build/slurm-out
rm -rf "$out"
mkdir -p "$out"

# The doc's blocks: the sh blocks between the heading and the next section,
# in their order.
blocks=$out/doc-blocks
mkdir -p "$blocks"
awk -v dir="$blocks" '
  /^### Under a batch scheduler$/ { in_section = 1; next }
  in_section && /^##/ { exit }
  in_section && /^```sh$/ { n++; file = dir "/" n; printf "" >file; next }
  in_section && file && /^```$/ { close(file); file = ""; next }
  file { print >file }
' docs/tracker.md
[ "$(ls "$blocks" | wc -l)" -eq 3 ] ||
  fail "docs/tracker.md's batch section has $(ls "$blocks" | wc -l) sh blocks, not the script, sbatch and squeue"
[ "$(head -n 1 "$blocks/1")" = "#!/bin/sh" ] || fail "the doc's first block is no script"
submit=$(cat "$blocks/2")
list_tasks=$(cat "$blocks/3")
[[ $submit == sbatch\ * && $submit != *$'\n'* ]] || fail "the doc's second block is not one sbatch line: $submit"
[[ $list_tasks == *--jobs=42\ * && $list_tasks != *$'\n'* ]] ||
  fail "the doc's third block is not one squeue line of job 42: $list_tasks"

# The cluster's folder: its configuration, MUNGE's key and socket, the
# daemons' state, logs and pid files. munged wants the socket's folder
# open to all (execute) and the key readable by its owner alone.
run=$(mktemp -d "$build/slurm-run.XXXXXX")
chmod 755 "$run"
munged_pid="" ctld_pid="" slurmd_pid="" passed=""
export SLURM_CONF=$run/slurm.conf

# The processes of the cluster (or those named $1 only) still in this
# step's namespace, by pid: everything in it was started here.
cluster_pids() {
  local ns pid name
  ns=$(readlink /proc/$$/ns/net)
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/ns/net" 2>/dev/null)" = "$ns" ] || continue
    name=$(cat "$pid/comm" 2>/dev/null)
    case $name in
      munged | slurmctld | slurmscriptd | slurmd | slurmstepd)
        [ -n "${1:-}" ] && [ "$name" != "$1" ] || echo "${pid#/proc/}" ;;
    esac
  done
}

# Every process that goes on running the step ends here: the tasks first,
# while the daemons still take their last messages (slurmstepd is no child
# of this shell and outlives its task by a moment; slurmd leaves tasks
# running when it stops), then the daemons, each by the process group it
# was started in (setsid), which holds its helpers too (slurmctld's
# slurmscriptd); what is left after 10 s is killed.
cleanup() {
  local status=$? pid deadline
  local -a left
  set +e
  if [ -n "$ctld_pid" ] && kill -0 "$ctld_pid" 2>/dev/null; then
    scancel --quiet --user="$(id -un)" 2>/dev/null
    deadline=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$deadline" ] &&
      { [ -n "$(squeue --noheader 2>/dev/null)" ] || [ -n "$(cluster_pids slurmstepd)" ]; }; do
      sleep 0.2
    done
  fi
  for pid in $slurmd_pid $ctld_pid $munged_pid; do
    kill -- "-$pid" 2>/dev/null
  done
  deadline=$((SECONDS + 10))
  while [ -n "$(cluster_pids)" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
  mapfile -t left < <(cluster_pids)
  if [ ${#left[@]} -ne 0 ]; then
    echo "FAIL $step: still running 10 s after being stopped: ${left[*]}" >&2
    kill -9 "${left[@]}" 2>/dev/null
    status=1
  fi
  for pid in $slurmd_pid $ctld_pid $munged_pid; do
    wait "$pid" 2>/dev/null
  done
  if [ "$status" -eq 0 ]; then
    rm -rf "$run"
    [ -z "$passed" ] || echo "PASS $step: $passed; the cluster stopped"
  else
    echo "$step: the cluster's logs are in $run" >&2
  fi
  exit "$status"
}
trap cleanup EXIT

mungekey --create --keyfile="$run/munge.key"
setsid munged --foreground --socket="$run/munge.socket" --key-file="$run/munge.key" \
  --log-file="$run/munged.log" --pid-file="$run/munged.pid" \
  --seed-file="$run/munged.seed" --origin=127.0.0.1 >"$run/munged.out" 2>&1 &
munged_pid=$!

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# The node as slurmd finds it (CPUs, memory), under the name localhost.
node=$(slurmd -C | sed -n 's/^NodeName=[^ ]* //p')
[ -n "$node" ] || fail "slurmd -C describes no node"
mkdir -p "$run/state" "$run/spool"
# The daemons as root (SlurmUser, SlurmdUser, and munged too): CI runs as
# root in a container; slurmd has to be root anyway to start tasks as the
# user who submitted them, and a controller and munged as root keep their
# state, logs, key and socket in the build tree owned as the rest of it,
# rather than handing a folder of it to the packages' slurm and munge users.
# No cgroups in a container and no accounting database: processes are
# tracked through /proc, nothing is accounted (so no sacct, hence squeue).
cat >"$SLURM_CONF" <<EOF
ClusterName=kxci
SlurmctldHost=localhost
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$run/munge.socket
CredType=cred/munge
StateSaveLocation=$run/state
SlurmdSpoolDir=$run/spool
SlurmctldPidFile=$run/slurmctld.pid
SlurmdPidFile=$run/slurmd.pid
SlurmctldLogFile=$run/slurmctld.log
SlurmdLogFile=$run/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
NodeName=localhost NodeAddr=127.0.0.1 $node State=UNKNOWN
PartitionName=ci Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF

# munged first: the daemons authenticate to each other through it.
deadline=$((SECONDS + 10))
until [ -S "$run/munge.socket" ]; do
  kill -0 "$munged_pid" 2>/dev/null || fail "munged ended: $(tail -n 5 "$run/munged.out")"
  [ "$SECONDS" -lt "$deadline" ] || fail "munged made no socket within 10 s"
  sleep 0.1
done
setsid slurmctld -D >"$run/slurmctld.out" 2>&1 &
ctld_pid=$!
setsid slurmd -D -N localhost >"$run/slurmd.out" 2>&1 &
slurmd_pid=$!
deadline=$((SECONDS + 30))
until [ "$(sinfo --noheader --nodes=localhost --format=%T 2>/dev/null)" = idle ]; do
  kill -0 "$ctld_pid" 2>/dev/null || fail "slurmctld ended: $(tail -n 5 "$run/slurmctld.log")"
  kill -0 "$slurmd_pid" 2>/dev/null || fail "slurmd ended: $(tail -n 5 "$run/slurmd.log")"
  [ "$SECONDS" -lt "$deadline" ] ||
    fail "the node is not idle within 30 s: $(sinfo --noheader --format='%T %E' 2>&1)"
  sleep 0.2
done
echo "one-node cluster up in $SECONDS s: $(sinfo --noheader --format='%c CPUs, %m MB')"

# Runs the doc's sbatch line in folder $1 (its list and track.sh there),
# then the doc's squeue line for the job it submitted every half second
# (for 300 s at most) until every task it lists is in a state it ends in,
# none waiting or running; that listing is left in $1/squeue.out, every other
# one it went through in $1/squeue.log. Prints the job's number.
submit_array() {
  local dir=$1 job listing
  cp "$blocks/1" "$dir/track.sh"
  # sbatch passes this PATH on to the tasks: the shared build's kxmap.
  (cd "$dir" && PATH="$build/bin:$PATH" sh -c "$submit") >"$dir/sbatch.out" 2>&1 ||
    fail "sbatch failed: $(cat "$dir/sbatch.out")"
  job=$(sed -n 's/^Submitted batch job \([0-9][0-9]*\)$/\1/p' "$dir/sbatch.out")
  [ -n "$job" ] || fail "sbatch submitted no job: $(cat "$dir/sbatch.out")"
  local deadline=$((SECONDS + 300))
  while :; do
    listing=$(cd "$dir" && sh -c "${list_tasks//42/$job}" 2>&1) ||
      fail "the doc's squeue line failed: $listing"
    echo "$listing" >>"$dir/squeue.log"
    awk '
      $1 ~ /^[0-9]+$/ && $2 ~ /^(COMPLETED|FAILED|CANCELLED|TIMEOUT|OUT_OF_MEMORY|NODE_FAIL)$/ { ended++ }
      END { exit !(NR > 0 && ended == NR) }' <<<"$listing" && break
    [ "$SECONDS" -lt "$deadline" ] || fail "the tasks did not end within 300 s: $listing"
    sleep 0.5
  done
  echo "$listing" >"$dir/squeue.out"
  echo "$job"
}

# Four inputs: a video, a picture, a folder of pictures and a picture in
# it, each named apart as the doc asks.
array=$out/array
mkdir -p "$array"
inputs=("$data/movie.avi" "$data/astronaut.png" "$data/faces" "$data/faces/2008_001009.jpg")
printf '%s\n' "${inputs[@]}" >"$array/recordings.txt"
start=$SECONDS
job=$(submit_array "$array")
echo "array job $job: 4 tasks in $((SECONDS - start)) s"
[ "$(sort -n "$array/squeue.out")" = "$(printf '%s COMPLETED\n' 1 2 3 4)" ] ||
  fail "squeue lists the tasks as: $(cat "$array/squeue.out")"
for task in 1 2 3 4; do
  # A run says what it tracked on its last line.
  grep -q "frames" "$array/slurm-${job}_$task.out" ||
    fail "task $task left no messages of kxmap track: $(cat "$array/slurm-${job}_$task.out" 2>&1)"
done

"$build/bin/kxmap" track "${inputs[@]}" --jobs "$(kx_jobs)" --out-dir "$out/jobs" \
  --out-types csv,kxs 2>"$out/jobs.err" || fail "the --jobs run failed: $(cat "$out/jobs.err")"
expected="2008_001009.csv 2008_001009.kxs astronaut.csv astronaut.kxs faces.csv faces.kxs movie.csv movie.kxs"
[ "$(ls "$out/jobs" | tr '\n' ' ')" = "$expected " ] ||
  fail "the --jobs run wrote $(ls "$out/jobs" | tr '\n' ' ')"
diff -r "$out/jobs" "$array/anim" >"$out/diff.txt" 2>&1 ||
  fail "the array's outputs differ from the --jobs run's: $(cat "$out/diff.txt")"
echo "the array's 8 outputs equal the --jobs run's byte for byte"

# A task that fails: its input is no picture or video.
broken=$out/broken
mkdir -p "$broken"
echo "not a video" >"$broken/notes.mp4"
echo "$broken/notes.mp4" >"$broken/recordings.txt"
job=$(submit_array "$broken")
[ "$(cat "$broken/squeue.out")" = "1 FAILED" ] ||
  fail "squeue lists the failed task as: $(cat "$broken/squeue.out")"
grep -q "notes.mp4" "$broken/slurm-${job}_1.out" ||
  fail "the failed task's messages do not name its input: $(cat "$broken/slurm-${job}_1.out")"
[ -z "$(ls -A "$broken/anim" 2>/dev/null)" ] || fail "the failed task left outputs: $(ls -A "$broken/anim")"
# The verdict comes once the cluster is stopped, which may still fail.
passed="the doc's array over 4 inputs equals a --jobs run; a failed task is reported"
