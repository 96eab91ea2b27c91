#!/usr/bin/env bash
# Install, package and consume the library as a user would:
#   1. build and `cmake --install` into a temporary prefix; check the SONAME
#      and the installed tree;
#   2. build examples/consumer/ against it with find_package and with
#      pkg-config (also from a moved copy of the prefix) and run both; check
#      that the version file accepts 1.0 and 1.0.0 and refuses 1.1, 2 and 0.9;
#   3. make the four Debian packages (the library, its development files
#      and toolkit, kxmap, the Python package), check what each holds and
#      depends on, `dpkg -i` them, run `kxmap channels`, `man -w kxmap`,
#      the Python package with no variable set and the consumers from the
#      system's folders, purge them (the machine is left as it was) and run
#      lintian on the four: no errors;
#   4. make the Windows ZIP from the MinGW build, check that it holds the DLL,
#      its import library and the header and that the DLL needs no MinGW
#      run-time DLL, build the consumer against the unpacked ZIP with
#      find_package through CMAKE_PREFIX_PATH, as the README does, and run
#      it under Wine beside the ZIP's DLL.
# Budget: about 1.5 minutes on 2 cores once the packages are installed
# (a minute with 8); lintian takes about 5 s of it.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

# libcli11-dev: kxmap's argument parser, without which kxmap is left out.
# help2man: kxmap's manual page; man-db: `man -w`; lintian: the packages.
kx_need_packages cmake g++ make pkgconf dpkg-dev file unzip libcli11-dev \
  help2man man-db lintian python3 g++-mingw-w64-x86-64 wine64

# Trees of its own, made afresh under build/ci-install: the packages are
# built from a tree configured as the README's Debian packages are (prefix
# /usr, no tests, no tracker), which no test build is, and the ZIP from a
# MinGW-w64 build with the tools, tests and examples off; a clean start
# shows they hold only what such a build installs.
root=build/ci-install
rm -rf "$root"
mkdir -p "$root"
src=$PWD
jobs=$(kx_jobs)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
package=kx-expression-mapper
fail() { echo "90-install: $*" >&2; exit 1; }

# Version from the header, the one place it is written.
version=$(sed -n 's/^#define KX_EXPRESSION_MAPPER_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
            include/KX_IExpressionMapper.h | paste -sd.)
IFS=. read -r major minor _ <<<"$version"
echo "version $version"

# The package build, configured as the README's Debian packages are: prefix
# /usr puts the library in lib/<multiarch>. `--prefix` below installs the
# same build elsewhere.
lib="$root/lib-build"
cmake -S . -B "$lib" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKX_BUILD_TESTS=OFF -DKX_BUILD_TRACKER=OFF >/dev/null
cmake --build "$lib" -j "$jobs" >/dev/null

dynamic=$(readelf -d "$lib/lib/libkx_expression_mapper.so.$version")
grep -q "SONAME.*\[libkx_expression_mapper\.so\.$major\]" <<<"$dynamic" ||
  fail "SONAME is not libkx_expression_mapper.so.$major"

# ---- 1. install into a temporary prefix
prefix="$src/$root/prefix"
cmake --install "$lib" --prefix "$prefix" >/dev/null
libdir="$prefix/lib/$multiarch"
for f in include/KX_IExpressionMapper.h \
         "lib/$multiarch/libkx_expression_mapper.so.$version" \
         "lib/$multiarch/libkx_expression_mapper.so.$major" \
         "lib/$multiarch/libkx_expression_mapper.so" \
         "lib/$multiarch/cmake/kx_expression_mapper/kx_expression_mapper-config.cmake" \
         "lib/$multiarch/cmake/kx_expression_mapper/kx_expression_mapper-config-version.cmake" \
         "lib/$multiarch/pkgconfig/kx_expression_mapper.pc" \
         "lib/$multiarch/libkx_toolkit.a" include/kx_toolkit/session_file.h \
         include/kx_toolkit/tracking/record_layout.h; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# kxmap ships wherever the tree defines it.
