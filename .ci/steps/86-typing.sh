#!/usr/bin/env bash
# The Python package's types: mypy --strict on python/kxmapper, as the
# CTest python.mypy_strict runs it (label python), with Debian's mypy. The
# test needs only a configured tree, so this step configures one of its own
# without building anything: a few seconds on 2 cores, budget 1 minute.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

kx_need_packages cmake g++ make libgtest-dev libgmock-dev mypy
fail() { echo "86-typing: $*" >&2; exit 1; }

build=build/ci-typing
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=ON \
  -DKX_BUILD_TOOLS=OFF -DKX_BUILD_BENCHMARKS=OFF -DKX_BUILD_FUZZERS=OFF \
  -DKX_BUILD_EXAMPLES=OFF -DKX_INSTALL=OFF >"$build.log" 2>&1 ||
  { tail -n 30 "$build.log"; fail "configuring $build failed"; }
ctest --test-dir "$build" -R '^python\.mypy_strict$' -L '^python$' \
  --output-on-failure --no-tests=error || fail "mypy --strict finds faults"
echo "86-typing: mypy --strict: no issues in python/kxmapper"
