#!/usr/bin/env bash
# The library and every test under AddressSanitizer + UndefinedBehaviorSanitizer
# (any finding aborts the test that made it), then the concurrent-mappers
# test under ThreadSanitizer. About 5 minutes on 2 cores, most of it the
# instrumented build.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
kx_need_packages cmake g++ make libgtest-dev libgmock-dev

# Trees of their own (build/asan-ubsan, build/tsan): instrumented code is
# no other step's build, and ThreadSanitizer cannot be combined with
# AddressSanitizer in one build.
cmake --workflow --preset asan-ubsan
cmake --workflow --preset tsan
