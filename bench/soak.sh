#!/usr/bin/env bash
# The soak, outside CI: ROUNDS (default 20) rounds of the demo's build stopped
# at a random moment of its download, unpacking or setup and built again, in
# one installer process and then in fresh ones, with what each round left.
# Uses the demo's port, so no demo test may run meanwhile.
# Usage: bench/soak.sh BUILD_DIR [ROUNDS] [in|fresh|both]. Last line: the
# first and last rounds' values and whether they are flat.
set -euo pipefail
build=${1:-build/default}
exec "$build/soak_bench" "${2:-20}" "${3:-both}"
