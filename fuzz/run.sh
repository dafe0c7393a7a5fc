#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${FUZZ_BUILD:-build-fuzz}"
CORVANE_FUZZ=1 scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
cmake --build "$build" --target fuzz_archive_directory fuzz_drive_page fuzz_mod_description fuzz_json5 \
  fuzz_site_answer
corpus="$build/fuzz-corpus"
mkdir -p "$corpus/archive" "$corpus/page" "$corpus/mod" "$corpus/json5" "$corpus/site"
python3 fuzz/seeds.py "$corpus/archive" "$corpus/page" "$corpus/mod" "$corpus/json5"
python3 fuzz/site_seeds.py "$corpus/site"
"$build/fuzz/fuzz_archive_directory" -max_total_time="$seconds" -max_len=70000 \
  -artifact_prefix="$build/fuzz-" "$corpus/archive"
"$build/fuzz/fuzz_drive_page" -max_total_time="$seconds" -max_len=8192 \
  -artifact_prefix="$build/fuzz-" "$corpus/page"
"$build/fuzz/fuzz_mod_description" -max_total_time="$seconds" -max_len=70000 \
  -artifact_prefix="$build/fuzz-" "$corpus/mod"
"$build/fuzz/fuzz_json5" -max_total_time="$seconds" -max_len=8192 \
  -artifact_prefix="$build/fuzz-" "$corpus/json5"
"$build/fuzz/fuzz_site_answer" -max_total_time="$seconds" -max_len=65536 \
  -artifact_prefix="$build/fuzz-" "$corpus/site"
