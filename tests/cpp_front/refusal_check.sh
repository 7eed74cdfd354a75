#!/usr/bin/env bash
# Each refused/*.cpp must fail to compile (C++20) with the static_assert
# message on its first line ("// expect: ..."), and with no error from
# anywhere else than that assertion.
#   refusal_check.sh CXX INCLUDE_DIR
set -euo pipefail
cxx=$1 include=$2
dir=$(dirname "$0")/refused
failures=0
for source in "$dir"/*.cpp; do
  name=$(basename "$source")
  expected=$(sed -n '1s|^// expect: ||p' "$source")
  if [ -z "$expected" ]; then
    echo "FAIL  $name: no '// expect:' line"
    failures=$((failures + 1))
    continue
  fi
  status=0
  output=$("$cxx" -std=c++20 -fsyntax-only -I"$include" "$source" 2>&1) || status=$?
  errors=$(grep -E '(^|: )(fatal )?error: ' <<<"$output" || true)
  if [ "$status" -ne 0 ] && [ "$(wc -l <<<"$errors")" -eq 1 ] && grep -qF "$expected" <<<"$errors"; then
    echo "ok    $name: refused with \"$expected\""
  else
    echo "FAIL  $name (exit $status):"
    echo "$output"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
