#!/usr/bin/env bash
# The header checks as the other compiler sees them: the suite builds with
# one compiler, users build the front with GCC or Clang, and each warns of
# things the other accepts (Clang -Wpedantic of C++20 attributes in C++17).
# Compiles header_check.cpp (-fsyntax-only) in the header checks' modes with
# their warnings; each must compile without a diagnostic.
#   second_compiler_check.sh CXX INCLUDE_DIR SOURCE WARNING...
set -euo pipefail
cxx=$1 include=$2 source=$3
shift 3
warnings=("$@")
failures=0

#      mode   extra flags (comma separated)
cases="c++17  -
       c++17  -fno-exceptions,-fno-rtti
       c++17  -DVORBEL_CHECKED=1,-DVORBEL_BARE_HOOK_OK,-fno-exceptions,-fno-rtti
       c++20  -
       c++20  -DVORBEL_CHECKED=2,-DVORBEL_BARE_HOOK_OK"

while read -r mode extra; do
  flags=()
  [ "$extra" = - ] || IFS=, read -r -a flags <<<"$extra"
  status=0
  output=$("$cxx" -std="$mode" -fsyntax-only "${warnings[@]}" "${flags[@]}" -I"$include" "$source" 2>&1) ||
    status=$?
  if [ "$status" -eq 0 ] && [ -z "$output" ]; then
    echo "ok    $cxx -std=$mode $extra"
  else
    echo "FAIL  $cxx -std=$mode $extra (exit $status):"
    echo "$output"
    failures=$((failures + 1))
  fi
done <<<"$cases"
[ "$failures" -eq 0 ]
