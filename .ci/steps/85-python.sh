#!/usr/bin/env bash
# The Python package: builds the shared library and kxmap in their own
# directory, installs ./python into a virtual environment exactly as a user
# does (pip, no build isolation, no index: nothing is downloaded), then runs
# its tests with Debian's pytest against the installed copy. About a minute
# on 2 cores, nearly all of it the C++ build; budget 3 minutes.
set -euo pipefail
. .ci/lib.sh
kx_need_packages cmake g++ make libcli11-dev python3 python3-venv python3-pip \
  python3-setuptools python3-wheel python3-pytest

build=build/python
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF \
  -DKX_BUILD_EXAMPLES=OFF -DKX_BUILD_BENCHMARKS=OFF -DKX_BUILD_FUZZERS=OFF \
  -DKX_INSTALL=OFF
cmake --build "$build" -j "$(kx_jobs)" --target kx_expression_mapper kxmap

# Debian's interpreter, not whatever python3 comes first on PATH: its
# setuptools, wheel and pytest are the packages installed above. The
# environment sees them through --system-site-packages.
venv="$PWD/$build/venv"
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --root-user-action=ignore \
  --no-build-isolation --no-index ./python

export KX_MAPPER_LIBRARY="$PWD/$build/lib/libkx_expression_mapper.so"
export KXMAP="$PWD/$build/bin/kxmap"
# The tests must exercise the installed package, not the source folder.
(cd "$build" && "$venv/bin/python" - <<'PY'
import kxmapper, sys
assert "/venv/" in kxmapper.__file__, kxmapper.__file__
print("testing", kxmapper.__file__)
PY
)
"$venv/bin/python" -m pytest -p no:cacheprovider -q -rs python/tests
