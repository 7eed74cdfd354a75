#!/usr/bin/env bash
# Builds everything (Debug) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j "$(nproc)"
