#!/usr/bin/env bash
# Huge output lines: the work screen with its details and the fail screen
# drawn with 14 lines of 100,000 characters against 80-character lines in the
# same run (goal: at most 2x), the time from a setup's last byte to the end
# step with a 10 MB line, and the peak memory while a setup prints 5,000 lines
# of 1 MiB (goal: under 200 MB). Last line: the ratio of the frame times.
set -euo pipefail
build=${1:-build/default}
echo "from the last byte of a 10 MB line to the end step: $("$build/lines_bench" end) ms"
echo "peak memory while a setup prints 5,000 lines of 1 MiB: $("$build/lines_bench" memory) MB"
"$build/lines_bench" draw
