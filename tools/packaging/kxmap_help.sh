#!/bin/sh
# What help2man reads to write kxmap.1: kxmap's own --help and --version,
# the --help of every subcommand that help lists appended, each under a
# heading of its own. Usage: kxmap_help.sh KXMAP --help|--version
set -eu
kxmap=$1
shift
if [ "${1:-}" != "--help" ]; then
  exec "$kxmap" "$@"
fi
help=$("$kxmap" --help)
printf '%s\n' "$help"
# The subcommands: the indented names under "Subcommands:".
printf '%s\n' "$help" | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' |
while read -r command; do
  printf '\nCommand %s:\n' "$command"
  # Its description is in the list above; its usage line and sections
  # follow, the usage under the command's heading, the section names made
  # the command's own.
  "$kxmap" "$command" --help | sed -e '1d' -e 's/^Usage: /  /' \
    -e "s/^\([A-Z][a-z]*\):\$/\1 of $command:/"
done
