#!/usr/bin/env bash
# Time from Start to the setup's first byte (a printf in a pseudo terminal,
# under its keeper), against posix_spawn of the same program on a pipe, in the
# same run. Last line: both medians and their ratio.
set -euo pipefail
build=${1:-build/default}
read -r ours plain < <("$build/start_bench" 300)
awk -v o="$ours" -v p="$plain" 'BEGIN { printf "Start to first byte %d us, posix_spawn on a pipe %d us: %.1fx\n", o, p, o / p }'
