#!/bin/sh
# Builds and runs the self-update benchmark (loopback HTTPS only). Builds in
# BUILD_DIR (default: build beside this folder), configuring it when needed; needs
# curl, minisign and openssl.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-"$root/build"}
"$here/build_target.sh" "$build" update_bench
out="$build/bench/update_bench"
"$out"
