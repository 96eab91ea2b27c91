#!/usr/bin/env bash
# kxmap's bash completion against the kxmap it completes: the subcommands
# at the first word, each subcommand's own options after it, the built-in
# maps and files after --map, files elsewhere. Usage: completion_test.sh KXMAP COMPLETION_SCRIPT
set -uo pipefail
kxmap=$1
. "$2"
failures=0

# complete EXPECTED WORD...: completes the last word of the line; EXPECTED
# are words that must be offered, '!word' words that must not.
complete_line() {
  local expected=$1
  shift
  COMP_WORDS=("$kxmap" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _kxmap
  local want offered=" ${COMPREPLY[*]} "
  for want in $expected; do
    if [[ $want == !* ]]; then
      [[ $offered != *" ${want#!} "* ]] && continue
    else
      [[ $offered == *" $want "* ]] && continue
    fi
    echo "FAIL kxmap $*: wanted $want, offered:$offered"
    failures=$((failures + 1))
  done
}

complete_line "demo encode replay info channels" ""
complete_line "replay !demo" "re"
complete_line "--help --version !--csv" "--"
complete_line "--csv --jsonl !--speed" replay --
complete_line "--speed --save --csv" demo --s --
complete_line "--width --height --fov --output" encode points.csv --
complete_line "$0" replay "$(dirname "$0")/"
# --map needs --vmc, which a build without liblo does not have.
if "$kxmap" replay --help 2>/dev/null | grep -q -- '--map'; then
  complete_line "mt vrm0 vrm1 arkit !names !--fast !(default)" replay demo.kxs --map ""
  complete_line "vrm0 vrm1 !mt !arkit" replay --vmc 127.0.0.1 --map vr
  complete_line "$0" replay --map "$(dirname "$0")/"
  complete_line "$0 !vrm0" replay --vmc 127.0.0.1 "$(dirname "$0")/"
fi
[ $failures -eq 0 ] && echo "PASS completion"
[ $failures -eq 0 ]
