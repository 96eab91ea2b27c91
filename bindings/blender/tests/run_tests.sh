#!/usr/bin/env bash
# The Blender add-on's tests in Debian's blender, headless. First the
# README's install command, run as printed in a home of its own: it packs
# the add-on with kxmap's built-in maps and must leave it enabled in the
# saved preferences. Then kxmap writes the demo session and its replay rows
# as CSV and JSON Lines, and Blender runs test_import.py on the add-on as
# that command installed it. The session import goes through the Python
# package in python/, with the library just built. With OSCDUMP (Debian:
# liblo-tools), the maps' keys are compared with what kxmap sends through
# the same maps, on loopback.
# Usage: run_tests.sh BLENDER ADDON_DIR KXMAP LIBRARY PYTHON_DIR WORKDIR [OSCDUMP]
set -euo pipefail
blender=$1 addon=$2 kxmap=$3 library=$4 python=$5 work=$6 oscdump=${7:-}
rm -rf "$work" && mkdir -p "$work/tmp"
# Blender's own temporary folder, which a failing run leaves behind, goes
# inside the work folder too.
export TMPDIR="$work/tmp"

install=$(awk '/<!-- install -->/ {found = 1} found && /^blender / {print; exit}' "$addon/README.md")
[ -n "$install" ] || { echo "FAIL: no install command in $addon/README.md"; exit 1; }
grep -qxF -- "$install" "$addon/../../README.md" ||
  { echo "FAIL: the project's README does not give the add-on's install command"; exit 1; }
# Blender keeps its settings and add-ons under HOME; a fresh one leaves the
# user's alone.
home="$work/home"
mkdir -p "$home"
(cd "$addon/../.." && HOME="$home" eval "${install/#blender/\"\$blender\"}") >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: the install command failed"; exit 1; }
HOME="$home" "$blender" -b -noaudio --python-exit-code 1 --python-expr "
import addon_utils, bpy
assert addon_utils.check('io_import_kxmap') == (True, True), addon_utils.check('io_import_kxmap')
assert bpy.ops.import_anim.kxmap_rows.get_rna_type().name == 'Import kxmap rows'
print('blender: the README install command: 1 passed, 0 failed')
" 2>&1 | grep -E 'passed|Error|Traceback' || { echo "FAIL: the add-on is not enabled after installing"; exit 1; }

"$kxmap" demo --save "$work/demo.kxs" >/dev/null
"$kxmap" replay "$work/demo.kxs" --csv "$work/demo.csv"
"$kxmap" replay "$work/demo.kxs" --jsonl "$work/demo.jsonl"
HOME="$home" PYTHONPATH="$python" KX_MAPPER_LIBRARY="$library" KX_OSCDUMP="$oscdump" \
  "$blender" -b -noaudio --factory-startup --python-use-system-env --python-exit-code 1 \
  --python "$addon/tests/test_import.py" -- \
  "$work/demo.csv" "$work/demo.jsonl" "$work/demo.kxs" "$work" "$kxmap"
