#!/bin/sh
# Builds and runs the user-mods listing benchmark (local files only). Builds in
# BUILD_DIR (default: build beside this folder), configuring it when needed; needs
# unzip.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-"$root/build"}
"$here/build_target.sh" "$build" user_mods_bench
out="$build/bench/user_mods_bench"
"$out"
