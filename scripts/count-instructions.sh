#!/usr/bin/env bash
# Instructions per ascending insertion and per relinked node of libvorbel's
# partial rebuilds, counted by callgrind (the VM has no hardware counters).
#
#   scripts/count-instructions.sh [--sizes 1e3,1e4,1e5,1e6] [--rebuild REGEX] [A [B]]
#
#   A, B       a build directory (its src/libvorbel.so) or a libvorbel.so;
#              A defaults to build/release, configured with the release
#              preset and built here. With B, both are counted and compared.
#   --sizes    the numbers of insertions (default 1e3,1e4,1e5,1e6)
#   --rebuild  regular expression (Python's) for the rebuild's entry point
#              among callgrind's demangled function names (default
#              'rebuild_scapegoat<': every instantiation of the template)
#
# Installs valgrind if it is missing (scripts/install-deps.sh counts).
#
# For each n, tools/insertion_count inserts keys 0 .. n-1 in ascending order
# with gbt_insert (24-byte records in key order in memory, the comparator
# reached through a pointer, no host):
#   - natively, predicting before each insertion from the tree's public links
#     whether it rebuilds and how many nodes the scapegoat's subtree holds
#     (after `insertion_count LIB check` has confirmed that prediction at
#     every insertion up to 1e4 against a literal model of the rule and the
#     tree's shape before and after);
#   - under callgrind, collecting only the function that makes the
#     insertions.
# Printed per n: instructions per insertion (gbt_insert, inclusive: the
# comparator calls too), the rebuild entry point's inclusive instructions per
# insertion and per relinked node, and that cost split by the entry point's
# own instructions and its callees. Relinked nodes = the sum over all
# rebuilds of the scapegoat subtree's node count, the new node included.
set -euo pipefail
caller=$PWD # builds given by relative path are the caller's
cd "$(dirname "$0")/.."

sizes=1e3,1e4,1e5,1e6
pattern='rebuild_scapegoat<'
libs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift ;;
    --sizes=*) sizes=${1#--sizes=} ;;
    --rebuild) pattern=$2; shift ;;
    --rebuild=*) pattern=${1#--rebuild=} ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    -*) echo "count-instructions: unknown option '$1'" >&2; exit 2 ;;
    *) libs+=("$1") ;;
  esac
  shift
