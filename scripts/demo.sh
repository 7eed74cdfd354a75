#!/usr/bin/env bash
# Builds the optimised library, runs the examples and a short benchmark
# comparison against the peer libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
cmake --preset release
cmake --build --preset release
if cmake --build --preset release --target help | grep -q '^demo:'; then
  cmake --build --preset release --target demo
fi
if [ -x scripts/run-benchmarks.sh ]; then
  scripts/run-benchmarks.sh --short
fi
