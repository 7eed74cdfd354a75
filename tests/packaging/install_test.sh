#!/usr/bin/env bash
# Installs every component of a build into a temporary prefix and uses it as a
# newcomer would, from the prefix alone: checks the soname links and the
# component split, builds C and C++ consumers and the three examples through
# pkg-config (with a run-time path) and through find_package(vorbel), and runs
# them, and the checked mode of the C++ front the package gives its targets.
#   install_test.sh BUILD_DIR LIBDIR VERSION SOURCE_DIR CMAKE PKG_CONFIG CC CXX GENERATOR EXAMPLES_DIR
set -euo pipefail
build=$1 libdir=$2 version=$3 source=$4 cmake=$5 pkg_config=$6 cc=$7 cxx=$8 generator=$9 examples=${10}
major=${version%%.*}
fail() { echo "FAIL: $*" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tmp=$(cd "$tmp" && pwd -P)
install_components() { # PREFIX COMPONENT...
  local prefix=$1 component; shift
  for component in "$@"; do
    "$cmake" --install "$build" --prefix "$prefix" --component "$component" >"$tmp/install.log" \
      || { cat "$tmp/install.log" >&2; fail "cmake --install --component $component"; }
  done
}
files_of() { (cd "$1" && find . \( -type f -o -type l \) | sort | tr '\n' ' '); }
prefix=$tmp/prefix
install_components "$prefix" runtime dev host tools
lib=$prefix/$libdir

echo "== soname links"
for name in vorbel vorbel-host; do
  [ -f "$lib/lib$name.so.$version" ] && [ ! -L "$lib/lib$name.so.$version" ] \
    || fail "lib$name.so.$version is not a regular file"
  [ "$(readlink "$lib/lib$name.so.$major")" = "lib$name.so.$version" ] \
    || fail "lib$name.so.$major does not link to lib$name.so.$version"
  [ "$(readlink "$lib/lib$name.so")" = "lib$name.so.$major" ] \
    || fail "lib$name.so does not link to lib$name.so.$major"
  soname=$(readelf -d "$lib/lib$name.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$name.so.$major" ] || fail "lib$name soname is '$soname'"
done

echo "== each component alone holds its own files"
install_components "$tmp/runtime-only" runtime
runtime_files=$(files_of "$tmp/runtime-only")
[ "$runtime_files" = "./$libdir/libvorbel.so.$major ./$libdir/libvorbel.so.$version " ] \
  || fail "runtime component installs: $runtime_files"
install_components "$tmp/host-only" host
# The per-configuration export file is named after the build type.
host_files=$(files_of "$tmp/host-only" | sed 's/vorbel-host-targets-[a-z]*\.cmake/vorbel-host-targets-CONFIG.cmake/')
expected_host="./include/vorbel/standin_host.h ./$libdir/cmake/vorbel/vorbel-host-targets-CONFIG.cmake"
expected_host+=" ./$libdir/cmake/vorbel/vorbel-host-targets.cmake ./$libdir/libvorbel-host.so"
expected_host+=" ./$libdir/libvorbel-host.so.$major ./$libdir/libvorbel-host.so.$version ./$libdir/pkgconfig/vorbel-host.pc "
[ "$host_files" = "$expected_host" ] || fail "host component installs: $host_files"
for f in include/vorbel/gbt.h include/vorbel/gbt.hpp "$libdir/pkgconfig/vorbel.pc" \
         "$libdir/cmake/vorbel/vorbel-config.cmake" "$libdir/cmake/vorbel/vorbel-config-version.cmake" \
         "$libdir/cmake/vorbel/vorbel-targets.cmake" bin/vorbel-trace; do
  [ -f "$prefix/$f" ] || fail "the install lacks $f"
done
# Every public header of the project, gbt.hpp's parts too, at its own path.
headers=$(cd "$source/../../include" && find vorbel -name '*.h' -o -name '*.hpp')
[ -n "$headers" ] || fail "no public header under $source/../../include"
for header in $headers; do
  [ -f "$prefix/include/$header" ] || fail "the install lacks include/$header"
done

# Built programs must take both libraries from the prefix.
from_prefix() { # PROGRAM [ENV...]: each libvorbel* it loads lies in $lib
  local program=$1 resolved; shift
  resolved=$(env "$@" ldd "$program" | awk '$1 ~ /^libvorbel/ { print $3 }')
  [ -n "$resolved" ] || fail "$program loads no libvorbel"
  for library in $resolved; do
    [ "$(dirname "$(realpath "$library")")" = "$(realpath "$lib")" ] || fail "$program loads $library"
  done
}

echo "== C consumer through pkg-config"
export PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_PATH=$lib/pkgconfig
for package in vorbel vorbel-host; do
  [ "$("$pkg_config" --modversion "$package")" = "$version" ] \
    || fail "pkg-config version of $package: $("$pkg_config" --modversion "$package")"
done
# shellcheck disable=SC2046 # word splitting of the flags is intended
"$cc" -std=c11 -Wall -Wextra -Werror "$source/c_consumer.c" -o "$tmp/c_consumer" \
  $("$pkg_config" --cflags --libs vorbel)
from_prefix "$tmp/c_consumer" LD_LIBRARY_PATH="$lib"
LD_LIBRARY_PATH=$lib "$tmp/c_consumer" || fail "C consumer exited with $?"

echo "== the examples through pkg-config, with a run-time path"
# As the README shows them; optimised and at -Werror, C++ in its newest mode.
rpath=-Wl,-rpath,$("$pkg_config" --variable=libdir vorbel)
mkdir "$tmp/pc-examples"
cd "$tmp/pc-examples"
# shellcheck disable=SC2046
"$cc" -O2 -Wall -Wextra -Werror "$examples/basic.c" -o basic_c $("$pkg_config" --cflags --libs vorbel) "$rpath"
# shellcheck disable=SC2046
"$cxx" -std=c++20 -O2 -Wall -Wextra -Werror "$examples/basic.cpp" -o basic_cpp \
  $("$pkg_config" --cflags --libs vorbel) "$rpath"
# shellcheck disable=SC2046
"$cxx" -O2 -Wall -Wextra -Werror "$examples/transactions.cpp" -o transactions \
  $("$pkg_config" --cflags --libs vorbel vorbel-host) "$rpath"
for example in basic_c basic_cpp transactions; do
  from_prefix "$example"
  ./$example >"$example.out" || { cat "$example.out" >&2; fail "$example exited with $?"; }
done
# Without the build tree's path, the decoder is the installed one.
grep -q "with $prefix/bin/vorbel-trace decode" transactions.out \
  || { cat transactions.out >&2; fail "transactions did not run $prefix/bin/vorbel-trace"; }
cd "$tmp"

echo "== C++ consumer through find_package"
configure() { # SOURCE BUILD [ARGS...]
  local source_dir=$1 build_dir=$2; shift 2
  "$cmake" -S "$source_dir" -B "$build_dir" -G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "$@" >"$build_dir.log" 2>&1
}
configure_consumer() { # BUILD VERSION [ARGS...]
  local build_dir=$1 version=$2; shift 2
  configure "$source/cmake_consumer" "$build_dir" -DCMAKE_PREFIX_PATH="$prefix" \
    -DVORBEL_EXPECTED_PREFIX="$prefix" -DVORBEL_REQUIRE="$version" "$@"
}
build_in() { "$cmake" --build "$1" >"$1-build.log" 2>&1 || { cat "$1-build.log" >&2; fail "build in $1"; }; }
# The consumer asks for C++14; vorbel::vorbel raises it to C++17.
configure_consumer "$tmp/cpp" "$major" || { cat "$tmp/cpp.log" >&2; fail "configure"; }
build_in "$tmp/cpp"
"$tmp/cpp/cpp_consumer" || fail "C++ consumer exited with $?"

echo "== checked mode of the C++ front: on in Debug, a target's property VORBEL_CHECKED decides"
configure_consumer "$tmp/cpp-debug" "$major" -DCMAKE_BUILD_TYPE=Debug || { cat "$tmp/cpp-debug.log" >&2; fail "configure"; }
build_in "$tmp/cpp-debug"
for build_dir in "$tmp/cpp" "$tmp/cpp-debug"; do
  for program in checked_default checked_off checked_two checked_own; do
    "$build_dir/$program" || fail "$program in $(basename "$build_dir") exited with $?"
  done
done

echo "== C-only project through find_package"
configure "$source/cmake_c_consumer" "$tmp/c" -DCMAKE_PREFIX_PATH="$prefix" \
  || { cat "$tmp/c.log" >&2; fail "configure"; }
build_in "$tmp/c"
"$tmp/c/c_consumer" || fail "C consumer (CMake) exited with $?"

echo "== the examples through find_package(vorbel COMPONENTS host)"
configure "$examples" "$tmp/examples" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror || { cat "$tmp/examples.log" >&2; fail "configure"; }
grep -qx "vorbel_DIR:PATH=$prefix/$libdir/cmake/vorbel" "$tmp/examples/CMakeCache.txt" \
  || fail "examples found $(grep '^vorbel_DIR' "$tmp/examples/CMakeCache.txt")"
build_in "$tmp/examples"
cd "$tmp/examples"
for example in example_basic_c example_basic_cpp example_transactions; do
  from_prefix "$example"
  ./$example >"$example.out" || { cat "$example.out" >&2; fail "$example exited with $?"; }
done
grep -q "with $prefix/bin/vorbel-trace decode" example_transactions.out \
  || { cat example_transactions.out >&2; fail "example_transactions did not run $prefix/bin/vorbel-trace"; }
cd "$tmp"

echo "== the host component is required where it is asked for, and its message installs it"
install_components "$tmp/no-host" runtime dev
configure "$examples" "$tmp/examples-no-host" -DCMAKE_PREFIX_PATH="$tmp/no-host" \
  || { cat "$tmp/examples-no-host.log" >&2; fail "the examples do not configure without the host"; }
grep -qx 'example_transactions is not built: it needs the stand-in host (the others are).' \
  "$tmp/examples-no-host.log" || { cat "$tmp/examples-no-host.log" >&2; fail "no note of the example left out"; }
mkdir "$tmp/needs-host"
printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(needs_host LANGUAGES NONE)' \
  'find_package(vorbel 1 REQUIRED COMPONENTS host)' >"$tmp/needs-host/CMakeLists.txt"
if configure "$tmp/needs-host" "$tmp/needs-host-build" -DCMAKE_PREFIX_PATH="$tmp/no-host"; then
  fail "find_package(vorbel COMPONENTS host) succeeded without the host component"
fi
# This build made the host: the message installs it from BUILD, one command per
# line, which the examples' note repeats; run as printed with BUILD this build.
mapfile -t commands < <(sed -n 's/^ *\(cmake --install BUILD .*\)$/\1/p' "$tmp/needs-host-build.log")
[ "${commands[*]}" = "cmake --install BUILD --prefix \"$tmp/no-host\" --component host cmake --install BUILD --prefix \"$tmp/no-host\" --component tools" ] \
  || { cat "$tmp/needs-host-build.log" >&2; fail "find_package failed for another reason"; }
for command in "${commands[@]}"; do
  grep -qxF "  $command" "$tmp/examples-no-host.log" || fail "the examples' note lacks: $command"
  (PATH=$(dirname "$cmake"):$PATH; eval "${command/BUILD/$(printf %q "$build")}") >"$tmp/install.log" \
    || { cat "$tmp/install.log" >&2; fail "$command"; }
done
configure "$tmp/needs-host" "$tmp/needs-host-build" -DCMAKE_PREFIX_PATH="$tmp/no-host" \
  || { cat "$tmp/needs-host-build.log" >&2; fail "find_package refuses the host after its commands"; }
[ -x "$tmp/no-host/bin/vorbel-trace" ] || fail "the commands did not install vorbel-trace"

echo "== the version file refuses another major version"
for other in "$((major + 1)).0" "$((major - 1)).0"; do
  if configure_consumer "$tmp/cpp-$other" "$other"; then
    fail "find_package(vorbel $other) accepted version $version"
  fi
  grep -q "vorbel-config.cmake, version: $version" "$tmp/cpp-$other.log" \
    || { cat "$tmp/cpp-$other.log" >&2; fail "find_package(vorbel $other) failed for another reason"; }
done
echo "install test passed"
