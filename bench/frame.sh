#!/usr/bin/env bash
# What the window costs while the user waits: the real program, headless, left
# on a screen for a while, its CPU time read from /proc. Each line is one
# screen at one display scale, as a percentage of one core: the start screen
# idle, the picker, and (when the offline demo is built) the work screen while
# a build's setup runs. The last line is the start screen at scale 2.
set -euo pipefail
build=${1:-build/default}
seconds=${FRAME_SECONDS:-10}
tmp=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# CPU time of a process so far, all its threads, in nanoseconds.
cpu() { cat /proc/"$1"/task/*/schedstat | awk '{t += $1} END {printf "%d", t}'; }

# measure NAME SCALE HOME PROGRAM ARGS...: starts the program, lets it settle,
# then counts its CPU time over $seconds.
measure() {
  local name=$1 scale=$2 home=$3
  shift 3
  mkdir -p "$home"
  SDL_VIDEODRIVER=offscreen KESTRO_SCALE=$scale HOME="$home" XDG_CONFIG_HOME="$home/config" "$@" &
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

# The work screen: the demo's installer building the sample kestro from the
# demo's loopback service, each setup step long enough to outlast the count.
if [ -x "$build/kestro_demo" ] && [ -x "$build/demo_server" ]; then
  port=$(sed -n 's/^KESTRO_DEMO_PORT:[A-Z]*=//p' "$build/CMakeCache.txt")
  "$build/demo_server" "$port" demo &
  server=$!
  for k in 1 2; do
    home="$tmp/work-$k"
    mkdir -p "$home/game" "$home/config/kestro-launcher"
    touch "$home/game/RELAY.EXE" "$home/game/RELAY.DAT"
    printf '{"game": "%s"}' "$home/game" >"$home/config/kestro-launcher/skyward-relay.json"
    DEMO_STEP_SECONDS=60 measure "work screen" $k "$home" "$build/kestro_demo" -build
  done
fi
measure "picker" 1 "$tmp/picker" "$build/kestro" -all
measure "start screen" 1 "$tmp/start-1" "$build/kestro"
measure "start screen" 2 "$tmp/start-2" "$build/kestro"