done
[ ${#libs[@]} -le 2 ] || { echo "count-instructions: at most two builds" >&2; exit 2; }
scripts/install-deps.sh counts

# The program (and, without A, the library) from this tree's release build.
cmake --preset release >/dev/null
targets=(insertion_count)
[ ${#libs[@]} -gt 0 ] || targets+=(vorbel)
cmake --build build/release --target "${targets[@]}" >/dev/null
program=build/release/tools/insertion_count/insertion_count
[ ${#libs[@]} -gt 0 ] || libs=("$PWD/build/release")

resolve() { # a build directory or a library -> the library's path
  local path=$1
  [[ $path = /* ]] || path=$caller/$path
  if [ -d "$path" ]; then
    [ -e "$path/src/libvorbel.so" ] || { echo "count-instructions: no src/libvorbel.so in $1" >&2; exit 2; }
    readlink -f "$path/src/libvorbel.so"
  else
    [ -e "$path" ] || { echo "count-instructions: no $1" >&2; exit 2; }
    readlink -f "$path"
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results=()
for i in "${!libs[@]}"; do
  lib=$(resolve "${libs[$i]}")
  for n in 1e3 1e4; do
    "$program" "$lib" check "$n" > /dev/null
  done
  for n in ${sizes//,/ }; do
    "$program" "$lib" relinks "$n" > "$work/relinks.$i.$n"
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$i.$n" --collect-atstart=no \
      --toggle-collect=insert_ascending --compress-strings=no --compress-pos=no \
      "$program" "$lib" insert "$n" 2> "$work/valgrind.$i.$n" \
      || { cat "$work/valgrind.$i.$n" >&2; exit 1; }
    results+=("$i|$lib|$n|$work/relinks.$i.$n|$work/callgrind.$i.$n")
  done
done

python3 - "$pattern" "${results[@]}" <<'EOF'
import re
import sys

pattern = re.compile(sys.argv[1])
insert_pattern = re.compile(r"^gbt_insert$")


def parse(path):
    """Self cost per function and inclusive cost per call edge (caller, callee)."""
    self_cost, edges = {}, {}
    fn = cfn = None
    in_call = False
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("fn="):
                fn, in_call = line[3:], False
            elif line.startswith("cfn="):
                cfn = line[4:]
            elif line.startswith("calls="):
                in_call = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                cost = int(line.split()[1]) if len(line.split()) > 1 else 0
                if in_call:
                    edges[(fn, cfn)] = edges.get((fn, cfn), 0) + cost
                    in_call = False
                elif fn is not None:
                    self_cost[fn] = self_cost.get(fn, 0) + cost
    return self_cost, edges


def entered(edges, matches):
    """Instructions under the matching functions, counted where they are
    entered from a function that does not match."""
    return sum(c for (caller, callee), c in edges.items() if matches(callee) and not matches(caller))


def short(name):
    """A function's own name: no scope, template arguments or parameters."""
    name = re.sub(r"\[clone [^]]*\]", "", name).replace("(anonymous namespace)::", "").strip()
    depth, out = 0, ""
    for ch in name:
        if ch in "<(":
            depth += 1
        elif ch in ">)":
            depth -= 1
        elif depth == 0:
            out += ch
    return out.split()[-1].split("::")[-1] if out.split() else name


rows = {}
for arg in sys.argv[2:]:
    index, lib, n, relinks_path, callgrind_path = arg.split("|")
    with open(relinks_path) as f:
        fields = dict(kv.split("=") for kv in f.read().split())
    count, rebuilds, relinked = int(fields["n"]), int(fields["rebuilds"]), int(fields["relinked"])
    self_cost, edges = parse(callgrind_path)
    rebuild_fns = sorted({f for f in self_cost if pattern.search(f)})
    insert_ir = entered(edges, lambda f: bool(insert_pattern.search(f)))
    rebuild_ir = entered(edges, lambda f: bool(pattern.search(f)))
    parts = {"(own)": sum(self_cost[f] for f in rebuild_fns)}
    for (caller, callee), c in edges.items():
        if pattern.search(caller) and not pattern.search(callee):
            parts[short(callee)] = parts.get(short(callee), 0) + c
    rows.setdefault(int(index), (lib, []))[1].append(
        dict(n=count, rebuilds=rebuilds, relinked=relinked, insert=insert_ir, rebuild=rebuild_ir,
             parts=parts, fns=rebuild_fns))


def per(a, b):
    return a / b if b else float("nan")


for index in sorted(rows):
    lib, table = rows[index]
    print(f"{'AB'[index] if len(rows) > 1 else ''}{': ' if len(rows) > 1 else ''}{lib}")
    fns = sorted({f for r in table for f in r["fns"]})
    if not fns:
        print(f"  no function matches /{pattern.pattern}/: the rebuild columns are empty")
    for f in fns:
        print(f"  rebuild entry: {f}")
    print(f"  {'n':>9} {'rebuilds':>9} {'relinked':>10} {'relinked/ins':>12} {'instr/ins':>10} "
          f"{'rebuild/ins':>11} {'rebuild/relinked':>16}")
    for r in table:
        print(f"  {r['n']:>9} {r['rebuilds']:>9} {r['relinked']:>10} {per(r['relinked'], r['n']):>12.2f} "
              f"{per(r['insert'], r['n']):>10.1f} {per(r['rebuild'], r['n']):>11.1f} "
              f"{per(r['rebuild'], r['relinked']):>16.2f}")
    print("  rebuild instructions per relinked node, by part (the entry point's own, then its callees):")
    names = sorted({k for r in table for k in r["parts"]},
                   key=lambda k: -max(r["parts"].get(k, 0) for r in table))
    width = max([len(k) for k in names] + [8])
    print(f"  {'n':>9} " + " ".join(f"{k:>{width}}" for k in names))
    for r in table:
        print(f"  {r['n']:>9} "
              + " ".join(f"{per(r['parts'].get(k, 0), r['relinked']):>{width}.2f}" for k in names))
    print()

if len(rows) == 2:
    (_, a), (_, b) = rows[0], rows[1]
    print("A / B (above 1: B executes fewer instructions)")
    print(f"  {'n':>9} {'instr/ins':>10} {'rebuild/relinked':>16}")
    for ra, rb in zip(a, b):
        if (ra["rebuilds"], ra["relinked"]) != (rb["rebuilds"], rb["relinked"]):
            print(f"  {ra['n']:>9}: the builds relink different numbers of nodes "
                  f"({ra['relinked']} against {rb['relinked']}): not the same rule")
        print(f"  {ra['n']:>9} {per(ra['insert'], rb['insert']):>10.3f} "
              f"{per(per(ra['rebuild'], ra['relinked']), per(rb['rebuild'], rb['relinked'])):>16.3f}")
EOF
