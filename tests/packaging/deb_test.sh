#!/usr/bin/env bash
# Builds the Debian packages of a build tree with cpack and checks their
# contents and control fields.
#   deb_test.sh BUILD_DIR CPACK VERSION LIBDIR
set -euo pipefail
build=$1 cpack=$2 version=$3 libdir=$4
major=${version%%.*}
fail() { echo "FAIL: $*" >&2; exit 1; }
if ! command -v dpkg-deb >/dev/null; then
  echo "dpkg-deb not found: skipped"
  exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB"; }

package() { # NAME: the one .deb of that package
  local found=("$tmp"/"$1"_*.deb)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || fail "no single package $1 in: $(ls "$tmp")"
  echo "${found[0]}"
}
contents() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./||' | grep -v '/$' | sort; }
has() { grep -qx "$2" <<<"$1" || fail "$3 lacks $2"; }
lacks() { ! grep -q "$2" <<<"$1" || fail "$3 holds $2"; }

runtime=$(package libvorbel1)
dev=$(package libvorbel-dev)
runtime_files=$(contents "$runtime")
dev_files=$(contents "$dev")

echo "== libvorbel1"
has "$runtime_files" "usr/$libdir/libvorbel.so.$version" libvorbel1
has "$runtime_files" "usr/$libdir/libvorbel.so.$major" libvorbel1
lacks "$runtime_files" "libvorbel.so$" libvorbel1
lacks "$runtime_files" "include/" libvorbel1
[ "$(dpkg-deb -f "$runtime" Package)" = libvorbel1 ] || fail "runtime package name"
dpkg-deb -f "$runtime" Version | grep -q "^$version" || fail "runtime version $(dpkg-deb -f "$runtime" Version)"
dpkg-deb -I "$runtime" shlibs | grep -q "^libvorbel $major libvorbel1" || fail "runtime shlibs file"

echo "== libvorbel-dev"
for f in "usr/$libdir/libvorbel.so" usr/include/vorbel/gbt.h usr/include/vorbel/gbt.hpp \
         usr/include/vorbel/gbt/{config,hook,compare,tree_core,iterator,tree}.hpp \
         "usr/$libdir/pkgconfig/vorbel.pc" "usr/$libdir/cmake/vorbel/vorbel-config.cmake" \
         "usr/$libdir/cmake/vorbel/vorbel-config-version.cmake" "usr/$libdir/cmake/vorbel/vorbel-targets.cmake"; do
  has "$dev_files" "$f" libvorbel-dev
done
lacks "$dev_files" "libvorbel.so.$major" libvorbel-dev
lacks "$dev_files" "host" libvorbel-dev
dpkg-deb -f "$dev" Depends | grep -q "libvorbel1 (= $version" || fail "dev Depends: $(dpkg-deb -f "$dev" Depends)"

echo "== libvorbel-host"
host=$(package libvorbel-host)
host_files=$(contents "$host")
for f in "usr/$libdir/libvorbel-host.so.$version" "usr/$libdir/libvorbel-host.so.$major" \
         "usr/$libdir/libvorbel-host.so" usr/include/vorbel/standin_host.h \
         "usr/$libdir/pkgconfig/vorbel-host.pc" "usr/$libdir/cmake/vorbel/vorbel-host-targets.cmake"; do
  has "$host_files" "$f" libvorbel-host
done
lacks "$host_files" "libvorbel\.so" libvorbel-host
lacks "$host_files" "vorbel-config" libvorbel-host
# Its CMake files are a component of the package in libvorbel-dev.
dpkg-deb -f "$host" Depends | grep -q "libvorbel-dev (= $version" \
  || fail "host Depends: $(dpkg-deb -f "$host" Depends)"

echo "== every package"
components=$(sed -n 's/^set(CPACK_COMPONENTS_ALL "\(.*\)")$/\1/p' "$build/CPackConfig.cmake" | tr ';' ' ')
debs=("$tmp"/*.deb)
[ ${#debs[@]} -eq "$(wc -w <<<"$components")" ] || fail "components '$components' gave: $(ls "$tmp"/*.deb)"
for deb in "${debs[@]}"; do
  for field in Package Version Maintainer Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$(basename "$deb") has no $field"
  done
  echo "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version): $(contents "$deb" | wc -l) files"
done
echo "package test passed"