has_kxmap=0
if grep -q '^ *add_executable(kxmap' tools/CMakeLists.txt 2>/dev/null; then
  has_kxmap=1
  [ -x "$lib/bin/kxmap" ] || fail "kxmap was not built"
  [ -x "$prefix/bin/kxmap" ] || fail "kxmap is built but not installed"
  # From the prefix, kxmap finds the library through its relative run path.
  "$prefix/bin/kxmap" channels >/dev/null || fail "installed kxmap channels failed"
fi

# ---- 2. consumers against the prefix
cmake -S examples/consumer -B "$root/consumer-cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$root/consumer-cmake" >/dev/null
out=$("$root/consumer-cmake/kx_consumer") || fail "find_package consumer failed"
grep -qx "kx_expression_mapper $version" <<<"$out" ||
  fail "the find_package consumer was built with another header"

PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --validate kx_expression_mapper ||
  fail "kx_expression_mapper.pc does not validate"
pc_version=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion kx_expression_mapper)
[ "$pc_version" = "$version" ] || fail "pkg-config says $pc_version, the header $version"
mkdir -p "$root/consumer-pc"
PKG_CONFIG_PATH="$libdir/pkgconfig" \
  make -s -C "$root/consumer-pc" -f "$src/examples/consumer/Makefile" >/dev/null
"$root/consumer-pc/kx_consumer" >/dev/null || fail "pkg-config consumer failed"

# The .pc file locates the prefix from its own folder: a moved tree works.
cp -a "$prefix" "$root/moved"
rm -rf "$prefix"
mkdir -p "$root/consumer-moved"
PKG_CONFIG_PATH="$src/$root/moved/lib/$multiarch/pkgconfig" \
  make -s -C "$root/consumer-moved" -f "$src/examples/consumer/Makefile" >/dev/null
"$root/consumer-moved/kx_consumer" >/dev/null || fail "consumer of the moved prefix failed"
mv "$root/moved" "$prefix"

# Same-major compatibility: 1.0 is found; a newer minor, a newer major or an
# older one (which a newer-version rule would accept) is not.
probe="$root/version-probe"
mkdir -p "$probe"
cat >"$probe/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(kx_version_probe LANGUAGES CXX)
find_package(kx_expression_mapper ${WANT} REQUIRED)
EOF
for want in "$major.0" "$version"; do
  cmake -S "$probe" -B "$probe/build-$want" -DWANT="$want" \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "find_package $want refused"
done
for want in "$major.$((minor + 1))" "$((major + 1))" "$((major - 1)).9"; do
  if cmake -S "$probe" -B "$probe/build-$want" -DWANT="$want" \
       -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
    fail "find_package $want accepted version $version"
  fi
done

# ---- 3. the Debian packages
(cd "$lib" && cpack -G DEB >/dev/null)
runtime_pkg=libkx-expression-mapper$major
packages=("$runtime_pkg" libkx-expression-mapper-dev python3-kxmapper)
[ "$has_kxmap" = 1 ] && packages+=(kxmap)
debs=()
for p in "${packages[@]}"; do
  deb=$(ls "$lib"/${p}_"$version"_*.deb 2>/dev/null) || fail "no package $p"
  debs+=("$deb")
done
# holds PACKAGE PATH...: each path (a regular expression, after ./) is in
# the package; a path starting with ! is not.
holds() {
  local p=$1 contents want
  shift
  contents=$(dpkg-deb -c "$lib"/${p}_"$version"_*.deb | awk '{print $6}')
  for want in "$@" "usr/share/doc/$p/copyright" "usr/share/doc/$p/changelog.gz"; do
    if [[ $want == !* ]]; then
      ! grep -qx "\./${want#!}" <<<"$contents" || fail "$p holds ${want#!}"
    else
      grep -qx "\./$want" <<<"$contents" || fail "$p lacks $want"
    fi
  done
}
holds "$runtime_pkg" "usr/lib/$multiarch/libkx_expression_mapper\.so\.$version" \
  "usr/lib/$multiarch/libkx_expression_mapper\.so\.$major" \
  "!usr/lib/$multiarch/libkx_expression_mapper\.so" "!usr/include/KX_IExpressionMapper\.h"
