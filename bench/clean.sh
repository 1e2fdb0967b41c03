#!/usr/bin/env bash
# Clean against sed removing control sequences, on the same 100 MB console log
# in the same run. Last line: both speeds and Clean's ratio to sed.
set -euo pipefail
build=${1:-build/default}
log=$(mktemp "${TMPDIR:-/tmp}/kestro-clean-XXXXXX.log")
trap 'rm -f "$log"' EXIT
"$build/clean_bench" make "$log" 100
mb=$(stat -c %s "$log" | awk '{ printf "%.3f", $1 / 1e6 }')

ours=$("$build/clean_bench" time "$log" 2>/dev/null)

# sed: median of 3 runs.
. "$(dirname "$0")/peer.bash"
sed=$(LC_ALL=C peer_rate "$mb" sed -E 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$log")

awk -v o="$ours" -v s="$sed" 'BEGIN { printf "Clean %.1f MB/s, sed %.1f MB/s: %.1fx\n", o, s, o / s }'
