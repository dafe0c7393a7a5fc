#!/bin/sh
# Builds and runs the screenshots benchmark: thumbnails of 200 screenshots (a third
# each PNG, JPEG and WebP; half 1920x1080, half 3840x2160) made through the command
# harness next to ImageMagick's mogrify on the same files, then the warm-cache
# listing next to a bare directory walk, and one thumbnail request in a folder of
# 200 and of 20,000 files. Builds in BUILD_DIR (default: build beside
# this folder), configuring it when needed. The pictures are made once and kept in it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-"$root/build"}
"$here/build_target.sh" "$build" screenshots_bench
out="$build/bench/screenshots_bench"

# Input: a few plasma pictures, each rolled differently per screenshot.
input="$build/screenshots-bench-input"
if [ ! -f "$input/done" ]; then
  rm -rf "$input"
  mkdir -p "$input/base" "$input/shots"
  for size in 1920x1080 3840x2160; do
    for seed in 1 2; do
      convert -size "$size" -seed "$seed" plasma:fractal -depth 8 "$input/base/$size-$seed.png"
    done
  done
  i=0
  while [ $i -lt 200 ]; do
    case $((i % 3)) in 0) ext=png ;; 1) ext=jpg ;; *) ext=webp ;; esac
    if [ $((i % 2)) -eq 0 ]; then size=1920x1080; else size=3840x2160; fi
    seed=$(( (i / 6) % 2 + 1 ))
    convert "$input/base/$size-$seed.png" -roll "+$((i * 37))+$((i * 23))" -depth 8 \
      "$input/shots/shot-$(printf %03d $i).$ext" &
    # a few at a time
    if [ $((i % 4)) -eq 3 ]; then wait; fi
    i=$((i + 1))
  done
  wait
  touch "$input/done"
fi
"$out" "$input/shots"
