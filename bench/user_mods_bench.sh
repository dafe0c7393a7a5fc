#!/bin/sh
# Builds and runs the user-mods listing benchmark (local files only). Needs a
# configured build folder (default: build beside this folder) and unzip.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-"$root/build"}
cmake --build "$build" -j4 --target corvane_mods corvane_mods_test_support >/dev/null
out="$build/user_mods_bench"
g++ -std=c++23 -O2 -I"$root/src" -I"$root/tests" -I"$build/generated" "$here/user_mods_bench.cpp" \
    "$build/tests/mods/libcorvane_mods_test_support.a" "$build/tests/support/libcorvane_test_support.a" \
    "$build/src/mods/libcorvane_mods.a" "$build/src/game/libcorvane_game.a" \
    "$build/src/core/libcorvane_core.a" \
    -licuuc -lzip -lz -lpthread -o "$out"
"$out"
