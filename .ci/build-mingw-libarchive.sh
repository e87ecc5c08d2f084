#!/bin/bash
# Builds libarchive for 64-bit Windows (x86_64-w64-mingw32), static, with
# the libraries of the compressions it reads: zlib, bzip2, xz's liblzma and
# zstd. Debian ships none of them built for MinGW but libz-mingw-w64, so all
# five come from Debian's source packages, with Debian's patches, fetched
# with `apt-get source`; nothing of them is kept in this project.
#
#   .ci/build-mingw-libarchive.sh [CACHE]
#   .ci/build-mingw-libarchive.sh --add-sources
#
# CACHE (default: build-windows-libarchive) holds one prefix for each set of
# source versions and each version of this script, named after them; an
# existing one is used as it is. The last line on standard output is the
# prefix, with include/ and lib/ in it, for the Windows build:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#     -DTOVARK_LIBARCHIVE_PREFIX="$(.ci/build-mingw-libarchive.sh)"
#
# Where apt has no deb-src lines yet, they are added for the same archives
# and suites as its deb lines, in a sources file of their own, and the lists
# are updated: that takes root. Fetching and building do not.
# --add-sources only adds those lines, for an update the caller makes. Needs
# dpkg-dev, cmake, make and g++-mingw-w64-x86-64-posix. What the builds
# print goes to CACHE/build.log.
set -euo pipefail

host=x86_64-w64-mingw32
cc=$host-gcc-posix
packages=(zlib bzip2 xz-utils libzstd libarchive)
script=$(readlink -f "$0")
adding_only=false
if [ "${1:-}" = --add-sources ]; then adding_only=true; shift; fi
cache=${1:-build-windows-libarchive}
jobs=$(nproc 2>/dev/null || echo 4)
[ "$jobs" -le 6 ] || jobs=6

# The versions of a package's source that apt knows, the newest first.
source_versions() {
  apt-cache showsrc --only-source "$1" 2>/dev/null |
    awk '/^Version:/ {print $2}' | sort -urV
}

# A version's name in file names: without its epoch.
without_epoch() { echo "${1#*:}"; }

# Fetches and unpacks a package's source into FOLDER/PACKAGE, the newest
# version that the mirror serves, and prints that version. A mirror may
# list a version in its index that it does not hold yet.
fetch_source() {
  local package=$1 folder=$2 version
  for version in $(source_versions "$package"); do
    rm -rf "${folder:?}/$package"
    mkdir -p "$folder/$package"
    # apt's download, done as root, drops to the user _apt, who must be
    # able to write the folder.
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
      chown _apt "$folder/$package"
    fi
    if (cd "$folder/$package" && apt-get source -qq "$package=$version") \
      >>"$log" 2>&1; then
      echo "$version"
      return 0
    fi
    echo "$package $version could not be fetched; trying an older one" >&2
  done
  echo "no source of $package could be fetched; the log's end:" >&2
  tail -n 20 "$log" >&2
  return 1
}

# The prefix's name for these versions, with this script's digest.
prefix_name() {
  local name="" index
  for index in "${!packages[@]}"; do
    name+="${packages[index]}_$(without_epoch "${versions[index]}")-"
  done
  echo "$name$(sha256sum "$script" | cut -c1-12)"
}

