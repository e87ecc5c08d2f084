#!/bin/sh
# tools_help_test.sh TOOL...
#
# Each tool of tools/ tells how it is used: --help prints its usage and
# what it does on standard output and exits 0; a wrong command line gets
# the usage and a pointer to --help on standard error and exit status 2.
# TOVARK_EMULATOR, when set, starts the cross-built tools.
set -u
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "tools_help_test: $*"; failed=1; }
for tool in "$@"; do
  name=${tool##*/}
  name=${name%.exe}
  ${TOVARK_EMULATOR:-} "$tool" --help >"$scratch/out" 2>"$scratch/err"
  status=$?
  [ "$status" -eq 0 ] || fail "$name --help exited $status"
  [ ! -s "$scratch/err" ] || fail "$name --help wrote to standard error: $(cat "$scratch/err")"
  [ "$(head -n 1 "$scratch/out")" = "$(head -n 1 "$scratch/out" | grep "^usage: $name ")" ] &&
    [ -s "$scratch/out" ] || fail "$name --help does not begin with its usage"
  [ "$(wc -l <"$scratch/out")" -gt 3 ] || fail "$name --help says no more than its usage"
  ${TOVARK_EMULATOR:-} "$tool" >"$scratch/out" 2>"$scratch/err"
  status=$?
  [ "$status" -eq 2 ] || fail "$name without arguments exited $status, not 2"
  [ ! -s "$scratch/out" ] || fail "$name without arguments wrote to standard output"
  grep -q "^usage: $name " "$scratch/err" && grep -qF "Try '$name --help' for more." "$scratch/err" ||
    fail "$name without arguments does not give its usage and --help: $(cat "$scratch/err")"
done
[ "$failed" -eq 0 ] && echo "$# tools tell their usage"
exit "$failed"
