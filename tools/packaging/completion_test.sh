#!/usr/bin/env bash
# kxmap's bash completion against the kxmap it completes: the subcommands
# at the first word, each subcommand's own options after it, files
# elsewhere. Usage: completion_test.sh KXMAP COMPLETION_SCRIPT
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
[ $failures -eq 0 ] && echo "PASS completion"
[ $failures -eq 0 ]
