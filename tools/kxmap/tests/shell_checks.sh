# The checks the tools' shell tests share; sourced, with the test's working
# folder as the current one. Each failed check prints a FAIL line and counts
# in $failures; the test exits 1 at its end when any failed.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect CODE COMMAND...: runs the command, stdout to out.txt, stderr to err.txt.
expect() {
  local code=$1; shift
  "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" -eq "$code" ] || fail "exit $got, not $code: $* ($(head -c 300 err.txt))"
}
has() {  # has FILE TEXT
  grep -qF -- "$2" "$1" || fail "$1 lacks '$2': $(head -c 300 "$1")"
}
lines() {  # lines FILE N
  local n; n=$(wc -l <"$1")
  [ "$n" -eq "$2" ] || fail "$1 has $n lines, not $2"
}
