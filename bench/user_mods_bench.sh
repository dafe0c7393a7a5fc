#!/bin/sh
# Builds and runs the user-mods listing benchmark (local files only). Needs a
# configured build folder (default: build beside this folder) and unzip.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-"$root/build"}
cmake --build "$build" --target user_mods_bench >/dev/null
out="$build/bench/user_mods_bench"
"$out"
