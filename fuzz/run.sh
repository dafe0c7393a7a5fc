#!/usr/bin/env bash
# Builds every fuzz target with clang in its own tree and runs each over its
# corpus (seeded by seeds.py, site_seeds.py and reader_seeds.py).
#
#   fuzz/run.sh seeds       each input of each seed corpus once, no mutation (seconds)
#   fuzz/run.sh [SECONDS]   fuzzes each target for SECONDS (default 60)
#
# FUZZ_BUILD names the tree (default build-fuzz), JOBS the build's parallelism.
# A crash, a sanitizer report or a fuzz_*.cpp without a row below fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-60}"
build="${FUZZ_BUILD:-build-fuzz}"
jobs="${JOBS:-$(nproc)}"
if [ "$mode" = seeds ]; then
  limit=(-runs=0)
elif [[ "$mode" =~ ^[0-9]+$ ]]; then
  limit=(-max_total_time="$mode")
else
  echo "usage: $0 [seeds|SECONDS]" >&2
  exit 2
fi

# target, corpus folder, longest input
targets='
archive_directory archive 70000
drive_page page 8192
mod_description mod 70000
json5 json5 8192
site_answer site 65536
update_manifest manifest 4096
minisign minisign 2048
update_package package 65536
settings settings 8192
client_settings client 16384
master_list master 16384
page_message message 8192
screenshot screenshot 65536
group_copy group 16384
'
for source in fuzz/*_fuzz.cpp; do
  name="$(basename "$source" _fuzz.cpp)"
  grep -q "^$name " <<<"$targets" || { echo "$0: no corpus row for $source" >&2; exit 1; }
done

CORVANE_FUZZ=1 scripts/install-deps.sh test
if [ ! -f "$build/build.ninja" ] || ! grep -qx 'CORVANE_TESTS:BOOL=OFF' "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" -G Ninja -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF \
        -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
fi
cmake --build "$build" -j "$jobs" --target fuzz_targets

corpus="$build/fuzz-corpus"
rm -rf "$corpus/seeds"
for folder in $(awk 'NF { print $2 }' <<<"$targets"); do
  mkdir -p "$corpus/$folder" "$corpus/seeds/$folder"
done
python3 fuzz/seeds.py "$corpus/seeds/archive" "$corpus/seeds/page" "$corpus/seeds/mod" \
        "$corpus/seeds/json5" "$corpus/seeds/manifest" "$corpus/seeds/minisign" \
        "$corpus/seeds/package"
python3 fuzz/site_seeds.py "$corpus/seeds/site"
# Debian's Python: the picture seeds are made with its imaging module.
/usr/bin/python3 fuzz/reader_seeds.py "$corpus/seeds"

while read -r target folder length; do
  [ -n "$target" ] || continue
  if [ "$mode" = seeds ]; then
    echo "fuzz_$target: its seeds"
    inputs=("$corpus/seeds/$folder")
  else
    echo "fuzz_$target: $mode s"
    # New inputs go to the growing corpus; the seeds are read as they are.
    inputs=("$corpus/$folder" "$corpus/seeds/$folder")
  fi
  "$build/fuzz/fuzz_$target" "${limit[@]}" -max_len="$length" \
    -artifact_prefix="$build/fuzz-$target-" "${inputs[@]}" </dev/null 2>"$build/fuzz-$target.log" || {
    tail -n 60 "$build/fuzz-$target.log" >&2
    echo "$0: fuzz_$target failed; its log: $build/fuzz-$target.log" >&2
    exit 1
  }
  grep -E '^(INFO: seed corpus|Done [0-9]+ runs)' "$build/fuzz-$target.log" || true
done <<<"$targets"
