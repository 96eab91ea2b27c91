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

# Configures a Release build of the library, the tools and their tests in
# $1 (no fuzzers, examples or tracker), logged to $1.log; further arguments
# are more cache entries. On failure prints the log's tail and returns 1.
kx_configure_tools_build() {
  local build=$1
  shift
  mkdir -p "$(dirname "$build")"
  if ! cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=ON \
    -DKX_BUILD_TOOLS=ON -DKX_BUILD_FUZZERS=OFF -DKX_BUILD_EXAMPLES=OFF \
    -DKX_BUILD_TRACKER=OFF "$@" >"$build.log" 2>&1; then
    tail -n 30 "$build.log"
    return 1
  fi
}
