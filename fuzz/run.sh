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
      fuzz_site_answer fuzz_update_manifest fuzz_minisign fuzz_update_package
corpus="$build/fuzz-corpus"
mkdir -p "$corpus/archive" "$corpus/page" "$corpus/mod" "$corpus/json5" "$corpus/site" \
         "$corpus/manifest" "$corpus/minisign" "$corpus/package"
python3 fuzz/seeds.py "$corpus/archive" "$corpus/page" "$corpus/mod" "$corpus/json5" \
        "$corpus/manifest" "$corpus/minisign" "$corpus/package"
python3 fuzz/site_seeds.py "$corpus/site"
# target, corpus folder, longest input
while read -r target folder length; do
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$length" \
    -artifact_prefix="$build/fuzz-" "$corpus/$folder" < /dev/null
done <<'EOF'
archive_directory archive 70000
drive_page page 8192
mod_description mod 70000
json5 json5 8192
site_answer site 65536
update_manifest manifest 4096
minisign minisign 2048
update_package package 65536
EOF
