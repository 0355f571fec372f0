#!/usr/bin/env bash
# The quick check while working: builds build-test when needed, then runs
# the unit tests and the scenario tests of the real executable. Left out:
# the peers (binkd, crashmail), the crash and full-disk runs, the fuzz
# findings, the sanitizer build, Windows and the package; ./test.sh runs
# them all, as CI does.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f build-test/CMakeCache.txt ]; then
  cmake -S . -B build-test -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build-test -j "$jobs"
cd build-test
ctest -j "$jobs" --output-on-failure -E '^(peers|crash|fuzz)\.'
