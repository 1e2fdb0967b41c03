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
# CPU time of a process so far, all its threads, in nanoseconds.
cpu() { cat /proc/"$1"/task/*/schedstat | awk '{t += $1} END {printf "%d", t}'; }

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
  local t0 t1 s0 s1
  t0=$(cpu $pid)
  s0=$(date +%s%N)
  sleep "$seconds"
  t1=$(cpu $pid)
  s1=$(date +%s%N)
  kill -TERM $pid
  wait $pid || true
  awk -v d=$((t1 - t0)) -v s=$((s1 - s0)) -v n="$name" -v k="$scale" \
    'BEGIN { printf "%-14s scale %s: %.2f%% of a core\n", n, k, 100 * d / s }'
}

measure "start screen" 1
measure "picker" 1 -all
measure "start screen" 2
