#!/bin/sh
# bench/build_target.sh BUILD_DIR TARGET: builds one of the benchmarks' measuring
# programs. A tree configured without them (as `make run` does) is switched to
# CORVANE_TESTS=ON CORVANE_BENCH=ON first; a missing folder is configured anew.
# Quiet when all goes well; a failing step shows its output and stops the caller.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
target=$2
log=$(mktemp /tmp/corvane-bench-build.XXXXXX)
trap 'rm -f "$log"' EXIT

quietly() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "$0: building $target failed: $*" >&2
    exit 1
  fi
}

if [ ! -f "$build/CMakeCache.txt" ]; then
  quietly cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DCORVANE_TESTS=ON -DCORVANE_BENCH=ON
elif ! grep -qx 'CORVANE_TESTS:BOOL=ON' "$build/CMakeCache.txt" ||
     ! grep -qx 'CORVANE_BENCH:BOOL=ON' "$build/CMakeCache.txt"; then
  quietly cmake -S "$root" -B "$build" -DCORVANE_TESTS=ON -DCORVANE_BENCH=ON
fi
quietly cmake --build "$build" --target "$target"
