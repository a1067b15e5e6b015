#!/usr/bin/env bash
# Sets everything up, builds, and starts the statistics program from its program directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/app/tallowmere
