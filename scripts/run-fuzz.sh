#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`: clang, ASan + UBSan) and runs
# each one for a bounded time, then prints per target the executions, the
# coverage (edges and features) and the corpus size from libFuzzer's final
# stats. Exits nonzero when a target crashes, leaks, times out on an input or
# trips a sanitizer; the input that did it is kept under build/fuzz/artifacts/.
#
#   scripts/run-fuzz.sh [--seconds N] [TARGET...]     (default: 60 s, every target)
#
# The corpus grows in build/fuzz/corpus/<target> (kept between runs); the
# committed seeds in fuzz/corpus/<target> and those made at build time are
# read but never written.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --seconds=*) seconds="${1#*=}"; shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "run-fuzz: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
case "$seconds" in ''|*[!0-9]*) echo "run-fuzz: --seconds needs a whole number" >&2; exit 2 ;; esac
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_tree_ops fuzz_trace_decoder)

scripts/install-deps.sh test fuzz   # the tree target uses the test-support checkers (GoogleTest)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
mkdir -p "$build/artifacts" "$build/logs"
failed=0
summary=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "run-fuzz: $target was not built" >&2
    failed=1
    continue
  fi
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  dirs=("$corpus")
  for seeds in "fuzz/corpus/$target" "$build/fuzz/seeds/$target"; do
    [ -d "$seeds" ] && dirs+=("$seeds")
  done
  log="$build/logs/$target.log"
  echo "== $target: ${seconds}s, corpus ${dirs[*]}"
  status=0
  # Leaks are reported by LeakSanitizer at exit; -timeout bounds one input.
  "$binary" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$build/artifacts/$target-" "${dirs[@]}" >"$log" 2>&1 || status=$?

  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$last")
  line=$(printf '%-20s executions %-10s exec/s %-7s cov %-6s ft %-7s corpus %-12s peak RSS %s MB' \
    "$target" "${executions:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "${rss:-?}")
  if [ "$status" -ne 0 ]; then
    failed=1
    line="$line  FAILED (exit $status)"
    echo "-- $target failed; end of $log:"
    tail -n 60 "$log"
    ls -1 "$build/artifacts/$target-"* 2>/dev/null | sed 's/^/   input: /' || true
  fi
  echo "$line"
  summary+=("$line")
done

echo "== fuzzing summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
exit "$failed"
