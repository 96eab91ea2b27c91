# Shared by .ci/run and its steps.

# Installs the Debian packages that are not installed yet; nothing if all are.
kx_need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if [ -z "${KX_APT_UPDATED:-}" ]; then
    $sudo apt-get update -qq
    export KX_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
}

# Parallel jobs of the builds: every core, or KX_JOBS on a shared machine.
kx_jobs() { echo "${KX_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# The one Release build that the tools, avatar, Python, hosts and tracker
# steps share, instead of each configuring and building kxmap in a tree of
# its own: the README's test command's tree (the default preset), which CI
# has built first, so that the steps build only what the packages they
# install bring in (kxmap's streams with liblo and nlohmann-json, installed
# here; the tracker where dlib and OpenCV are installed; the C# and Blender
# tests where their runtimes are), not the library, the toolkit and every
# test a second time. It holds every test and benchmark and the fuzz
# targets' replay programs (the Python step runs kx_session_verdicts).
# Configurations that really differ keep trees of their own, each step
# saying why.
KX_TOOLS_BUILD=build/default

# Brings $KX_TOOLS_BUILD up to date, from nothing when it is missing. The
# configure runs every time (under a second on a configured tree) so that
# it finds what a step installed since the last one: the tracker's AUTO and
# the hosts' runtimes are looked for at every configure. Then the whole tree
# is built, so that targets added later come along without a change here;
# on a tree that is built, that finds nothing to do but what the newly found
# packages brought in. The configure's output is in $KX_TOOLS_BUILD.log
# (its last run), the build's in $KX_TOOLS_BUILD.build.log; on failure the
# tail is printed and it returns 1.
kx_tools_build() {
  local build=$KX_TOOLS_BUILD start=$SECONDS
  kx_need_packages cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev \
    libcli11-dev liblo-dev liblo-tools nlohmann-json3-dev python3 || return 1
  mkdir -p "$(dirname "$build")"
  # The default preset's settings, each part asked for by name so that a
  # tree of another configuration cannot pass for this one. Debian's
  # interpreter builds the wheel: its pip, setuptools and wheel are the
  # packages the Python step installs.
  if ! cmake --preset default -DKX_BUILD_TESTS=ON \
    -DKX_BUILD_TOOLS=ON -DKX_BUILD_BENCHMARKS=ON -DKX_BUILD_FUZZERS=ON \
    -DKX_BUILD_TRACKER=AUTO -DKX_PYTHON=/usr/bin/python3 >"$build.log" 2>&1; then
    tail -n 30 "$build.log"
    echo "configuring $build failed; the whole log is in $build.log" >&2
    return 1
  fi
  if ! cmake --build "$build" -j "$(kx_jobs)" >"$build.build.log" 2>&1; then
    grep -E -m 20 '(error|Error)[: ]' "$build.build.log" ||
      echo "(no compiler error in the log; its tail:)"
    tail -n 30 "$build.build.log"
    echo "building $build failed; the whole log is in $build.build.log" >&2
    return 1
  fi
  echo "$build: configured and built in $((SECONDS - start)) s"
  # What the tree lacks depends on what the steps so far installed.
  sed -n -E 's/^-- (.*(not found|not built|left out).*)/  \1/p' "$build.log"
}

# A UDP port on loopback that nothing holds now.
kx_free_udp_port() {
  python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts liblo's oscdump on UDP port $1, its dump into file $2 and its
# messages into file $3, and waits (5 s at most) until it holds the port,
# that is until binding the port on loopback fails: what is sent before is
# lost. Sets KX_OSCDUMP_PID; on failure says why and returns 1.
kx_oscdump_start() {
  local port=$1 deadline=$((SECONDS + 5))
  oscdump -L "$port" >"$2" 2>"$3" &
  KX_OSCDUMP_PID=$!
  while [ "$SECONDS" -lt "$deadline" ]; do
    python3 -c 'import socket, sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(("127.0.0.1", int(sys.argv[1])))' \
      "$port" 2>/dev/null || return 0
    kill -0 "$KX_OSCDUMP_PID" 2>/dev/null ||
      { echo "oscdump ended at once: $(head -c 300 "$3")" >&2; return 1; }
    sleep 0.1
  done
  kill "$KX_OSCDUMP_PID"
  echo "oscdump did not listen on port $port within 5 s" >&2
  return 1
}

# Stops the oscdump that kx_oscdump_start started, after 0.3 s for the last
# datagrams; returns 1 when it had ended before being told to (its
# messages file is $1). A step that may fail while it runs ends it on
# exit too: trap kx_oscdump_end EXIT.
kx_oscdump_stop() {
  local status=0
  sleep 0.3
  kill "$KX_OSCDUMP_PID"
  wait "$KX_OSCDUMP_PID" || status=$?
  KX_OSCDUMP_PID=""
  [ "$status" -eq 143 ] && return 0
  echo "oscdump ended with $status: $(head -c 300 "$1")" >&2
  return 1
}

# Ends the oscdump that kx_oscdump_start started, if it still runs, and
# waits for it, so that nothing is left holding the port.
kx_oscdump_end() {
  [ -n "${KX_OSCDUMP_PID:-}" ] || return 0
  kill "$KX_OSCDUMP_PID" 2>/dev/null
  wait "$KX_OSCDUMP_PID" 2>/dev/null
  KX_OSCDUMP_PID=""
  return 0
}
