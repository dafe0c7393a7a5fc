#!/bin/sh
# bench/build_target.sh BUILD_DIR TARGET: builds one of the benchmarks' measuring
# programs. A tree configured without them (as `make run` does) is switched to
# CORVANE_TESTS=ON CORVANE_BENCH=ON first; a missing folder is configured anew.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
target=$2
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCORVANE_TESTS=ON -DCORVANE_BENCH=ON >/dev/null
elif ! grep -qx 'CORVANE_TESTS:BOOL=ON' "$build/CMakeCache.txt" ||
     ! grep -qx 'CORVANE_BENCH:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake -S "$root" -B "$build" -DCORVANE_TESTS=ON -DCORVANE_BENCH=ON >/dev/null
fi
cmake --build "$build" --target "$target" >/dev/null
