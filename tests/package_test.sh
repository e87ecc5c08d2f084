#!/bin/bash
# package_test.sh BUILD_DIR
#
# Builds the Debian package from BUILD_DIR (configured without tests),
# unpacks it into a scratch root, converts the shipped example with the
# installed TOVARK and reads the installed manual page; then checks that
# `cmake --install` honours the prefix and DESTDIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tovark_1.1_*.deb)
echo "dpkg -c $(basename "$deb"):"
dpkg -c "$deb"
dpkg-deb -f "$deb" Package Version Depends

dpkg -x "$deb" "$scratch/root"
"$scratch/root/usr/bin/TOVARK" "$root/examples/sample-v2.INC" "$scratch/new.INC" 2 \
  >"$scratch/out"
cmp "$scratch/new.INC" "$root/examples/sample-v2.expected.INC"
echo "the installed TOVARK converts the example exactly"

MANWIDTH=80 man -l "$scratch/root/usr/share/man/man1/TOVARK.1" >"$scratch/page" \
  2>"$scratch/page-warnings"
[ ! -s "$scratch/page-warnings" ] || { cat "$scratch/page-warnings"; exit 1; }
grep -q "TOVARK: Unable to open" "$scratch/page"
echo "first screen of man -l on the installed page:"
head -n 24 "$scratch/page"

DESTDIR="$scratch/destdir" cmake --install "$build" --prefix /opt/tovark >/dev/null
test -x "$scratch/destdir/opt/tovark/bin/TOVARK"
test -f "$scratch/destdir/opt/tovark/share/man/man1/TOVARK.1"
echo "cmake --install honours the prefix and DESTDIR"
