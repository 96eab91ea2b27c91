#!/usr/bin/env bash
# A host project that takes the library in with add_subdirectory installs
# its host with `cmake --install`: the shared library comes along (component
# Runtime, its versioned names only), nothing else of the library does (no
# header, CMake package, pkg-config file or documentation), and the
# installed host runs with the installed library.
# Usage: subproject_install_test.sh CMAKE BUILD_DIR PREFIX
set -euo pipefail
cmake=$1 build=$2 prefix=$3
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$prefix" "$prefix.runtime"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
listed=$(cd "$prefix" && find . \( -type f -o -type l \) | sort | tr '\n' ' ')
expected="./bin/kx_consumer ./lib/libkx_expression_mapper.so.1 ./lib/libkx_expression_mapper.so.1.0.0 "
[ "$listed" = "$expected" ] || fail "installed: $listed, not $expected"
LD_LIBRARY_PATH="$prefix/lib" "$prefix/bin/kx_consumer" >/dev/null ||
  fail "the installed host does not run with the installed library"
# The library alone, as a host's packaging takes it.
"$cmake" --install "$build" --prefix "$prefix.runtime" --component Runtime >/dev/null
listed=$(cd "$prefix.runtime" && find . \( -type f -o -type l \) | sort | tr '\n' ' ')
expected="./lib/libkx_expression_mapper.so.1 ./lib/libkx_expression_mapper.so.1.0.0 "
[ "$listed" = "$expected" ] || fail "component Runtime: $listed, not $expected"
rm -rf "$prefix" "$prefix.runtime"
echo "PASS subproject install"
