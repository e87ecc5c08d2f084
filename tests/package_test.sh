#!/bin/bash
# package_test.sh BUILD_DIR
#
# Builds the Debian package from BUILD_DIR (configured without tests) and the
# RPM from a build tree of its own, and has lintian and rpmlint check them;
# checks the hardening of the Debian package's programs; unpacks each package
# into a scratch root, converts the shipped example with the unpacked TOVARK,
# scans it with the unpacked INCSCAN, migrates the examples' folder with the
# unpacked INCMIGRATE and reads the unpacked manual pages; then checks that
# `cmake --install` honours the prefix and DESTDIR.
set -euo pipefail
. "$(dirname "$0")/build_dir.sh"

# Reads the manual page of PROGRAM under the root, which has to render
# without a warning and say PROGRAM's own message.
check_page() {
  local unpacked=$1 program=$2
  MANWIDTH=80 man -l "$unpacked/usr/share/man/man1/$program.1.gz" >"$scratch/page" \
    2>"$scratch/page-warnings"
  [ ! -s "$scratch/page-warnings" ] || { cat "$scratch/page-warnings"; exit 1; }
  grep -q "$program: Unable to open" "$scratch/page"
}

# Migrates the example INC files into a scratch target with INCMIGRATE
# under the root: the old example converted, the converted one copied, both
# equal to the expected bytes, and the manifest's sums checked by sha256sum.
check_migration() {
  local unpacked=$1
  [ "$("$unpacked/usr/bin/INCMIGRATE" --version)" = "INCMIGRATE $version" ]
  rm -rf "$scratch/migrated" "$scratch/samples"
  mkdir "$scratch/samples"
  cp "$root"/examples/*.INC "$scratch/samples/"
  "$unpacked/usr/bin/INCMIGRATE" "$scratch/samples" "$scratch/migrated" \
    >"$scratch/migrate-out" 2>"$scratch/migrate-err"
  [ ! -s "$scratch/migrate-out" ]
  sed 's/ in [0-9.]* s$/ in T s/' "$scratch/migrate-err" |
    cmp - <(echo "INCMIGRATE: 1 converted (0 version 1, 1 version 2), 1 copied, 0 up to date, 0 skipped, 0 failed; 0.0 MB in T s")
  for name in sample-v2.INC sample-v2.expected.INC; do
    cmp "$scratch/migrated/$name" "$root/examples/sample-v2.expected.INC"
  done
  (cd "$scratch/migrated" && sha256sum --quiet -c .incmigrate/manifest-sha256.txt)
  echo "the unpacked INCMIGRATE migrates the examples exactly"
}

# Converts and scans the example with the programs under the root and reads
# their pages.
check_unpacked() {
  local unpacked=$1
  "$unpacked/usr/bin/TOVARK" "$root/examples/sample-v2.INC" "$scratch/new.INC" 2 \
    >"$scratch/out"
  cmp "$scratch/new.INC" "$root/examples/sample-v2.expected.INC"
  rm "$scratch/new.INC"
  echo "the unpacked TOVARK converts the example exactly"
  (cd "$root" && "$unpacked/usr/bin/INCSCAN" examples/sample-v2.INC \
    examples/sample-v2.expected.INC) >"$scratch/scan"
  printf '%s\n' \
    "examples/sample-v2.INC: version 2, 33 records; convert with: TOVARK examples/sample-v2.INC NEW.INC 2" \
    "examples/sample-v2.expected.INC: current, 33 records, new_block zero in every record" |
    cmp - "$scratch/scan"
  echo "the unpacked INCSCAN tells the example's layout"
  check_migration "$unpacked"
  check_page "$unpacked" INCSCAN
  check_page "$unpacked" INCMIGRATE
  check_page "$unpacked" TOVARK
  grep -q "Permission is hereby granted" "$unpacked/usr/share/doc/tovark/copyright"
  echo "and their manual pages read; first screen of man -l TOVARK.1.gz:"
  head -n 12 "$scratch/page"
}

(cd "$build" && cpack -G DEB >/dev/null)
deb=$build/tovark_${version}_$(dpkg --print-architecture).deb
echo "dpkg -c $(basename "$deb"):"
dpkg -c "$deb"
dpkg-deb -f "$deb" Package Version Depends Maintainer
# INCSCAN and INCMIGRATE read archive files with libarchive.
dpkg-deb -f "$deb" Depends | grep -q 'libarchive13' ||
  { echo "the package does not depend on libarchive13"; exit 1; }
# A build where The Sleuth Kit is found reads disk images with it, loaded
# only when one is met: the package names it, as no program does.
if [ -e /usr/include/tsk/libtsk.h ]; then
  dpkg-deb -f "$deb" Depends | grep -q 'libtsk[0-9]' ||
    { echo "the package does not depend on The Sleuth Kit's library"; exit 1; }
fi
echo "lintian --display-info $(basename "$deb"):"
lintian --fail-on error,warning --display-info "$deb" | tee "$scratch/lintian"
# Its informational tags tell of missing hardening and of sections left in.
if grep -E ': (hardening-|binary-has-unneeded-section)' "$scratch/lintian"; then
  exit 1
fi
echo "lintian: no error, no warning, no hardening or section left to do"
dpkg -x "$deb" "$scratch/deb"
# Every program the package installs, hardened as Debian hardens its own.
# Debian 12's C library start files carry no mark of x86's control-flow
# protection, so no program linked with them carries it: hardening-check is
# not asked for it, and on x86 each object the programs are built from has
# to carry the mark.
for program in "$scratch/deb/usr/bin/"*; do
  hardening-check --nocfprotection "$program"
done
case $(dpkg --print-architecture) in
  amd64 | i386)
    find "$build/CMakeFiles" -path '*.dir/*' -name '*.o' -print0 |
      while IFS= read -r -d '' object; do
        readelf -n "$object" | grep -q 'x86 feature: IBT, SHSTK' ||
          { echo "$object: no control-flow protection"; exit 1; }
      done
    echo "and every object they are built from has x86's control-flow protection"
    ;;
esac
check_unpacked "$scratch/deb"

# rpmbuild refuses a build folder whose path holds a blank, so the RPM is
# built in a tree of its own under /tmp, from the same sources.
rpm_build=$(mktemp -d /tmp/tovark-rpm.XXXXXX)
trap 'rm -rf "$scratch" "$rpm_build"' EXIT
werror=$(sed -n 's/^TOVARK_WERROR:BOOL=//p' "$build/CMakeCache.txt")
cmake -S "$root" -B "$rpm_build" -DBUILD_TESTING=OFF -DTOVARK_WERROR="$werror" >/dev/null
cmake --build "$rpm_build" --parallel >/dev/null
(cd "$rpm_build" && cpack -G RPM >/dev/null)
rpm=$(ls "$rpm_build"/tovark-"$version"-1.*.rpm)
echo "rpm -qlp $(basename "$rpm"):"
rpm -qlp "$rpm"
rpmlint -r "$root/packaging/rpmlintrc" "$rpm"
mkdir "$scratch/rpm"
rpm2cpio "$rpm" | (cd "$scratch/rpm" && cpio -idm --quiet)
check_unpacked "$scratch/rpm"

DESTDIR="$scratch/destdir" cmake --install "$build" --prefix /opt/tovark >/dev/null
for program in TOVARK INCSCAN INCMIGRATE; do
  test -x "$scratch/destdir/opt/tovark/bin/$program"
  test -f "$scratch/destdir/opt/tovark/share/man/man1/$program.1.gz"
done
echo "cmake --install honours the prefix and DESTDIR"
