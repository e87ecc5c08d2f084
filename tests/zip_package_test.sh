#!/bin/bash
# zip_package_test.sh BUILD_DIR
#
# Builds the Windows zip from BUILD_DIR (a MinGW-w64 cross-build), unpacks
# it, converts the shipped example with the unpacked TOVARK.exe under Wine,
# scans it with the unpacked INCSCAN.exe, migrates the examples' folder with
# the unpacked INCMIGRATE.exe, and checks that the manual pages came along as
# text, and the licence.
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

# The example INC files migrated: the old example converted, the converted
# one copied, and the manifest's sums checked by sha256sum. Lines are
# compared without the carriage returns that Windows puts before their ends.
"$wine" "$scratch/INCMIGRATE.exe" --version | tr -d '\r' >"$scratch/migrate-version"
echo "INCMIGRATE $version" | cmp - "$scratch/migrate-version"
mkdir "$scratch/samples"
cp "$root"/examples/*.INC "$scratch/samples/"
(cd "$scratch" && "$wine" "$scratch/INCMIGRATE.exe" samples "$scratch/migrated") \
  >"$scratch/migrate-out" 2>"$scratch/migrate-err"
[ ! -s "$scratch/migrate-out" ]
tr -d '\r' <"$scratch/migrate-err" | sed 's/ in [0-9.]* s$/ in T s/' |
  cmp - <(echo "INCMIGRATE: 1 converted (0 version 1, 1 version 2), 1 copied, 0 up to date, 0 skipped, 0 failed; 0.0 MB in T s")
for name in sample-v2.INC sample-v2.expected.INC; do
  cmp "$scratch/migrated/$name" "$root/examples/sample-v2.expected.INC"
done
(cd "$scratch/migrated" && tr -d '\r' <.incmigrate/manifest-sha256.txt | sha256sum --quiet -c)
echo "the unpacked INCMIGRATE.exe migrates the examples exactly"
grep -q "INCMIGRATE: Unable to open" "$scratch/INCMIGRATE.txt"
echo "INCMIGRATE.txt holds its manual page"
