#!/usr/bin/env bash
# Formatting: every C and C++ file that git tracks must be exactly as
# clang-format-14 writes it with the committed .clang-format. Lists each file
# that is not and fails. About a second.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
kx_need_packages clang-format-14

mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "no C or C++ files tracked"
  exit 1
fi
# One run over all files; each finding names its file first.
report=$(clang-format-14 --dry-run -Werror "${files[@]}" 2>&1) && status=0 || status=$?
if [ "$status" -ne 0 ]; then
  echo "not formatted as .clang-format says (fix: clang-format-14 -i FILE):"
  grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u |
    sed 's/^/  /'
  # A failure without a finding (a tool error) is shown as it came.
  grep -qE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$report" || echo "$report"
  exit 1
fi
echo "${#files[@]} C and C++ files formatted"
