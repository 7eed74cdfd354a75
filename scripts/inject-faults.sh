#!/usr/bin/env bash
# Fault injection: applies each fault of tests/faults/faults.txt, alone, to a
# scratch copy of the working tree, builds it (dev preset, Debug) and runs the
# whole suite. A fault the suite notices is caught; one it does not notice
# survived, and either needs a test or is shown harmless in
# docs/reliability.md. A fault whose build fails is reported as "does not
# compile", not as caught; one whose text is not found exactly once in its
# file is stale and must be brought up to date with the code.
#
#   scripts/inject-faults.sh [options] [ID|PATTERN...]
#     --list              print the faults (id, file, what each models)
#     --check             only check that every fault applies; no build
#     --faults FILE       the list (default tests/faults/faults.txt)
#     --work DIR          scratch directory (default build/faults)
#     -j N                build and test jobs (default 8)
#     --suite-timeout S   time limit of one run of the suite (default: three
#                         times the pristine run, at least 30)
#     --build-timeout S   time limit of one build (default 600)
#     --keep              leave the last fault applied in DIR/src
#   IDs may be shell patterns (cursor-*); the default is every fault.
#
# The scratch tree (DIR/src, built in DIR/src/build/dev) is kept between
# runs, synchronised by content, so each build is incremental: the first run
# configures and builds everything, later ones rebuild what a fault touches.
# It is copied from DIR/pristine, a snapshot of the working tree (tracked and
# untracked files, not ignored ones) taken when the run starts: the working
# tree may change during a run.
# Before the faults the pristine copy is built and the suite must pass.
# Per-fault logs: DIR/logs/ID.build.log, DIR/logs/ID.log (ctest) and
# DIR/logs/ID.tests.log (the tests' output); results: DIR/results.tsv (id,
# result, seconds, detail) and DIR/results.md (a table for the docs).
#
# Exit status: 0 when every fault was caught; 1 when one survived, did not
# compile or is stale; 2 when the run could not be made (usage, baseline).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
helper=(python3 "$root/scripts/fault_list.py")
list="$root/tests/faults/faults.txt"
work="$root/build/faults"
jobs=8
suite_timeout=""
build_timeout=600
mode=run
keep=0
patterns=()

usage() { sed -n '/^#   scripts/,/^#   IDs/s/^# \{0,1\}//p' "$0"; }

while (($#)); do
  case $1 in
    --list) mode=list ;;
    --check) mode=check ;;
    --faults) list=$(realpath "$2"); shift ;;
    --work) work=$(realpath -m "$2"); shift ;;
    -j) jobs=$2; shift ;;
    -j[0-9]*) jobs=${1#-j} ;;
    --suite-timeout) suite_timeout=$2; shift ;;
    --build-timeout) build_timeout=$2; shift ;;
    --keep) keep=1 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "inject-faults: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) patterns+=("$1") ;;
  esac
  shift
done

ids_text=$("${helper[@]}" ids "$list" "${patterns[@]}") || exit 2
mapfile -t ids <<<"$ids_text"
[[ -n $ids_text ]] || { echo "inject-faults: the list holds no fault" >&2; exit 2; }

if [[ $mode == list ]]; then
  "${helper[@]}" show "$list" "${ids[@]}"
  exit 0
fi

src=$work/src
bin=$src/build/dev
logs=$work/logs
# The tree as it was when the run started: faults are applied to it and
# files restored from it, so the working tree may change meanwhile.
pristine=$work/pristine
if [[ $mode == run ]]; then
  mkdir -p "$logs"
  "${helper[@]}" sync "$root" "$pristine"
  [[ $list -ef $work/faults.txt ]] || cp "$list" "$work/faults.txt"
  list=$work/faults.txt
else
  pristine=$root
fi

# Stale faults are reported and left out; the run goes on with the others.
declare -A stale=()
stale_text=$("${helper[@]}" check "$pristine" "$list" "${ids[@]}") || true
while read -r word id rest; do
  [[ $word == stale ]] || continue
  id=${id%:}
  stale[$id]=$rest
  echo "stale: $id: $rest"
