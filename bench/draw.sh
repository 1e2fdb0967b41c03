#!/usr/bin/env bash
# Whole-frame Draw of the start and choice screens, and of the picker over
# 5,000 entries, at k = 1 and 2 (medians of
# repeated runs). Last line: the start screen at k = 1, in milliseconds per frame.
set -euo pipefail
build=${1:-build/default}
out=$("$build/draw_bench" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null)
echo "$out" | awk -F, '/_median/ {gsub(/"/, "", $1); printf "%-28s %8.3f ms\n", $1, $3 / 1000}'
echo "$out" | awk -F, '/BM_DrawStart\/1_median/ {printf "%.3f ms\n", $3 / 1000}'
