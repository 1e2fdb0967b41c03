#!/usr/bin/env bash
# What the window costs while it waits: the real program, headless, left on a
# screen for a while, its CPU time read from /proc. Each line is one screen at
# one display scale, as a percentage of one core; the last line is the start
# screen at scale 2.
set -euo pipefail
build=${1:-build/default}
bin="$build/kestro"
seconds=${FRAME_SECONDS:-10}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
hz=$(getconf CLK_TCK)

# CPU ticks (user + system) of a process so far.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# measure NAME SCALE ARGS...: starts the program, lets it settle, then counts
# its CPU time over $seconds.
measure() {
  local name=$1 scale=$2
  shift 2
  local home="$tmp/$name-$scale"
  mkdir -p "$home"
  SDL_VIDEODRIVER=offscreen KESTRO_SCALE=$scale HOME="$home" XDG_CONFIG_HOME="$home/config" "$bin" "$@" &
  local pid=$!
  sleep 2
  local t0 t1
  t0=$(ticks $pid)
  sleep "$seconds"
  t1=$(ticks $pid)
  kill -TERM $pid
  wait $pid || true
  awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" -v n="$name" -v k="$scale" \
    'BEGIN { printf "%-14s scale %s: %.2f%% of a core\n", n, k, 100 * d / hz / s }'
}

measure "start screen" 1
measure "picker" 1 -all
measure "start screen" 2
