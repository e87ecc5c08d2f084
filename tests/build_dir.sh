# Sourced by the package tests, which take a build tree as $1: sets root
# (the source tree), build, version (the project's, from the build's cache)
# and scratch, a folder removed when the test ends.
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
