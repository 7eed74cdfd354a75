#!/usr/bin/env bash
# Compiles a translation unit that includes vorbel/gbt.hpp in several language
# modes. Below C++17, and as C, the compile must fail with the header's #error
# and no other error; from C++17 on it must succeed without a word.
#   language_mode_check.sh CXX CC INCLUDE_DIR
set -euo pipefail
cxx=$1 cc=$2 include=$3
message='vorbel/gbt.hpp needs C++17 or later (-std=c++17); C code includes vorbel/gbt.h'
failures=0

#      compiler language mode     outcome
cases="$cxx    c++      c++11    error
       $cxx    c++      c++14    error
       $cxx    c++      gnu++14  error
       $cc     c        c11      error
       $cxx    c++      c++17    clean
       $cxx    c++      c++20    clean"

while read -r compiler language mode outcome; do
  status=0
  output=$(echo '#include <vorbel/gbt.hpp>' |
           "$compiler" -x "$language" -std="$mode" -fsyntax-only -I"$include" - 2>&1) || status=$?
  # Diagnostic lines only: GCC also quotes the offending source line.
  errors=$(grep -E '(^|: )(fatal )?error: ' <<<"$output" || true)
  case $outcome in
    error)
      if [ "$status" -ne 0 ] && [ "$(wc -l <<<"$errors")" -eq 1 ] &&
         grep -q 'vorbel/gbt\.hpp:[0-9]*:[0-9]*: error: ' <<<"$errors" &&
         grep -qF "$message" <<<"$errors"; then
        echo "ok    -std=$mode: one error, the header's"
        continue
      fi ;;
    clean)
      if [ "$status" -eq 0 ] && [ -z "$output" ]; then
        echo "ok    -std=$mode: compiles without diagnostics"
        continue
      fi ;;
  esac
  echo "FAIL  -std=$mode (exit $status, expected $outcome):"
  echo "$output"
  failures=$((failures + 1))
done <<<"$cases"
[ "$failures" -eq 0 ]
