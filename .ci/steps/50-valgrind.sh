#!/usr/bin/env bash
# The unit tests once under valgrind memcheck, which ASan does not replace:
# it also reports reads of uninitialised memory. The C host's session and the
# library's fuzz targets' seeds and past findings run under it too. About 2
# minutes on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
kx_need_packages cmake g++ make libgtest-dev libgmock-dev valgrind

# A tree of its own: RelWithDebInfo, so that memcheck's reports name lines;
# the Release trees have no debug information and the sanitized ones cannot
# run under memcheck.
build=build/valgrind
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKX_BUILD_BENCHMARKS=OFF -DKX_BUILD_EXAMPLES=OFF -DKX_INSTALL=OFF
cmake --build "$build" -j "$(kx_jobs)" --target kx_unit_tests \
  kx_abi_host_posix kx_mapper_fuzzer kx_c_api_fuzzer kx_expression_mapper

memcheck() {
  valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --track-origins=yes -q "$@"
}
memcheck "$build/bin/kx_unit_tests" --gtest_brief=1
memcheck "$build/bin/kx_abi_host_posix" \
  "$(ls "$build"/lib/libkx_expression_mapper.so.*.*.* | head -1)"
for target in mapper c_api; do
  inputs=("fuzz/corpus/$target")
  [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
  memcheck "$build/bin/kx_${target}_fuzzer" "${inputs[@]}"
done
