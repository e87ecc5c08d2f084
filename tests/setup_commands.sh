#!/bin/sh
# setup_commands.sh README
#
# Prints the set-up commands of a README: the indented lines of its
# "## Quick start" section, without their indentation. Its other commands
# stand in fenced blocks, which are not indented.
sed -n '/^## Quick start$/,/^## /s/^    //p' "$1"
