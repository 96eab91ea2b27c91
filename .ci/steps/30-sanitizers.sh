#!/usr/bin/env bash
# The library and every test under AddressSanitizer + UndefinedBehaviorSanitizer
# (any finding aborts the test that made it), then the concurrent-mappers
# test under ThreadSanitizer. About 5 minutes on 2 cores, most of it the
# instrumented build.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
kx_need_packages cmake g++ make libgtest-dev libgmock-dev

cmake --workflow --preset asan-ubsan
cmake --workflow --preset tsan
