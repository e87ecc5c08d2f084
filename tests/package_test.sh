#!/bin/bash
# package_test.sh BUILD_DIR
#
# Builds the Debian package and the RPM from BUILD_DIR (configured without
# tests) and has lintian and rpmlint check them; unpacks each into a scratch
# root, converts the shipped example with the unpacked TOVARK and reads the
# unpacked manual page; then checks that `cmake --install` honours the prefix
# and DESTDIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Converts the example with the TOVARK under the root and reads its page.
check_unpacked() {
  local unpacked=$1
  "$unpacked/usr/bin/TOVARK" "$root/examples/sample-v2.INC" "$scratch/new.INC" 2 \
    >"$scratch/out"
  cmp "$scratch/new.INC" "$root/examples/sample-v2.expected.INC"
  rm "$scratch/new.INC"
  echo "the unpacked TOVARK converts the example exactly"
  MANWIDTH=80 man -l "$unpacked/usr/share/man/man1/TOVARK.1.gz" >"$scratch/page" \
    2>"$scratch/page-warnings"
  [ ! -s "$scratch/page-warnings" ] || { cat "$scratch/page-warnings"; exit 1; }
  grep -q "TOVARK: Unable to open" "$scratch/page"
  grep -q "Permission is hereby granted" "$unpacked/usr/share/doc/tovark/copyright"
  echo "and its manual page reads; first screen of man -l:"
  head -n 12 "$scratch/page"
}

(cd "$build" && cpack -G DEB >/dev/null)
deb=$build/tovark_${version}_$(dpkg --print-architecture).deb
echo "dpkg -c $(basename "$deb"):"
dpkg -c "$deb"
dpkg-deb -f "$deb" Package Version Depends Maintainer
echo "lintian $(basename "$deb"):"
lintian --fail-on error,warning --display-info "$deb"
echo "lintian: no error, no warning"
dpkg -x "$deb" "$scratch/deb"
check_unpacked "$scratch/deb"

(cd "$build" && cpack -G RPM >/dev/null)
rpm=$(ls "$build"/tovark-"$version"-1.*.rpm)
echo "rpm -qlp $(basename "$rpm"):"
rpm -qlp "$rpm"
rpmlint -r "$root/packaging/rpmlintrc" "$rpm"
mkdir "$scratch/rpm"
rpm2cpio "$rpm" | (cd "$scratch/rpm" && cpio -idm --quiet)
check_unpacked "$scratch/rpm"

DESTDIR="$scratch/destdir" cmake --install "$build" --prefix /opt/tovark >/dev/null
test -x "$scratch/destdir/opt/tovark/bin/TOVARK"
test -f "$scratch/destdir/opt/tovark/share/man/man1/TOVARK.1.gz"
echo "cmake --install honours the prefix and DESTDIR"
