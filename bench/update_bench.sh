#!/bin/sh
# Builds and runs the self-update benchmark (loopback HTTPS only). Needs a
# configured build folder (default: build beside this folder), curl, minisign and
# openssl.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-"$root/build"}
cmake --build "$build" --target update_bench >/dev/null
out="$build/bench/update_bench"
"$out"
