# Sourced by the benchmark scripts: timing a peer tool.
# peer_rate MB COMMAND...: runs COMMAND three times, prints the median MB/s.
peer_rate() {
  local mb=$1 t0 t1
  shift
  local rates=()
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    rates+=("$(awk -v mb="$mb" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", mb / (b - a) }')")
  done
  printf '%s\n' "${rates[@]}" | sort -n | sed -n 2p
}
