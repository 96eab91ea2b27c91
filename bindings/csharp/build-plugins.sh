#!/usr/bin/env bash
# Fills Plugins/x86_64/ with the native library the binding loads:
#   libkx_expression_mapper.so    built with the system's g++ (Linux x86-64),
#                                 the name the engine loads a plugin by
#   libkx_expression_mapper.so.1  the same file under its soname, which the
#                                 assembly's dllmap gives a plain Mono runtime
#   kx_expression_mapper.dll      cross-built with MinGW-w64 (Windows x86-64)
# Each is built in a directory of its own under build/. The DLL is left out,
# with a note, where MinGW-w64 is not installed (Debian: g++-mingw-w64-x86-64)
# unless --require-dll is given. Usage: bindings/csharp/build-plugins.sh [--require-dll]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
plugins="$root/bindings/csharp/Plugins/x86_64"
jobs=$(nproc 2>/dev/null || echo 2)
jobs=$((jobs > 8 ? 8 : jobs))
require_dll=false
[ "${1:-}" = "--require-dll" ] && require_dll=true

library_only=(-DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_BUILD_TOOLS=OFF
  -DKX_BUILD_EXAMPLES=OFF -DKX_BUILD_BENCHMARKS=OFF -DKX_BUILD_FUZZERS=OFF -DKX_INSTALL=OFF)

linux="$root/build/plugins-linux"
cmake -S "$root" -B "$linux" "${library_only[@]}" >/dev/null
cmake --build "$linux" -j "$jobs" --target kx_expression_mapper >/dev/null
mkdir -p "$plugins"
# Two copies, not links: a package may travel through a zip or to Windows.
for name in libkx_expression_mapper.so libkx_expression_mapper.so.1; do
  cp -L "$linux/lib/libkx_expression_mapper.so.1" "$plugins/$name"
  echo "$plugins/$name"
done

if command -v x86_64-w64-mingw32-g++ >/dev/null; then
  windows="$root/build/plugins-windows"
  cmake -S "$root" -B "$windows" "${library_only[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/x86_64-w64-mingw32.cmake" >/dev/null
  cmake --build "$windows" -j "$jobs" --target kx_expression_mapper >/dev/null
  cp "$windows/bin/kx_expression_mapper.dll" "$plugins/kx_expression_mapper.dll"
  echo "$plugins/kx_expression_mapper.dll"
elif $require_dll; then
  echo "build-plugins.sh: x86_64-w64-mingw32-g++ not found (Debian: g++-mingw-w64-x86-64)" >&2
  exit 1
else
  echo "build-plugins.sh: MinGW-w64 not installed, the Windows DLL is left out" >&2
fi
