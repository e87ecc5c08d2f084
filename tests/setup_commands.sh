#!/bin/sh
# setup_commands.sh README
#
# Prints the set-up commands of a README: the indented lines of its
# "## Set-up" section, without their indentation.
sed -n '/^## Set-up$/,/^## /s/^    //p' "$1"
