#!/usr/bin/env bash
# Installs the runtime and dev components of a build into a temporary prefix,
# checks the library's soname links and the component split, then builds and
# runs a C consumer through pkg-config and a C++ consumer through
# find_package(vorbel).
#   install_test.sh BUILD_DIR LIBDIR VERSION SOURCE_DIR CMAKE PKG_CONFIG CC CXX GENERATOR
set -euo pipefail
build=$1 libdir=$2 version=$3 source=$4 cmake=$5 pkg_config=$6 cc=$7 cxx=$8 generator=$9
major=${version%%.*}
fail() { echo "FAIL: $*" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
for component in runtime dev; do
  "$cmake" --install "$build" --prefix "$prefix" --component "$component" >"$tmp/install-$component.log" \
    || { cat "$tmp/install-$component.log" >&2; fail "cmake --install --component $component"; }
done
lib=$prefix/$libdir

echo "== soname links"
[ -f "$lib/libvorbel.so.$version" ] && [ ! -L "$lib/libvorbel.so.$version" ] \
  || fail "libvorbel.so.$version is not a regular file"
[ "$(readlink "$lib/libvorbel.so.$major")" = "libvorbel.so.$version" ] \
  || fail "libvorbel.so.$major does not link to libvorbel.so.$version"
[ "$(readlink "$lib/libvorbel.so")" = "libvorbel.so.$major" ] \
  || fail "libvorbel.so does not link to libvorbel.so.$major"
soname=$(readelf -d "$lib/libvorbel.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libvorbel.so.$major" ] || fail "soname is '$soname'"

echo "== the runtime component alone holds the versioned library only"
"$cmake" --install "$build" --prefix "$tmp/runtime-only" --component runtime >/dev/null
runtime_files=$(cd "$tmp/runtime-only" && find . \( -type f -o -type l \) | sort | tr '\n' ' ')
[ "$runtime_files" = "./$libdir/libvorbel.so.$major ./$libdir/libvorbel.so.$version " ] \
  || fail "runtime component installs: $runtime_files"
for f in include/vorbel/gbt.h include/vorbel/gbt.hpp "$libdir/pkgconfig/vorbel.pc" \
         "$libdir/cmake/vorbel/vorbel-config.cmake" "$libdir/cmake/vorbel/vorbel-config-version.cmake" \
         "$libdir/cmake/vorbel/vorbel-targets.cmake"; do
  [ -f "$prefix/$f" ] || fail "dev component lacks $f"
done

echo "== C consumer through pkg-config"
export PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_PATH=$lib/pkgconfig
[ "$("$pkg_config" --modversion vorbel)" = "$version" ] || fail "pkg-config version $("$pkg_config" --modversion vorbel)"
# shellcheck disable=SC2046 # word splitting of the flags is intended
"$cc" -std=c11 -Wall -Wextra -Werror "$source/c_consumer.c" -o "$tmp/c_consumer" \
  $("$pkg_config" --cflags --libs vorbel)
resolved=$(LD_LIBRARY_PATH=$lib ldd "$tmp/c_consumer" | awk '$1 == "libvorbel.so.'"$major"'" { print $3 }')
[ "$resolved" -ef "$lib/libvorbel.so.$major" ] || fail "C consumer resolves libvorbel to '$resolved'"
LD_LIBRARY_PATH=$lib "$tmp/c_consumer" || fail "C consumer exited with $?"

echo "== C++ consumer through find_package"
configure() {
  "$cmake" -S "$source/cmake_consumer" -B "$1" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DVORBEL_EXPECTED_PREFIX="$prefix" -DVORBEL_REQUIRE="$2"
}
configure "$tmp/cpp" "$major" >"$tmp/cpp.log" 2>&1 || { cat "$tmp/cpp.log" >&2; fail "configure"; }
"$cmake" --build "$tmp/cpp" >"$tmp/cpp-build.log" 2>&1 || { cat "$tmp/cpp-build.log" >&2; fail "build"; }
"$tmp/cpp/cpp_consumer" || fail "C++ consumer exited with $?"

echo "== the version file refuses another major version"
for other in "$((major + 1)).0" "$((major - 1)).0"; do
  if configure "$tmp/cpp-$other" "$other" >"$tmp/cpp-$other.log" 2>&1; then
    fail "find_package(vorbel $other) accepted version $version"
  fi
  grep -q "vorbel-config.cmake, version: $version" "$tmp/cpp-$other.log" \
    || { cat "$tmp/cpp-$other.log" >&2; fail "find_package(vorbel $other) failed for another reason"; }
done
echo "install test passed"
