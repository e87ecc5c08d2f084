#!/bin/sh
# Renders the manual page and fails on any warning groff gives about it.
warnings=$(groff -man -t -ww -z "$1" 2>&1) || { printf '%s\n' "$warnings"; exit 1; }
[ -z "$warnings" ] || { printf '%s\n' "$warnings"; exit 1; }
