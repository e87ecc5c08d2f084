#!/bin/bash
# source_archive_test.sh BUILD_DIR
#
# Builds the source archive from BUILD_DIR, checks that it unpacks into one
# folder tovark-VERSION/ holding the tracked sources and nothing else, and
# runs the unpacked README's set-up commands in that folder, in an otherwise
# empty one, as a new user would.
set -euo pipefail
. "$(dirname "$0")/build_dir.sh"

(cd "$build" && cpack --config CPackSourceConfig.cmake >/dev/null)
archive=$build/tovark-$version.tar.gz
tar -tzf "$archive" | grep -v '/$' | sort >"$scratch/archived"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  # Exactly what git tracks, with nothing of a build or of git itself.
  git -C "$root" ls-files --cached --others --exclude-standard |
    sed "s|^|tovark-$version/|" | sort | diff - "$scratch/archived"
  echo "$(basename "$archive") holds the $(wc -l <"$scratch/archived") tracked files"
fi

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
