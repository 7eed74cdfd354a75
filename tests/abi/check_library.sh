#!/usr/bin/env bash
# Checks the shared library's dynamic interface: exactly the documented
# exports, the soname, weak host imports only, and no C++ runtime.
#   check_library.sh LIBRARY EXPECTED_EXPORTS_FILE
set -euo pipefail
library=$1
expected=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

# "name version" per exported symbol; a symbol without a default version
# (name@@version) shows as "name -".
exports=$(nm -D --defined-only "$library" | awk '$2 != "A" {
  n = index($3, "@@"); if (n) print substr($3, 1, n - 1), substr($3, n + 2); else print $3, "-" }' | sort)
wanted=$(grep -v '^#' "$expected" | sort)
if [ "$exports" != "$wanted" ]; then
  diff <(echo "$wanted") <(echo "$exports") >&2 || true
  fail "exported symbols or their versions differ from $expected (< expected, > actual)"
fi

# Each later version node inherits the one before it: VORBEL_1.1 from VORBEL_1, VORBEL_1.2 from VORBEL_1.1.
nodes=$(awk '{ print $2 }' <<<"$wanted" | sort -uV)
previous=
for node in $nodes; do
  if [ -n "$previous" ]; then
    readelf -V "$library" | grep -A1 -E "Name: $node\$" | grep -qE "Parent 1: $previous\$" \
      || fail "version node $node does not inherit $previous"
  fi
  previous=$node
done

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
