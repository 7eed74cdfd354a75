#!/usr/bin/env bash
# Each refused/*.cpp must fail to compile (C++20) with the static_assert
# message on its first line ("// expect: ..."), and with no error from
# anywhere else than that assertion. A file with a line "// variants: A B"
# is compiled once per variant, with -DA, -DB, ..., each of which must be
# refused so.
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
  variants=$(sed -n 's|^// variants: ||p' "$source")
  for variant in ${variants:--}; do
    label=$name define=()
    if [ "$variant" != - ]; then
      label="$name ($variant)" define=(-D"$variant")
    fi
    status=0
    output=$("$cxx" -std=c++20 -fsyntax-only -I"$include" "${define[@]}" "$source" 2>&1) || status=$?
    errors=$(grep -E '(^|: )(fatal )?error: ' <<<"$output" || true)
    if [ "$status" -ne 0 ] && [ "$(wc -l <<<"$errors")" -eq 1 ] && grep -qF "$expected" <<<"$errors"; then
      echo "ok    $label: refused with \"$expected\""
    else
      echo "FAIL  $label (exit $status):"
      echo "$output"
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ]
