#!/usr/bin/env bash
# Runs every test of Larkspurhold: the unit and integration tests through CTest, in
# parallel. Run scripts/setup.sh first on a new machine.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" "$@"
