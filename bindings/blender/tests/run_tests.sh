#!/usr/bin/env bash
# The Blender add-on's tests in Debian's blender, headless: kxmap writes the
# demo session and its replay rows as CSV and JSON Lines, then Blender runs
# test_import.py. The session import goes through the Python package in
# python/, with the library just built.
# Usage: run_tests.sh BLENDER ADDON_DIR KXMAP LIBRARY PYTHON_DIR WORKDIR
set -euo pipefail
blender=$1 addon=$2 kxmap=$3 library=$4 python=$5 work=$6
rm -rf "$work" && mkdir -p "$work"
"$kxmap" demo --save "$work/demo.kxs" >/dev/null
"$kxmap" replay "$work/demo.kxs" --csv "$work/demo.csv"
"$kxmap" replay "$work/demo.kxs" --jsonl "$work/demo.jsonl"
# Blender keeps its settings under HOME; a fresh one leaves the user's alone.
HOME="$work/home" PYTHONPATH="$python" KX_MAPPER_LIBRARY="$library" \
  "$blender" -b --factory-startup --python-use-system-env --python-exit-code 1 \
  --python "$addon/tests/test_import.py" -- \
  "$addon" "$work/demo.csv" "$work/demo.jsonl" "$work/demo.kxs" "$work"
