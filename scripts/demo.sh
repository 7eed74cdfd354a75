#!/usr/bin/env bash
# Builds the optimised library, runs the examples and a short benchmark
# comparison against the peer libraries, and prints the ratios it measured.
#
# The terminal gets one line per set-up step (packages, configuring, building)
# and the examples' and the comparison's results; everything the set-up tools
# print goes to build/demo/setup.log, whose last lines are shown if a step
# fails. The benchmark's raw output and report stay in build/bench/short.
set -euo pipefail
cd "$(dirname "$0")/.."
log=build/demo/setup.log
mkdir -p "$(dirname "$log")"
: >"$log"

failed() { # DESCRIPTION STATUS
  echo "failed (exit status $2)"
  {
    echo
    echo "demo: $1 failed; the last lines of $log:"
    tail -n 30 "$log" | sed 's/^/  /'
    echo "demo: the whole output of the set-up is in $log"
  } >&2
  exit 1
}
# DESCRIPTION COMMAND...: runs a set-up step, its output appended to the log.
step() {
  local what=$1 started=$SECONDS status=0
  shift
  printf -- '-- %s ... ' "$what"
  echo "== $what: $*" >>"$log"
  "$@" >>"$log" 2>&1 </dev/null || status=$?
  [ "$status" -eq 0 ] || failed "$what" "$status"
  echo "done ($((SECONDS - started)) s)"
}

echo "libvorbel demo: set-up output goes to $log"
# apt-get runs through sudo when not root; its password prompt goes to the
# terminal, not to the log. Without root or sudo the step fails and the log's
# tail gives the command to run.
step "Debian packages (apt-get installs any that are missing)" scripts/install-deps.sh demo
step "configuring build/release (cmake --preset release)" cmake --preset release
targets=$(cmake --build --preset release --target help 2>>"$log")
if grep -q '^examples:' <<<"$targets"; then
  step "building the library and the examples" cmake --build --preset release --target examples
  echo
  cmake --build --preset release --target demo | grep -v '^\[[0-9]*/[0-9]*\] Running the examples$'
else
  step "building the library" cmake --build --preset release
fi

if [ -x scripts/run-benchmarks.sh ]; then
  out=build/bench/short
  mkdir -p "$out"
  echo
  echo "== a short benchmark comparison (about two minutes; its build's output goes to $log)"
  # The executables' stderr is their machine description, repeated per run,
  # and warnings: bench-summary.py says what the warnings mean, once. Of the
  # run's own output the terminal gets the lines that name its parts.
  status=0
  scripts/run-benchmarks.sh --short --out "$out" 2>"$out/stderr.txt" </dev/null \
    | tee -a "$log" | { grep --line-buffered '^== ' || true; } || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$out/stderr.txt" >&2
    failed "the benchmark comparison" "$status"
  fi
  echo
  python3 scripts/bench-summary.py "$out" --log "$out/stderr.txt"
fi
