#!/usr/bin/env bash
# The .pc file installed into /usr names /usr, so that pkg-config drops the
# system's folders from the flags it prints (nothing but the library's
# name); installed anywhere else it finds the prefix from its own folder,
# so that the tree may be moved. Staged with DESTDIR; nothing is written
# outside WORKDIR. Usage: pkg_config_prefix_test.sh CMAKE PKG_CONFIG BUILD_DIR WORKDIR
set -euo pipefail
cmake=$1 pkg_config=$2 build=$3 work=$4
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"
DESTDIR="$work/stage" "$cmake" --install "$build" --prefix /usr --component development >/dev/null
pc=$(find "$work/stage" -name kx_expression_mapper.pc)
[ -n "$pc" ] || fail "no kx_expression_mapper.pc staged"
grep -qx 'prefix=/usr' "$pc" || fail "$pc does not name /usr: $(head -1 "$pc")"
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") "$pkg_config" --cflags --libs kx_expression_mapper)
[ "$(echo $flags)" = "-lkx_expression_mapper" ] ||
  fail "pkg-config prints '$flags' for a /usr install, not -lkx_expression_mapper alone"
"$cmake" --install "$build" --prefix "$work/elsewhere" --component development >/dev/null
grep -q '^prefix=${pcfiledir}/' "$work/elsewhere"/lib*/pkgconfig/kx_expression_mapper.pc ||
  fail "a .pc outside /usr does not find its prefix from its folder"
rm -rf "$work"
echo "PASS pkg-config prefix"
