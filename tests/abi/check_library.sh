#!/usr/bin/env bash
# Checks the shared library's dynamic interface: exactly the documented
# exports, the soname, weak host imports only, and no C++ runtime.
#   check_library.sh LIBRARY EXPECTED_EXPORTS_FILE
set -euo pipefail
library=$1
expected=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

exports=$(nm -D --defined-only "$library" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort)
wanted=$(grep -v '^#' "$expected" | sort)
if [ "$exports" != "$wanted" ]; then
  diff <(echo "$wanted") <(echo "$exports") >&2 || true
  fail "exported symbols differ from $expected (< expected, > actual)"
fi

versions=$(nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }' | grep -vc '@@VORBEL_1$' || true)
[ "$versions" -eq 0 ] || fail "$versions exported symbols lack the VORBEL_1 version"

soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libvorbel.so.1" ] || fail "soname is '$soname'"

# Sanitizer runtimes bring libstdc++ along; only an unsanitized build shows
# whether the library itself needs it.
needed=$(readelf -d "$library" | grep -E '\(NEEDED\)' || true)
if ! echo "$needed" | grep -Eq 'lib(a|t|ub)san'; then
  if echo "$needed" | grep -Eq 'libstdc\+\+|libgcc_s'; then
    fail "links a C++ runtime: $needed"
  fi
fi

# Undefined symbols: the host's are weak; nothing from the C++ runtime and no
# assertion routine. Sanitizer and coverage runtimes are allowed.
nm -D --undefined-only "$library" | while read -r kind name; do
  name=${name%%@*}
  case "$name" in
    __mox_*|__trc_*) [ "$kind" = "w" ] || fail "host symbol $name is not a weak import" ;;
    _Z*|__cxa_throw|__cxa_begin_catch|__gxx_personality*|_Unwind_*) fail "C++ runtime import $name" ;;
    *assert*) fail "assertion routine import $name" ;;
  esac
done
echo "library interface ok: $(echo "$exports" | wc -l) exports, soname $soname"
