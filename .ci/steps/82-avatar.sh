#!/usr/bin/env bash
# What kxmap sends to an avatar, with the libraries it needs installed:
#   1. the shared tools build (kx_tools_build), whose kxmap, tools' unit
#      tests and smoothing study have liblo and nlohmann-json (the default
#      workflow may have run without them), and the unit tests, among them
#      the smoothing figures;
#   2. the tests labelled avatar: the VMC and OSC streams against liblo's
#      oscdump on loopback (the demo's 570 bundles at its own pace) and
#      docs/maps.md against the built-in maps;
#   3. the chart script, into a scratch file: it still draws the chart.
# Budget: about 2.5 minutes on 2 cores. 20 s once the tools step has built
# the shared tree, as in CI's order, nearly all of it the stream test (the
# demo's 9.5 s at its pace); alone, the shared build adds 1.7 minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

kx_need_packages cmake g++ make libgtest-dev libgmock-dev libcli11-dev \
  liblo-dev liblo-tools nlohmann-json3-dev python3 gnuplot-nox
fail() { echo "82-avatar: $*" >&2; exit 1; }

kx_tools_build || fail "the shared tools build failed"
build=$KX_TOOLS_BUILD
# The log is that of the configure just run, with the packages as they are.
if grep -e "liblo" -e "nlohmann" -e "stream test" "$build.log"; then
  fail "a library of the streams is missing"
fi
"$build/bin/kx_toolkit_tests"
"$build/bin/kx_pipeline_tests"
"$build/bin/kx_study_tests"

ctest --test-dir "$build" -L avatar --output-on-failure --no-tests=error

chart=$(mktemp --suffix=.png)
trap 'rm -f "$chart"' EXIT
tools/smoothing_plot.sh "$build/bin/kx_smoothing_study" "$chart"
python3 -c 'import sys; sys.exit(open(sys.argv[1], "rb").read(8) != b"\x89PNG\r\n\x1a\n")' "$chart" ||
  fail "the chart script drew no PNG"
