#!/usr/bin/env bash
# Checked mode warns at compile time, once per record type and hook, of a
# tree whose hook is a bare gbt_node (member or base), which it checks only
# in part; VORBEL_BARE_HOOK_OK silences it, and a vorbel::hook, or the
# unchecked front, never gets it.
#   bare_hook_warning_check.sh CXX INCLUDE_DIR
set -euo pipefail
cxx=$1 include=$2
message='with a bare gbt_node hook, checked mode cannot see a record of another tree inserted into this one'
failures=0

# Each case: the defines, the record's hook, and how many warnings (all of
# them this one) the compile must give. Two tree types over the same record
# (an owned tree and a tree_ref) are instantiated in every case.
#      defines                                   hook          warnings
cases="-DVORBEL_CHECKED=1                        member-node   1
       -DVORBEL_CHECKED=2                        member-node   1
       -DVORBEL_CHECKED=1                        base-node     1
       -DVORBEL_CHECKED=1,-DVORBEL_BARE_HOOK_OK  member-node   0
       -DVORBEL_CHECKED=1                        member-hook   0
       -DVORBEL_CHECKED=2                        base-hook     0
       -DVORBEL_CHECKED=0                        member-node   0
       -                                         member-node   0"

while read -r defines hook expected; do
  case $hook in
    member-node) record='struct rec { long key = 0; gbt_node link{}; };' argument='&rec::link' ;;
    member-hook) record='struct rec { long key = 0; vorbel::hook link; };' argument='&rec::link' ;;
    base-node) record='struct rec : gbt_node { long key = 0; };' argument='vorbel::base_hook' ;;
    base-hook) record='struct rec : vorbel::hook { long key = 0; };' argument='vorbel::base_hook' ;;
  esac
  flags=()
  [ "$defines" = - ] || IFS=, read -r -a flags <<<"$defines"
  status=0
  output=$("$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -I"$include" "${flags[@]}" -x c++ - 2>&1 <<SOURCE
#include <vorbel/gbt.hpp>
$record
using owned = vorbel::tree<rec, $argument, vorbel::key_of<&rec::key>>;
using viewed = vorbel::tree_ref<rec, $argument, vorbel::key_of<&rec::key>>;
int main()
{
    rec r;
    owned t;
    gbt_root root;
    gbt_root_init(&root);
    viewed v(root);
    return t.insert(r).second && v.empty() ? 0 : 1;
}
SOURCE
) || status=$?
  warnings=$(grep -cE '(^|: )warning: ' <<<"$output" || true)
  ours=$(grep -E '(^|: )warning: ' <<<"$output" | grep -cF "$message" || true)
  if [ "$status" -eq 0 ] && [ "$warnings" -eq "$expected" ] && [ "$ours" -eq "$expected" ]; then
    echo "ok    $defines $hook: $expected warning(s)"
  else
    echo "FAIL  $defines $hook (exit $status, $warnings warning(s), expected $expected):"
    echo "$output"
    failures=$((failures + 1))
  fi
done <<<"$cases"
[ "$failures" -eq 0 ]
