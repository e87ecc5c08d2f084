#!/bin/bash
# source_archive_test.sh BUILD_DIR
#
# Copies the source tree, but its build trees, into a folder whose path holds
# a dot, a blank, +, [ and $, which regular expressions, CMake's lists and
# shells read specially, and leaves there what git, a build, the benchmark
# and fuzzing leave behind. Builds the source archive from a build tree
# configured in the copy, checks that it unpacks into one folder
# tovark-VERSION/ holding the tracked sources and nothing else, and runs the
# unpacked README's set-up commands in that folder, in an otherwise empty
# one, as a new user would. BUILD_DIR gives the version.
set -euo pipefail
. "$(dirname "$0")/build_dir.sh"

copy="$scratch/tovark newcomer.1+[\$HOME/tovark"
mkdir -p "$copy"
tar -C "$root" --exclude='./build*' -cf - . | tar -C "$copy" -xf -
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  # Exactly what git tracks.
  git -C "$root" ls-files --cached --others --exclude-standard >"$scratch/sources"
else
  (cd "$copy" && find . -type f | sed 's|^\./||') >"$scratch/sources"
  mkdir "$copy/.git"
  echo "[core]" >"$copy/.git/config"
fi
mkdir -p "$copy/build-old" "$copy/fuzz-corpus"
for left in build-old/CMakeCache.txt fuzz-corpus/crash tovark-bench.csv incscan-bench.csv incmigrate-bench.csv; do
  echo left >"$copy/$left"
done

cmake -S "$copy" -B "$copy/build" -DBUILD_TESTING=OFF >"$scratch/cmake.log" 2>&1 ||
  { cat "$scratch/cmake.log"; exit 1; }
(cd "$copy/build" && cpack --config CPackSourceConfig.cmake) >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
# A value CPack could not read back comes with a warning.
if grep -qi warning "$scratch/cmake.log" "$scratch/cpack.log"; then
  cat "$scratch/cmake.log" "$scratch/cpack.log"
  exit 1
fi
archive=$copy/build/tovark-$version.tar.gz
tar -tzf "$archive" | grep -v '/$' | sort >"$scratch/archived"
sed "s|^|tovark-$version/|" "$scratch/sources" | sort | diff - "$scratch/archived"
echo "$(basename "$archive"), made in \"$copy\", holds the" \
  "$(wc -l <"$scratch/archived") tracked files"

mkdir "$scratch/empty"
tar -xzf "$archive" -C "$scratch/empty"
[ "$(ls -A "$scratch/empty")" = "tovark-$version" ]
cd "$scratch/empty/tovark-$version"
bash "$root/tests/setup_commands.sh" README.md >"$scratch/commands"
[ "$(wc -l <"$scratch/commands")" -eq 2 ]
while IFS= read -r command; do
  echo "\$ $command"
  bash -c "$command" </dev/null
done <"$scratch/commands"
echo "the unpacked sources build and pass as the README says"
