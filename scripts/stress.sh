#!/usr/bin/env bash
# Before a release: the races of the two programs at full size (10 200 writes on the work database, 3 400 on a
# throwaway server), which the test suite runs at a fifth of that size. Builds build/ as scripts/test.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen VARDUNE_STRESS=1
ctest --test-dir build --output-on-failure -R 'RacingWritesLoseNothing' --timeout 1200
