#!/bin/sh
# needed_libraries_test.sh READELF PROGRAM
#
# Fails when the dynamically linked ELF program PROGRAM needs at start any
# shared library but the C library (its NEEDED entries): no C++ runtime, no
# libm, no libgcc_s. The C library's own dynamic loader, which some machines
# (arm64) name beside it, is part of it. A program linked statically needs none and has nothing
# to check: the test is skipped (status 77).
set -eu
readelf=$1 program=$2
dynamic=$(LC_ALL=C "$readelf" -d "$program") ||
  { echo "needed_libraries_test: $readelf -d $program failed" >&2; exit 1; }
needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
if [ -z "$needed" ]; then
  echo "$program needs no shared library: linked statically, nothing to check"
  exit 77
fi
others=""
for library in $needed; do
  case $library in
    libc.so | libc.so.[0-9]* | ld-linux*.so.[0-9]* | ld64.so.[0-9]*) ;;
    *) others="$others $library" ;;
  esac
done
if [ -n "$others" ]; then
  echo "$program needs more than the C library at start:$others" >&2
  printf '%s\n' "$dynamic" | grep '(NEEDED)' >&2
  exit 1
fi
echo "$program needs only" $needed
