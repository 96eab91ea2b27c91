#!/usr/bin/env bash
# The Python package: takes the shared library, kxmap and kx_session_verdicts
# from the shared tools build (kx_tools_build), installs ./python into a
# virtual environment (in build/python) exactly as a user
# does (pip, no build isolation, no index: nothing is downloaded; pip checks
# that the declared build requirements are there), then runs its tests with
# Debian's pytest against the installed copy, the comparison of its session
# reader with the toolkit's (kx_session_verdicts) included. Then the wheel
# with the library inside: built by its one command, tagged for the
# platform, and installed into a second environment, where it loads its own
# copy of the library with no variable set. 15 s on 2 cores once the tools
# step has built the shared tree, as in CI's order; alone, the shared build
# adds 1.7 minutes. Budget 3 minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
kx_need_packages cmake g++ make libcli11-dev python3 python3-venv python3-pip \
  python3-setuptools python3-wheel python3-pytest

kx_tools_build || { echo "85-python: the shared tools build failed" >&2; exit 1; }
build=$KX_TOOLS_BUILD
# The environments and the tests' working folder; no build tree.
work=build/python
mkdir -p "$work"

# Debian's interpreter, not whatever python3 comes first on PATH: its
# setuptools, wheel and pytest are the packages installed above. The
# environment sees them through --system-site-packages. The wheel is built
# with it too (KX_PYTHON in kx_tools_build).
venv="$PWD/$work/venv"
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --root-user-action=ignore \
  --no-build-isolation --check-build-dependencies --no-index ./python

export KX_MAPPER_LIBRARY="$PWD/$build/lib/libkx_expression_mapper.so"
export KXMAP="$PWD/$build/bin/kxmap"
export KX_SESSION_VERDICTS="$PWD/$build/bin/kx_session_verdicts"
# The tests must exercise the installed package, not the source folder.
(cd "$work" && "$venv/bin/python" - <<'PY'
import kxmapper, sys
assert "/venv/" in kxmapper.__file__, kxmapper.__file__
print("testing", kxmapper.__file__)
PY
)
"$venv/bin/python" -m pytest -p no:cacheprovider -q -rs python/tests

# The wheel with the library inside, as the Python section of the README
# builds it.
unset KX_MAPPER_LIBRARY
rm -rf "$build/dist"
cmake --build "$build" --target kxmapper_wheel
wheel=$(ls "$build"/dist/kxmapper-*.whl)
platform=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_platform().replace("-", "_").replace(".", "_"))')
case "$(basename "$wheel")" in
  kxmapper-*-py3-none-"$platform".whl) echo "wheel: $(basename "$wheel")" ;;
  *) echo "85-python: $(basename "$wheel") is not tagged py3-none-$platform" >&2; exit 1 ;;
esac
wheel_venv="$PWD/$work/venv-wheel"
rm -rf "$wheel_venv"
/usr/bin/python3 -m venv "$wheel_venv"
"$wheel_venv/bin/python" -m pip install --quiet --root-user-action=ignore --no-index "$wheel"
(cd "$work" && env -u KX_MAPPER_LIBRARY LD_LIBRARY_PATH= "$wheel_venv/bin/python" - <<'PY'
import kxmapper
loaded = kxmapper.load_library()._name
assert loaded.startswith(kxmapper.__path__[0]), loaded
with kxmapper.Mapper() as mapper:
    assert mapper.channels[17].name == "MTMouthPullR"
print("the wheel loads", loaded)
PY
)
