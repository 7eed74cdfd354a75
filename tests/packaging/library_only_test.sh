#!/usr/bin/env bash
# The README's library-only install, followed as a newcomer would: the library
# built without the stand-in host and installed into a temporary prefix, then
# the examples built from that prefix. They must build all but transactions,
# say which one is left out and why, and give commands that add the host;
# find_package(vorbel COMPONENTS host) must refuse the prefix with the same
# commands. The commands are then run exactly as printed, and afterwards every
# example builds and runs.
#   library_only_test.sh SOURCE_DIR CMAKE CC CXX GENERATOR
set -euo pipefail
source_dir=$1 cmake=$2 cc=$3 cxx=$4 generator=$5
fail() { echo "FAIL: $*" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tmp=$(cd "$tmp" && pwd -P)
prefix=$tmp/prefix
run() { # LOG COMMAND...: the command's output goes to LOG, shown if it fails
  local log=$1; shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}
common=(-G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)

echo "== the library alone, configured, built and installed as the README does"
# Without the README's Release build type: what is checked does not depend on it.
run "$tmp/lib.log" "$cmake" -S "$source_dir" -B "$tmp/lib" "${common[@]}" -DVORBEL_BUILD_TESTS=OFF \
  -DVORBEL_BUILD_EXAMPLES=OFF -DVORBEL_BUILD_TREE_DOT=OFF -DVORBEL_BUILD_STANDIN_HOST=OFF
run "$tmp/lib-build.log" "$cmake" --build "$tmp/lib"
run "$tmp/lib-install.log" "$cmake" --install "$tmp/lib" --prefix "$prefix"
[ ! -e "$prefix/include/vorbel/standin_host.h" ] || fail "a build without the host installed the host"

echo "== the examples from that prefix: all but transactions, with a note"
run "$tmp/examples.log" "$cmake" -S "$source_dir/examples" -B "$tmp/examples" "${common[@]}" \
  -DCMAKE_PREFIX_PATH="$prefix"
grep -qx 'example_transactions is not built: it needs the stand-in host (the others are).' "$tmp/examples.log" \
  || { cat "$tmp/examples.log" >&2; fail "the examples' configure does not say that transactions is left out"; }
run "$tmp/demo.log" "$cmake" --build "$tmp/examples" --target demo
for line in '== example_basic_c' '== example_basic_cpp'; do
  grep -qx -- "$line" "$tmp/demo.log" || { cat "$tmp/demo.log" >&2; fail "the demo did not run ${line#== }"; }
done
grep -q '^== example_transactions is not built' "$tmp/demo.log" \
  || { cat "$tmp/demo.log" >&2; fail "the demo does not say that transactions is left out"; }
[ ! -e "$tmp/examples/example_transactions" ] || fail "example_transactions was built without the host"

echo "== find_package(vorbel COMPONENTS host) refuses the prefix, with the commands that add the host"
mkdir "$tmp/needs-host"
printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(needs_host LANGUAGES NONE)' \
  'find_package(vorbel 1 REQUIRED COMPONENTS host)' >"$tmp/needs-host/CMakeLists.txt"
needs_host() { "$cmake" -S "$tmp/needs-host" -B "$tmp/needs-host/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$tmp/needs-host.log" 2>&1; }
if needs_host; then
  fail "find_package(vorbel COMPONENTS host) accepted a prefix without the host"
fi
# CMake wraps the message's sentences; the commands it leaves as they are.
tr '\n' ' ' <"$tmp/needs-host.log" | tr -s ' ' \
  | grep -qF -- 'configured with -DVORBEL_BUILD_STANDIN_HOST=OFF, so it has no host to install' \
  || { cat "$tmp/needs-host.log" >&2; fail "find_package failed for another reason"; }
# Each command is printed on a line of its own, so that it can be copied.
mapfile -t commands < <(sed -n 's/^ *\(cmake \(-S\|--build\|--install\) .*\)$/\1/p' "$tmp/needs-host.log")
[ ${#commands[@]} -eq 3 ] || { cat "$tmp/needs-host.log" >&2; fail "not three commands: ${commands[*]}"; }
for command in "${commands[@]}"; do
  grep -qxF "  $command" "$tmp/examples.log" || fail "the examples' note lacks: $command"
done

echo "== the commands, run as printed"
for command in "${commands[@]}"; do
  run "$tmp/command.log" env PATH="$(dirname "$cmake"):$PATH" bash -c "$command"
done
needs_host || { cat "$tmp/needs-host.log" >&2; fail "find_package still refuses the host after the commands"; }

echo "== then every example builds and runs"
run "$tmp/examples.log" "$cmake" -S "$source_dir/examples" -B "$tmp/examples" -DCMAKE_PREFIX_PATH="$prefix"
if grep -q 'is not built' "$tmp/examples.log"; then
  cat "$tmp/examples.log" >&2
  fail "an example is still left out"
fi
run "$tmp/demo.log" "$cmake" --build "$tmp/examples" --target demo
if ! grep -qx '== example_transactions' "$tmp/demo.log" || ! grep -qx 'all as expected' "$tmp/demo.log"; then
  cat "$tmp/demo.log" >&2
  fail "example_transactions did not run as expected"
fi
echo "library-only test passed"
