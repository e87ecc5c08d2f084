#!/bin/sh
# readme_headings_test.sh README
#
# The README's main headings in the order a user reads them: what to do
# first, then the whole migration, then each program, and what is for the
# project's own developers last; the quick start within the first screens.
set -eu
readme=$1
expected='Quick start
Converting a whole disk or archive
INCSCAN: which version is my file?
TOVARK: one file at a time
The layouts
More than one machine
Other platforms
Packages
For developers'
# Headings inside fenced blocks are shell comments, not headings.
actual=$(awk '/^```/ { fenced = !fenced; next }
              !fenced && /^## / { print substr($0, 4) }' "$readme")
if [ "$actual" != "$expected" ]; then
  echo "the README's main headings are, in this order:"
  printf '%s\n' "$actual"
  echo "and should be:"
  printf '%s\n' "$expected"
  exit 1
fi
line=$(grep -n '^## Quick start$' "$readme" | cut -d: -f1)
[ "$line" -le 60 ] ||
  { echo "the README's Quick start begins at line $line, not within the first 60"; exit 1; }
commands=$(sh "$(dirname "$0")/setup_commands.sh" "$readme" | wc -l)
[ "$commands" -eq 2 ] ||
  { echo "the README's Quick start holds $commands set-up commands, not 2"; exit 1; }
echo "the README's $(printf '%s\n' "$expected" | wc -l) main headings are in order; Quick start at line $line"
