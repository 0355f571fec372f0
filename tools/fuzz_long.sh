#!/usr/bin/env bash
# Long fuzzing: every libFuzzer target of tests/fuzz for SECONDS each
# (default 600, ten CPU-minutes), one after the other, then the figures.
# Findings are kept under build-fuzz/artifacts/; the script fails when any
# target found something.
#
#   tools/fuzz_long.sh [SECONDS] [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-600}
shift || true
exec "$here/tests/fuzz/run.sh" "$seconds" "$@"
