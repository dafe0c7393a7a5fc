#!/bin/sh
# Builds and runs the mods synchronisation benchmark (loopback only). Needs a
# configured build folder (default: build-mods beside this folder) and curl.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-"$root/build-mods"}
cmake --build "$build" --target mods_sync_bench >/dev/null
out="$build/bench/mods_sync_bench"
"$out"
