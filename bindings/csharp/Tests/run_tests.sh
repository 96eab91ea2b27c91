#!/usr/bin/env bash
# The C# binding's console tests: kxmap writes the demo session and its
# replay rows, the test program replays the session through the binding and
# compares. With MCS and README given, the README's example is compiled
# against the binding and run on the demo session too.
# Usage: run_tests.sh MONO ASSEMBLY_DIR KXMAP WORKDIR [MCS README]
set -euo pipefail
mono=$1 assemblies=$2 kxmap=$3 work=$4 mcs=${5:-} readme=${6:-}
rm -rf "$work" && mkdir -p "$work"
"$kxmap" demo --save "$work/demo.kxs" >/dev/null
"$kxmap" replay "$work/demo.kxs" --csv "$work/demo.csv"
# The demo as format version 2, started again on entries 100 and 300 (bit 31
# of their length fields), as a tracker that met two cuts records it.
python3 - "$work/demo.kxs" "$work/restarts.kxs" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
struct.pack_into("<I", data, 8, 2)
at = 28
for index in range(301):
    length = struct.unpack_from("<I", data, at + 8)[0]
    if index in (100, 300):
        struct.pack_into("<I", data, at + 8, length | 0x80000000)
    at += 12 + length
open(sys.argv[2], "wb").write(data)
PY
"$kxmap" replay "$work/restarts.kxs" --csv "$work/restarts.csv"
"$mono" --debug "$assemblies/KxBindingTests.exe" "$work/demo.kxs" "$work/demo.csv" \
  "$work/restarts.kxs" "$work/restarts.csv"

[ -n "$mcs" ] || exit 0
{
  cat <<'CS'
using System;
using System.Collections.Generic;
using Kx.ExpressionMapper;
internal static class ReadmeExample
{
    private static int Main(string[] args)
    {
        var records = new List<byte[]>();
        using (var reader = new KxSessionReader(args[0]))
        {
            KxSessionRecord record;
            while (reader.ReadNext(out record)) records.Add(record.Data);
        }
        byte[] neutralRecord = records[0];
        records.RemoveAt(0);
CS
  awk '/^```csharp/ {inside = 1; next} inside && /^```/ {exit} inside' "$readme"
  echo '        Console.WriteLine("csharp: the README example: 1 passed, 0 failed");'
  echo '        return 0;'
  echo '    }'
  echo '}'
} >"$work/ReadmeExample.cs"
cp "$assemblies"/Kx.ExpressionMapper.dll* "$assemblies"/libkx_expression_mapper.so.1 "$work/"
"$mcs" -nologo -r:"$work/Kx.ExpressionMapper.dll" -out:"$work/ReadmeExample.exe" "$work/ReadmeExample.cs"
"$mono" "$work/ReadmeExample.exe" "$work/demo.kxs"
