#!/bin/sh
# Builds and runs the mods synchronisation benchmark (loopback only). Needs a
# configured build folder (default: build-mods beside this folder) and curl.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-"$root/build-mods"}
cmake --build "$build" --target corvane_mods corvane_mods_test_support >/dev/null
out="$build/mods_sync_bench"
g++ -std=c++23 -O2 -I"$root/src" -I"$root/tests" -I"$build/generated" "$here/mods_sync_bench.cpp" \
    "$build/tests/mods/libcorvane_mods_test_support.a" \
    "$build/src/mods/libcorvane_mods.a" "$build/src/game/libcorvane_game.a" \
    "$build/src/servers/libcorvane_servers.a" "$build/src/core/libcorvane_core.a" \
    -lcurl -lzip -lz -lpthread -o "$out"
"$out"
