#!/bin/sh
# Builds and runs the self-update benchmark (loopback HTTPS only). Needs a
# configured build folder (default: build beside this folder), curl, minisign and
# openssl.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-"$root/build"}
cmake --build "$build" --target corvane_update_test_support >/dev/null
out="$build/update_bench"
g++ -std=c++23 -O2 $(pkg-config --cflags cpp-httplib) -I"$root/src" -I"$root/tests" -I"$build/generated" "$here/update_bench.cpp" \
    "$build/tests/update/libcorvane_update_test_support.a" \
    "$build/tests/support/libcorvane_test_support.a" \
    "$build/src/update/libcorvane_update.a" "$build/src/game/libcorvane_game.a" \
    "$build/src/core/libcorvane_core.a" \
    -lcpp-httplib -lssl -lcrypto -lsodium -larchive -lcurl -lgtest -lpthread -o "$out"
"$out"
