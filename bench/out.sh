#!/usr/bin/env bash
# out (after Clean) against sed removing control sequences, on the same 100 MB
# of setup output in the same run; then the peak memory of a setup printing
# 100 MB and 1 GB, which must stay flat (lines are bounded). Last line: both
# speeds and the ratio to sed.
set -euo pipefail
build=${1:-build/default}
log=$(mktemp "${TMPDIR:-/tmp}/kestro-out-XXXXXX.log")
trap 'rm -f "$log"' EXIT
"$build/out_bench" make "$log" 100
mb=$(stat -c %s "$log" | awk '{ printf "%.3f", $1 / 1e6 }')

ours=$("$build/out_bench" time "$log" 2>/dev/null)

# sed: median of 3 runs.
. "$(dirname "$0")/peer.bash"
sed=$(LC_ALL=C peer_rate "$mb" sed -E 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$log")

echo "peak memory while a setup prints 100 MB: $("$build/out_bench" flood 100) MB"
echo "peak memory while a setup prints 1 GB: $("$build/out_bench" flood 1000) MB"
awk -v o="$ours" -v s="$sed" 'BEGIN { printf "Clean+out %.1f MB/s, sed %.1f MB/s: %.1fx\n", o, s, o / s }'
