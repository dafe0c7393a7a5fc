#!/bin/sh
# Builds and runs the mods synchronisation benchmark (loopback only). Builds in
# BUILD_DIR (default: build-mods beside this folder), configuring it when needed;
# needs curl.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-"$root/build-mods"}
"$here/build_target.sh" "$build" mods_sync_bench
out="$build/bench/mods_sync_bench"
"$out"