done <<<"$stale_text"
if [[ $mode == check ]]; then
  echo "${#ids[@]} faults, ${#stale[@]} stale"
  ((${#stale[@]} == 0))
  exit
fi

rm -f "$logs"/*.log
results=$work/results.tsv
: >"$results"

# The file the current fault is applied to, restored after each fault and on
# any exit (but for the last fault with --keep).
applied=""
restore() {
  [[ -z $applied ]] || "${helper[@]}" restore "$pristine" "$src" "$applied"
  applied=""
}
trap '((keep)) || restore' EXIT
trap 'exit 130' INT TERM

build() { # LOG
  timeout --kill-after=10 "$build_timeout" cmake --build "$bin" -j "$jobs" >"$1" 2>&1
}
suite() { # LOG: runs ctest under the time limit; prints "pass|fail<TAB>detail"
  local rc=0
  (cd "$src" && timeout --kill-after=10 "$suite_timeout" ctest --preset dev -j "$jobs") >"$1" 2>&1 || rc=$?
  cp "$bin/Testing/Temporary/LastTest.log" "${1%.log}.tests.log" 2>/dev/null || true
  "${helper[@]}" suite "$1" "$work/tests.txt" "$rc"
}

start=$SECONDS
echo "== scratch tree $src"
"${helper[@]}" sync "$pristine" "$src"
if [[ ! -f $bin/CMakeCache.txt ]]; then
  (cd "$src" && cmake --preset dev) >"$logs/configure.log" 2>&1 ||
    { echo "configure failed: $logs/configure.log" >&2; exit 2; }
fi
echo "== baseline: pristine build and suite"
build "$logs/baseline.build.log" || { echo "baseline build failed: $logs/baseline.build.log" >&2; exit 2; }
(cd "$src" && ctest --preset dev -N) >"$logs/tests.log" 2>&1 ||
  { echo "cannot list the tests: $logs/tests.log" >&2; exit 2; }
"${helper[@]}" tests "$logs/tests.log" >"$work/tests.txt"
# The pristine run sets the limit, unless given: three times its length
# leaves room for a loaded machine, while a fault that makes a test loop
# costs little more than a run.
given_timeout=$suite_timeout
suite_timeout=${given_timeout:-900} # the pristine run: the tests' own limits
begin=$SECONDS
IFS=$'\t' read -r status detail < <(suite "$logs/baseline.log")
if [[ $status != pass ]]; then
  echo "the suite fails without any fault ($detail): $logs/baseline.log" >&2
  exit 2
fi
if [[ -z $given_timeout ]]; then
  suite_timeout=$((3 * (SECONDS - begin)))
  ((suite_timeout >= 30)) || suite_timeout=30
fi
echo "baseline passed: $(wc -l <"$work/tests.txt") tests, suite $((SECONDS - begin)) s;" \
  "time limit per fault ${suite_timeout} s"

caught=0 survived=() broken=() injected=0 index=0
runnable=$((${#ids[@]} - ${#stale[@]}))
for id in "${ids[@]}"; do
  [[ -z ${stale[$id]:-} ]] || continue
  index=$((index + 1))
  begin=$SECONDS
  applied=$("${helper[@]}" apply "$pristine" "$src" "$list" "$id")
  injected=$((injected + 1))
  if ! build "$logs/$id.build.log"; then
    result="does-not-compile" detail="see $logs/$id.build.log"
    broken+=("$id")
  else
    IFS=$'\t' read -r status detail < <(suite "$logs/$id.log")
    if [[ $status == fail ]]; then
      result=caught
      caught=$((caught + 1))
    else
      result=survived detail=""
      survived+=("$id")
    fi
  fi
  ((keep && index == runnable)) || restore
  seconds=$((SECONDS - begin))
  printf '%s\t%s\t%s\t%s\n' "$id" "$result" "$seconds" "$detail" >>"$results"
  printf '[%2d/%d] %-36s %-16s %4d s  %s\n' "$index" "$runnable" "$id" "$result" "$seconds" "$detail"
done
for id in "${!stale[@]}"; do
  printf '%s\tstale\t0\t%s\n' "$id" "${stale[$id]}" >>"$results"
done
"${helper[@]}" report "$list" "$results" >"$work/results.md"

echo
((${#survived[@]} == 0)) || echo "survived: ${survived[*]}"
((${#broken[@]} == 0)) || echo "does not compile: ${broken[*]}"
((${#stale[@]} == 0)) || echo "stale: ${!stale[*]}"
echo "caught $caught / injected $injected ($(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s; $results)"
((${#survived[@]} + ${#broken[@]} + ${#stale[@]} == 0)) || exit 1
