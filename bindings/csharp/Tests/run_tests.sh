#!/usr/bin/env bash
# The C# binding's console tests: kxmap writes the demo session and its
# replay rows, the test program replays the session through the binding and
# compares.  Usage: run_tests.sh MONO ASSEMBLY_DIR KXMAP WORKDIR
set -euo pipefail
mono=$1 assemblies=$2 kxmap=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
"$kxmap" demo --save "$work/demo.kxs" >/dev/null
"$kxmap" replay "$work/demo.kxs" --csv "$work/demo.csv"
"$mono" --debug "$assemblies/KxBindingTests.exe" "$work/demo.kxs" "$work/demo.csv"
