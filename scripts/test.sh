#!/usr/bin/env bash
# Sets everything up, builds build/ with the tests, and runs the whole test suite offscreen, the check of the
# installed tree and of the Debian package (label `packaging`) included.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
