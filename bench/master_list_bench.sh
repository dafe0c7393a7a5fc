#!/bin/sh
# Master-server list benchmark: the streaming reader against simdjson On-Demand
# (the reference) over the same 5 MiB and 50 MiB files, interleaved runs, medians.
# Also, once each, the loopback HTTP path and a whole-document parse for contrast.
#
#   bench/master_list_bench.sh [BUILD_DIR] [RUNS]     (defaults: build, 7)
#
# Needs libsimdjson-dev (scripts/install-deps.sh test installs it).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-"$root/build"}
runs=${2:-7}
"$here/build_target.sh" "$build" master_list_bench
out="$build/bench/master_list_bench"
work=$(mktemp -d /tmp/corvane-master-list.XXXXXX)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

echo "runs: $runs per reader and size, interleaved; load: $(cut -d' ' -f1-3 /proc/loadavg) (1/5/15 min)"
printf '%-9s %5s %10s %10s %10s %13s %12s %10s\n' reader MiB "median s" "x simdjson" "parse s" "parse ratio" "peak RSS KiB" "read growth"
for size in 5 50; do
  file="$work/list-$size.json"
  "$out" write "$size" "$file"
  : > "$work/stream.txt"; : > "$work/simdjson.txt"
  i=0
  while [ "$i" -lt "$runs" ]; do
    "$out" stream "$file" >> "$work/stream.txt"
    "$out" simdjson "$file" >> "$work/simdjson.txt"
    i=$((i + 1))
  done
  ref=$(cut -d' ' -f2 "$work/simdjson.txt" | median)
  ref_parse=$(cut -d' ' -f7 "$work/simdjson.txt" | median)
  for reader in stream simdjson; do
    t=$(cut -d' ' -f2 "$work/$reader.txt" | median)
    parse=$(cut -d' ' -f7 "$work/$reader.txt" | median)
    peak=$(cut -d' ' -f3 "$work/$reader.txt" | median)
    grown=$(cut -d' ' -f4 "$work/$reader.txt" | median)
    grep -q MISSING "$work/$reader.txt" && echo "$reader missed the last entry" >&2
    awk -v r="$reader" -v s="$size" -v t="$t" -v ps="$parse" -v p="$peak" -v g="$grown" \
        -v ref="$ref" -v rp="$ref_parse" \
      'BEGIN {printf "%-9s %5d %10.4f %10.2f %10.4f %13.2f %12d %10d\n", r, s, t, t / ref, ps, ps / rp, p, g}'
  done
  for reader in http whole; do
    if [ "$reader" = http ]; then line=$("$out" http "$size"); else line=$("$out" whole "$file"); fi
    echo "$line" | awk -v s="$size" -v ref="$ref" \
      '{printf "%-9s %5d %10.4f %10.2f %10s %13s %12d %10d   (one run)\n", $1, s, $2, $2 / ref, "-", "-", $3, $4}'
  done
done
echo "median s: reading the file and parsing it; parse s: the parse alone (simdjson after loading"
echo "the whole file, the stream reader inside its feed calls); read growth: peak RSS added during the read"
