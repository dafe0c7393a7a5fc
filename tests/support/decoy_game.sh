#!/bin/sh
# A program named "Vintagestory" that the tests did not start, running beside the
# game-process tests for as long as they run. Those tests must neither see it nor
# kill it.
#   decoy_game.sh start DIR   starts it and notes its pid in DIR/pid
#   decoy_game.sh stop DIR    fails unless it is still alive, then ends it
set -eu
dir=$2
case $1 in
start)
  mkdir -p "$dir"
  cp /bin/sleep "$dir/Vintagestory"
  "$dir/Vintagestory" 1800 </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/pid"
  ;;
stop)
  pid=$(cat "$dir/pid")
  rm -rf "$dir"
  if [ "$(cat /proc/"$pid"/comm 2>/dev/null)" != Vintagestory ]; then
    echo "the decoy game process $pid was killed by a test" >&2
    exit 1
  fi
  kill "$pid"
  ;;
esac
