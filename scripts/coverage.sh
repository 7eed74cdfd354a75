#!/usr/bin/env bash
# Line and branch coverage of the library (src/, its access layer and trace module included)
# by the whole test suite: configures and builds the `coverage` preset (gcov
# instrumentation), runs ctest, and prints gcovr's per-file table and totals.
#
#   scripts/coverage.sh [--html DIR]     (--html also writes a browsable report)
#
# src/trace/trace_text_gen.cpp is a build-time generator, not library code: it is
# left out of the figures.
set -euo pipefail
cd "$(dirname "$0")/.."

html=""
while [ $# -gt 0 ]; do
  case "$1" in
    --html) html="$2"; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "coverage: unknown argument $1" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh test
if ! command -v gcovr >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends gcovr \
      || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends gcovr; }
  else
    echo "coverage: gcovr is missing; run: sudo apt-get install gcovr" >&2
    exit 1
  fi
fi

build=build/coverage
# Threaded tests (label concurrency) would race on gcov's plain counters and
# leave negative branch counts that gcovr cannot parse: count atomically.
cmake --preset coverage -DCMAKE_C_FLAGS=-fprofile-update=atomic \
  -DCMAKE_CXX_FLAGS=-fprofile-update=atomic >/dev/null
cmake --build --preset coverage
# Counters from an earlier run would add up with this one.
find "$build" -name '*.gcda' -delete
ctest --preset coverage -j "$(nproc)"

filters=(--root . --filter 'src/' --exclude 'src/trace/trace_text_gen\.cpp'
         --exclude-unreachable-branches --exclude-throw-branches)
echo "== line coverage of src/ (per file: lines, covered, percent, lines missed)"
gcovr "${filters[@]}" "$build"
echo "== branch coverage of src/"
gcovr "${filters[@]}" --branches --print-summary "$build"
if [ -n "$html" ]; then
  mkdir -p "$html"
  gcovr "${filters[@]}" --html-details "$html/index.html" "$build"
  echo "coverage: HTML report in $html/index.html"
fi
