#!/usr/bin/env bash
# How long the installer takes to show itself: the time from starting the
# program to its first frame presented, against startup_min (SDL and Cairo
# alone: a window of the same size, one frame presented), in the same run,
# the two started in turn. Headless (SDL's offscreen driver), then on a
# virtual X display when xvfb-run is there. Each line: the medians of
# $STARTUP_RUNS starts in milliseconds and their ratio; the last line is X's.
set -euo pipefail
build=$(realpath "${1:-build/default}")
runs=${STARTUP_RUNS:-20}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"

# once PROGRAM: starts it with a home of its own (no state file: a first
# start), and prints the milliseconds from the start to its first present.
once() {
  local t0 t1
  t0=${EPOCHREALTIME/./}
  t1=$(HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/config" XDG_CACHE_HOME="$tmp/home/cache" \
    KESTRO_FIRST_FRAME=1 KESTRO_SCALE=1 "$@")
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b / 1000 - a) / 1000 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# compare NAME: both programs, in turn, $runs times each; one warm-up start
# of each first, so that neither pays for a cold file cache alone.
compare() {
  local name=$1 i
  : >"$tmp/ours"
  : >"$tmp/min"
  once "$build/kestro" >/dev/null
  once "$build/startup_min" >/dev/null
  for ((i = 0; i < runs; i++)); do
    once "$build/kestro" >>"$tmp/ours"
    once "$build/startup_min" >>"$tmp/min"
  done
  awk -v n="$name" -v o="$(median <"$tmp/ours")" -v m="$(median <"$tmp/min")" \
    'BEGIN { printf "%-9s first frame %.1f ms, SDL + Cairo alone %.1f ms: %.2fx\n", n, o, m, o / m }'
}

# On X, this script again, under xvfb-run.
if [ -n "${STARTUP_ON_X:-}" ]; then
  SDL_VIDEODRIVER=x11 compare Xvfb
  exit
fi
SDL_VIDEODRIVER=offscreen compare headless
if command -v xvfb-run >/dev/null; then
  STARTUP_ON_X=1 xvfb-run -a bash "$0" "$build"
fi