holds libkx-expression-mapper-dev usr/include/KX_IExpressionMapper.h \
  "usr/lib/$multiarch/libkx_expression_mapper\.so" \
  "usr/lib/$multiarch/cmake/kx_expression_mapper/kx_expression_mapper-config\.cmake" \
  "usr/lib/$multiarch/cmake/kx_expression_mapper/kx_expression_mapper-toolkit-targets\.cmake" \
  "usr/lib/$multiarch/pkgconfig/kx_expression_mapper\.pc" "usr/lib/$multiarch/libkx_toolkit\.a" \
  usr/include/kx_toolkit/record_writer.h usr/include/kx_toolkit/tracking/record_layout.h \
  "!usr/lib/$multiarch/libkx_expression_mapper\.so\.$version"
holds python3-kxmapper usr/lib/python3/dist-packages/kxmapper/__init__.py \
  usr/lib/python3/dist-packages/kxmapper/_library.py
if [ "$has_kxmap" = 1 ]; then
  holds kxmap usr/bin/kxmap usr/share/man/man1/kxmap.1.gz \
    usr/share/bash-completion/completions/kxmap
fi
# depends PACKAGE PATTERN...: its Depends field names each.
depends() {
  local p=$1 field want
  shift
  field=$(dpkg-deb -f "$lib"/${p}_"$version"_*.deb Depends)
  echo "$p Depends: $field"
  for want in "$@"; do
    grep -qE "(^|, )$want" <<<"$field" || fail "$p does not depend on $want"
  done
}
depends "$runtime_pkg" libc6 "libstdc\+\+6"
depends libkx-expression-mapper-dev "$runtime_pkg \(= $version\)"
depends python3-kxmapper "python3:any" "$runtime_pkg \(>= $version\)"
[ "$has_kxmap" = 1 ] && depends kxmap "$runtime_pkg \(>= $version\)" libc6

