#!/bin/bash
# Makes the first inputs of fuzz_members in OUT: small archives of each
# format the walk reads, written by the tools CI installs (.ci/run), of a
# few INC files, a folder, links, names that climb out or are absolute, a
# name given twice, and archives inside archives to past the depth rule.
# A tool the machine lacks is passed over with a word.
# Usage: member_seeds.sh OUT
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
out=$(mkdir -p "$1" && cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

have() {
  command -v "$1" >/dev/null || { echo "member_seeds: no $1, passed over" >&2; return 1; }
}

# A version 1 INC file of two records, one of a single record, a folder.
printf '\001\000\000\000\003\000abc\002\000\000\000\001\000z' >a.INC
mkdir d
printf '\007\000\000\000\001\000x' >d/b.INC
ln -s a.INC link
ln a.INC hard.INC
files=(a.INC d d/b.INC link hard.INC)

tar -b 1 -cf "$out/plain.tar" "${files[@]}"
tar -b 1 -cf "$out/pax.tar" --format=pax "${files[@]}"
tar -b 1 -cf "$out/v7.tar" --format=v7 a.INC d/b.INC
# Names a member may not be written at, kept as stored with -P.
tar -b 1 -cf "$out/climbs.tar" -P --transform='s,^a,../a,;s,^d/b,/abs/b,' \
  a.INC d/b.INC
# The same name twice, the second appended after the first.
cp "$out/plain.tar" twice.tar
tar -b 1 -rf twice.tar a.INC
mv twice.tar "$out/twice.tar"

have gzip && gzip -9 -n -c "$out/plain.tar" >"$out/plain.tar.gz" &&
  gzip -9 -n -c a.INC >"$out/single.gz"
have bzip2 && bzip2 -9 -c "$out/plain.tar" >"$out/plain.tar.bz2"
have xz && xz -c "$out/plain.tar" >"$out/plain.tar.xz" &&
  xz -c --format=lzma a.INC >"$out/single.lzma"
have zstd && zstd -q -c "$out/plain.tar" >"$out/plain.tar.zst"
have cpio && for format in newc odc bin crc; do
  printf '%s\n' "${files[@]}" | cpio -o --quiet -H "$format" >"$out/$format.cpio"
done
have ar && ar rcS "$out/members.a" a.INC d/b.INC
if have zip; then
  zip -q -y "$out/plain.zip" "${files[@]}"
  zip -q -0 "$out/stored.zip" a.INC d/b.INC
  # A '\\' in a name, which DOS and Windows take for a folder's.
  mkdir names
  printf 'y' >'names/x\..\..\y.INC'
  (cd names && zip -q "$out/backslash.zip" 'x\..\..\y.INC')
fi
have 7z && 7z a -bd -bso0 -bsp0 "$out/plain.7z" a.INC d >/dev/null
have lha && lha cq "$out/plain.lzh" a.INC d/b.INC
# An ISO image is mostly zeros: compressed it is a small input.
if have xorriso && have gzip; then
  xorriso -as mkisofs -quiet -R -J -o image.iso a.INC d 2>/dev/null
  gzip -9 -n -c image.iso >"$out/image.iso.gz"
fi

# Disk images, as small as their file systems allow: a FAT12 volume of a
# long name, a folder and a read-only file, and a disk of two partitions,
# each of its own volume; one inside a zip too.
if have mkfs.fat && have mcopy && have sfdisk; then
  export MTOOLS_SKIP_CHECK=1
  mkfs.fat -C -F 12 "$out/floppy.img" 64 >/dev/null
  mmd -i "$out/floppy.img" ::/D
  mcopy -i "$out/floppy.img" a.INC ::/A.INC
  mcopy -i "$out/floppy.img" d/b.INC "::/D/long name.INC"
  mattrib -i "$out/floppy.img" +r ::/A.INC
  truncate -s 120K "$out/disk.img"
  printf 'label: dos\n1,100,1\n,,1\n' | sfdisk -q "$out/disk.img"
  mkfs.fat -F 12 --offset 1 "$out/disk.img" 50 >/dev/null 2>&1
  mkfs.fat -F 12 --offset 101 "$out/disk.img" 69 >/dev/null 2>&1
  mcopy -i "$out/disk.img@@512" a.INC ::/ONE.INC
  mcopy -i "$out/disk.img@@$((101 * 512))" d/b.INC ::/TWO.INC
  ! have zip || (cd "$out" && zip -q -9 "$out/floppy.zip" floppy.img)
fi

# Archives inside archives: a tar in a zip holding a tar.gz, one level past
# the depth rule, and a single compressed file among the members.
cp "$out/plain.tar.gz" inner.tar.gz
tar -b 1 -cf middle.tar a.INC inner.tar.gz
[ ! -e "$out/single.gz" ] || cp "$out/single.gz" middle.gz
if have zip; then
  zip -q "$out/nested.zip" middle.tar $([ -e middle.gz ] && echo middle.gz)
fi
tar -b 1 -cf "$out/nested.tar" middle.tar
ls "$out" | wc -l | sed 's/$/ seeds made/'
