#!/bin/sh
# Builds and runs the master-server list benchmark: 5 MiB and 50 MiB lists, read
# by the streaming reader, through the loopback HTTP path, and (for contrast) as
# one in-memory document. Needs a configured build folder with the servers
# library built (default: build-servers beside this folder).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-"$root/build-servers"}
cmake --build "$build" --target corvane_servers >/dev/null
out="$build/master_list_bench"
g++ -std=c++23 -O2 $(pkg-config --cflags cpp-httplib) -I"$root/src" -I"$build/generated" "$here/master_list_bench.cpp" \
    "$build/src/servers/libcorvane_servers.a" "$build/src/core/libcorvane_core.a" \
    $(pkg-config --libs cpp-httplib) -lcurl -lpthread -o "$out"
for mode in stream http whole; do
  for size in 5 50; do
    "$out" "$size" "$mode"
  done
done
