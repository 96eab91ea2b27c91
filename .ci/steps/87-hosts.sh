#!/usr/bin/env bash
# The C# binding and the Blender add-on, each with its real runtime:
#   1. Mono (mono-mcs, mono-runtime) and Debian's blender, installed if
#      missing, then the shared tools build (kx_tools_build), whose
#      configure finds them and whose kxmap and C# assemblies the tests use;
#      kxmap with liblo and nlohmann-json, whose VMC streams through each
#      name map the Blender add-on's keys are compared with (received by
#      liblo-tools' oscdump on loopback);
#   2. their CTest suites, labels csharp and blender; the csharp one has the
#      C# session reader in the session readers' differential test, on the
#      mutated sessions that the C++ and Python readers are compared on;
#   3. build-plugins.sh fills bindings/csharp/Plugins/x86_64 with the .so and
#      the MinGW-w64 DLL, and the C# tests run twice more on those: through
#      the dllmap to the .so.1, and without it, found by the platform name
#      alone as the engine finds its plugins. build-plugins.sh builds
#      those in trees of its own, as a user's run of it does: the library
#      alone, and cross-built for Windows.
# With the packages installed: 12 s on 2 cores once the tools step has
# built the shared tree, as in CI's order: the plugins' two library builds
# and the tests (under 10 s). Alone, the shared build adds 1.7 minutes;
# when Mono was just installed, the C# assemblies join the shared tree here.
# Installing the packages took 15 s for Mono (16 packages, 7 MiB) and 23 s
# for blender (170 packages, 160 MiB) on this project's machine; on a bare
# system the whole dependency closure is 447 packages, 373 MiB.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

kx_need_packages cmake g++ make libcli11-dev libgtest-dev libgmock-dev \
  g++-mingw-w64-x86-64 mono-mcs mono-runtime blender python3 python3-pytest \
  liblo-dev liblo-tools nlohmann-json3-dev
fail() { echo "87-hosts: $*" >&2; exit 1; }

kx_tools_build || fail "the shared tools build failed"
build=$KX_TOOLS_BUILD
# The Blender add-on's maps are compared with kxmap's VMC streams.
if grep -e "liblo" -e "nlohmann" -e "oscdump" "$build.log"; then
  fail "kxmap's streams or their receiver are missing"
fi

# Both suites must be there: a runtime that CMake did not find is a failure.
for label in csharp blender; do
  count=$(ctest --test-dir "$build" -N -L "^$label\$" | sed -n 's/^Total Tests: //p')
  [ "${count:-0}" -ge 1 ] || fail "no $label tests: $(grep -i "$label" "$build.log")"
done
listed=$(ctest --test-dir "$build" -N -R '^csharp_session_readers_agree$')
[[ $listed == *csharp_session_readers_agree* ]] ||
  fail "the C# session reader is not in the differential test: $(grep -i pytest "$build.log")"
ctest --test-dir "$build" -L '^(csharp|blender)$' --output-on-failure --no-tests=error

# The engine package's plugins, and the binding loading them.
plugins=bindings/csharp/Plugins/x86_64
bindings/csharp/build-plugins.sh --require-dll
for so in libkx_expression_mapper.so libkx_expression_mapper.so.1; do
  readelf -d "$plugins/$so" | grep -q 'SONAME.*\[libkx_expression_mapper.so.1\]' ||
    fail "$plugins/$so is not the library"
done
[ "$(head -c 2 "$plugins/kx_expression_mapper.dll")" = MZ ] ||
  fail "$plugins/kx_expression_mapper.dll is not a DLL"
assemblies="$build/bindings/csharp"
for lookup in dllmap name; do
  check="$build/plugin-check-$lookup"
  rm -rf "$check" && mkdir -p "$check"
  cp "$assemblies/Kx.ExpressionMapper.dll" "$assemblies/KxBindingTests.exe" "$check/"
  if [ "$lookup" = dllmap ]; then
    cp "$assemblies/Kx.ExpressionMapper.dll.config" "$plugins/libkx_expression_mapper.so.1" "$check/"
  else
    cp "$plugins/libkx_expression_mapper.so" "$check/"
  fi
  echo "C# tests on the plugin, found by the $lookup:"
  bash bindings/csharp/Tests/run_tests.sh mono "$check" "$build/bin/kxmap" "$check/work"
done
