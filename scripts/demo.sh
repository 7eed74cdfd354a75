#!/usr/bin/env bash
# Builds the optimised library, runs the examples and a short benchmark
# comparison against the peer libraries, and prints the ratios it measured.
# The benchmark's raw output and report stay in build/bench/short.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
cmake --preset release
cmake --build --preset release
if cmake --build --preset release --target help | grep -q '^demo:'; then
  cmake --build --preset release --target demo
fi
if [ -x scripts/run-benchmarks.sh ]; then
  out=build/bench/short
  mkdir -p "$out"
  echo "== a short benchmark comparison (about two minutes)"
  # The executables' stderr is their machine description, repeated per run,
  # and warnings: bench-summary.py says what the warnings mean, once.
  if ! scripts/run-benchmarks.sh --short --out "$out" 2>"$out/stderr.txt"; then
    cat "$out/stderr.txt" >&2
    exit 1
  fi
  echo
  python3 scripts/bench-summary.py "$out" --log "$out/stderr.txt"
fi
