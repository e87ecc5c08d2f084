#!/bin/bash
# zip_package_test.sh BUILD_DIR
#
# Builds the Windows zip from BUILD_DIR (a MinGW-w64 cross-build), unpacks
# it, converts the shipped example with the unpacked TOVARK.exe under Wine,
# scans it with the unpacked INCSCAN.exe, and checks that the manual pages
# came along as text, and the licence.
set -euo pipefail
. "$(dirname "$0")/build_dir.sh"
wine=${TOVARK_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}

(cd "$build" && cpack -G ZIP >/dev/null)
zip=$build/tovark-$version-win64.zip
unzip -l "$zip"
unzip -q "$zip" -d "$scratch"
"$wine" "$scratch/TOVARK.exe" "$root/examples/sample-v2.INC" "$scratch/new.INC" 2 \
  >"$scratch/out"
cmp "$scratch/new.INC" "$root/examples/sample-v2.expected.INC"
printf 'TOVARK 1.1 -- INC record layout converter (11/10/92)\r\n\r\n' | cmp - "$scratch/out"
echo "the unpacked TOVARK.exe converts the example exactly"
grep -q "TOVARK: Unable to open" "$scratch/TOVARK.txt"
echo "TOVARK.txt holds the manual page"
grep -q "Permission is hereby granted" "$scratch/LICENSE"
echo "LICENSE came along"

(cd "$root" && "$wine" "$scratch/INCSCAN.exe" examples/sample-v2.INC) >"$scratch/scan"
printf '%s\r\n' \
  "examples/sample-v2.INC: version 2, 33 records; convert with: TOVARK examples/sample-v2.INC NEW.INC 2" |
  cmp - "$scratch/scan"
echo "the unpacked INCSCAN.exe tells the example's layout"
grep -q "INCSCAN: Unable to open" "$scratch/INCSCAN.txt"
echo "INCSCAN.txt holds its manual page"