# deb-src lines for the enabled deb lines of each sources file, one-line
# and deb822 alike; ours, when it is there, is left out.
add_source_lines() {
  local lists=/etc/apt/sources.list.d own_list own_sources file
  own_list=$lists/tovark-deb-src.list
  own_sources=$lists/tovark-deb-src.sources
  [ "$(id -u)" -eq 0 ] || {
    echo "apt has no deb-src lines; run this as root once to add them" >&2
    exit 1
  }
  : >"$own_list.new"
  : >"$own_sources.new"
  for file in /etc/apt/sources.list "$lists"/*.list; do
    [ -f "$file" ] && [ "$file" != "$own_list" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >>"$own_list.new"
  done
  for file in "$lists"/*.sources; do
    [ -f "$file" ] && [ "$file" != "$own_sources" ] || continue
    # A stanza is kept when its Types holds deb and it is not disabled; it
    # is written again with Types: deb-src and every other field as it is.
    awk '
      function flush() {
        if (stanza != "" && has_deb && !disabled) printf "%s\n", stanza
        stanza = ""; has_deb = 0; disabled = 0
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      tolower($1) == "types:" {
        for (i = 2; i <= NF; i++) if ($i == "deb") has_deb = 1
        stanza = stanza "Types: deb-src\n"; next
      }
      tolower($1) == "enabled:" && tolower($2) == "no" { disabled = 1 }
      { stanza = stanza $0 "\n" }
      END { flush() }
    ' "$file" >>"$own_sources.new"
  done
  for file in "$own_list" "$own_sources"; do
    if [ -s "$file.new" ]; then mv "$file.new" "$file"; else rm -f "$file.new"; fi
  done
  echo "added deb-src lines: $(ls "$own_list" "$own_sources" 2>/dev/null | xargs)" >&2
}

if $adding_only; then
  [ -n "$(source_versions libarchive)" ] || add_source_lines
  exit 0
fi
if [ -z "$(source_versions libarchive)" ]; then
  add_source_lines
  apt-get update -qq >&2
fi
cache=$(mkdir -p "$cache" && cd "$cache" && pwd)
log=$cache/build.log
: >"$log"
# Built already when the newest versions were built; else the sources are
# fetched, and their versions may be older ones.
versions=()
for package in "${packages[@]}"; do
  version=$(source_versions "$package" | head -n 1)
  [ -n "$version" ] || { echo "apt knows no source package $package" >&2; exit 1; }
  versions+=("$version")
done
prefix=$cache/$(prefix_name)
# Where the mirror lacked the newest and older ones were built, a note
# names what they were built into.
fetched=$prefix.fetched
[ ! -e "$fetched" ] || prefix=$cache/$(cat "$fetched")
if [ -e "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
start=$(date +%s)
work=$cache/work
rm -rf "$work"
mkdir -p "$work"
versions=()
for package in "${packages[@]}"; do
  versions+=("$(fetch_source "$package" "$work")")
done
prefix=$cache/$(prefix_name)
[ "$cache/$(prefix_name).fetched" = "$fetched" ] || prefix_name >"$fetched"
if [ -e "$prefix/.complete" ]; then
  rm -rf "$work"
  echo "$prefix"
  exit 0
fi
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"
echo "building libarchive for $host into $prefix (log: $log)" >&2
unpacked() { find "$work/$1" -maxdepth 1 -mindepth 1 -type d | head -n 1; }
cflags="-O2 -I$prefix/include"

build() {
  local name=$1
  shift
  echo "== $name" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "building $name failed; the log's end:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

# A static library of these C files of the current folder, where the
# source's own build makes programs and shared libraries too.
static_library() {
  local library=$1 objects=() file
  shift
  for file in "$@"; do
    "$cc" $cflags -c "$file.c" -o "$file.o"
    objects+=("$file.o")
  done
  "$host-ar" rcs "$prefix/lib/$library" "${objects[@]}"
}

build_zlib() (
  cd "$(unpacked zlib)"
  static_library libz.a adler32 compress crc32 deflate gzclose gzlib gzread \
    gzwrite infback inffast inflate inftrees trees uncompr zutil
  cp zlib.h zconf.h "$prefix/include/"
)

build_bzip2() (
  cd "$(unpacked bzip2)"
  static_library libbz2.a blocksort huffman crctable randtable compress \
    decompress bzlib
  cp bzlib.h "$prefix/include/"
)

build_xz() (
  cd "$(unpacked xz-utils)"
  ./configure --host="$host" CC="$cc" CFLAGS="-O2" --prefix="$prefix" \
    --disable-shared --enable-static --disable-xz --disable-xzdec \
    --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
    --disable-scripts --disable-doc --disable-nls --disable-threads
  make -C src/liblzma -j"$jobs"
  make -C src/liblzma install
)

build_zstd() (
  cd "$(unpacked libzstd)/lib"
  make -j"$jobs" libzstd.a CC="$cc" AR="$host-ar" CFLAGS="-O2" \
    ZSTD_LEGACY_SUPPORT=0
  cp zstd.h zstd_errors.h zdict.h "$prefix/include/"
  cp libzstd.a "$prefix/lib/"
)

# libarchive with its CMake build, the formats' libraries above and the
# system's CNG for the encrypted ones; no programs, no tests. Its check of
# whether zlib was built for the stdcall convention runs a program, which a
# cross-build cannot, and CMake 3.25 crashes trying: the zlib above was not.
build_libarchive() (
  local source
  source=$(unpacked libarchive)
  cmake -S "$source" -B "$work/libarchive-build" \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_RC_COMPILER="$host-windres" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$host" \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
    -DBZIP2_INCLUDE_DIR="$prefix/include" \
    -DBZIP2_LIBRARIES="$prefix/lib/libbz2.a" \
    -DLIBLZMA_INCLUDE_DIR="$prefix/include" \
    -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" \
    -DZSTD_INCLUDE_DIR="$prefix/include" -DZSTD_LIBRARY="$prefix/lib/libzstd.a" \
    -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF \
    -DENABLE_CNG=ON -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON \
    -DENABLE_ZSTD=ON -DENABLE_WERROR=OFF \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB="$prefix/lib/libz.a"
  cmake --build "$work/libarchive-build" --target archive_static -j"$jobs"
  cp "$source/libarchive/archive.h" "$source/libarchive/archive_entry.h" \
    "$prefix/include/"
  cp "$work/libarchive-build/libarchive/libarchive.a" "$prefix/lib/" 2>/dev/null ||
    cp "$work/libarchive-build/libarchive/libarchive_static.a" \
      "$prefix/lib/libarchive.a"
)

build zlib build_zlib
build bzip2 build_bzip2
build xz build_xz
build zstd build_zstd
build libarchive build_libarchive
rm -rf "$work"
prefix_name >"$prefix/.complete"
echo "built in $(($(date +%s) - start)) s" >&2
echo "$prefix"