# A run stopped half-way may have left packages installed, as may the one
# package of earlier versions.
purge_all() {
  local p installed=()
  for p in "${packages[@]}" "$package"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      installed+=("$p")
    fi
  done
  [ ${#installed[@]} -eq 0 ] || dpkg --purge "${installed[@]}" >/dev/null
}
purge_all
trap purge_all EXIT
dpkg -i "${debs[@]}" >/dev/null
if [ "$has_kxmap" = 1 ]; then
  out=$(kxmap channels) || fail "kxmap channels from the package failed"
  grep -q MTMouthPullR <<<"$out" || fail "kxmap channels lists no MTMouthPullR"
  man_page=$(man -w kxmap) || fail "man -w kxmap finds no manual page"
  # The page has a section for every subcommand the installed kxmap lists.
  for command in $(kxmap --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p'); do
    zcat "$man_page" | grep -q "^\.SS \"Command $command:\"" ||
      fail "kxmap.1 has no section for kxmap $command"
  done
  echo "kxmap channels and man -w kxmap ($man_page) from the packages: ok"
fi
# Debian's python3, outside the source tree, with no variable naming the
# library: the package finds the one the library package installed.
out=$(cd / && env -u KX_MAPPER_LIBRARY -u PYTHONPATH /usr/bin/python3 -c \
  "import kxmapper; kxmapper.Mapper(); print(kxmapper.__file__, kxmapper.load_library()._name)") ||
  fail "python3 -c 'import kxmapper; kxmapper.Mapper()' failed with the packages"
echo "python3 with the packages: $out"
cmake -S examples/consumer -B "$root/consumer-deb-cmake" >/dev/null
cmake --build "$root/consumer-deb-cmake" >/dev/null
"$root/consumer-deb-cmake/kx_consumer" >/dev/null || fail "find_package consumer of the packages failed"
mkdir -p "$root/consumer-deb-pc"
make -s -C "$root/consumer-deb-pc" -f "$src/examples/consumer/Makefile" >/dev/null
"$root/consumer-deb-pc/kx_consumer" >/dev/null || fail "pkg-config consumer of the packages failed"
cmake -S tests/consumer -B "$root/consumer-deb-toolkit" -DKX_CONSUME=package >/dev/null
cmake --build "$root/consumer-deb-toolkit" >/dev/null
"$root/consumer-deb-toolkit/kx_toolkit_consumer" >/dev/null || fail "toolkit consumer of the packages failed"
echo "the find_package, pkg-config and toolkit consumers of the packages: ok"
trap - EXIT
purge_all
[ ! -e "/usr/lib/$multiarch/libkx_expression_mapper.so.$major" ] || fail "removing the packages left the library"
[ ! -e /usr/lib/python3/dist-packages/kxmapper ] || fail "removing the packages left /usr/lib/python3/dist-packages/kxmapper"

# Debian's own checks of the four packages: no errors.
lintian --fail-on error "${debs[@]}" ||
  fail "lintian reports errors"
echo "lintian: no errors in ${packages[*]}"

# ---- 4. the Windows ZIP
toolchain="$src/cmake/toolchains/x86_64-w64-mingw32.cmake"
[ -f "$toolchain" ] || fail "no MinGW toolchain file at cmake/toolchains/"
win="$root/win-build"
cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCHMARKS=OFF -DKX_BUILD_FUZZERS=OFF \
  -DKX_BUILD_EXAMPLES=OFF -DKX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$win" -j "$jobs" >/dev/null
(cd "$win" && cpack -G ZIP >/dev/null)
zip="$win/$package-$version-win64.zip"
[ -f "$zip" ] || fail "no $zip"
unzip -q "$zip" -d "$root/win"
top="$root/win/$package-$version-win64"
for f in bin/kx_expression_mapper.dll lib/libkx_expression_mapper.dll.a \
         include/KX_IExpressionMapper.h \
         lib/cmake/kx_expression_mapper/kx_expression_mapper-config.cmake \
         lib/pkgconfig/kx_expression_mapper.pc LICENSE CHANGELOG.md; do
  [ -e "$top/$f" ] || fail "not in the ZIP: $f"
done
# A host installs the one DLL: it must need nothing but Windows' own DLLs.
imports=$(x86_64-w64-mingw32-objdump -p "$top/bin/kx_expression_mapper.dll")
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$imports")
echo "DLL imports:" $imports
if echo "$imports" | grep -qiE 'libstdc|libgcc|libwinpthread'; then
  fail "the DLL needs a MinGW run-time DLL"
fi
# The host links its own C++ run-time statically, so that under Wine it
# needs the ZIP's DLL alone, placed beside it as a Windows host ships it.
cmake -S examples/consumer -B "$root/consumer-win" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_EXE_LINKER_FLAGS=-static \
  -DCMAKE_PREFIX_PATH="$src/$top" >/dev/null
cmake --build "$root/consumer-win" >/dev/null
cp "$top/bin/kx_expression_mapper.dll" "$root/consumer-win/"
out=$(WINEPREFIX="$src/$root/wineprefix" WINEDEBUG=-all \
      /usr/lib/wine/wine64 "$root/consumer-win/kx_consumer.exe" 2>"$root/wine.log") ||
  fail "the consumer of the ZIP failed under Wine (see $root/wine.log)"
grep -q "^kx_expression_mapper $version" <<<"$out" ||
  fail "the consumer of the ZIP printed no version line"
echo "90-install: all checks passed"
