#!/usr/bin/env bash
# Time from Start to the setup's first byte (a printf in a pseudo terminal,
# under its keeper), against posix_spawn of the same program on a pipe, in the
# same run: cold, a Start with no keeper readied (it starts one and waits for
# it to load), and readied, a Start after Prepare, as a build does it (Prepare
# at the build's start, Start after the downloads). Last line: the readied
# Start's median, the plain spawn's and their ratio. The line before it: the
# same spawn on a pseudo terminal (in a session of its own), what any Start
# pays before its keeper's own part.
set -euo pipefail
build=${1:-build/default}
read -r cold readied plain terminal < <("$build/start_bench" 150)
awk -v c="$cold" -v o="$readied" -v p="$plain" -v t="$terminal" 'BEGIN {
  printf "cold: Start to first byte %d us, posix_spawn on a pipe %d us: %.1fx\n", c, p, c / p
  printf "posix_spawn on a pseudo terminal %d us, on a pipe %d us: %.1fx\n", t, p, t / p
  printf "Start after Prepare to first byte %d us, posix_spawn on a pipe %d us: %.1fx\n", o, p, o / p
}'
