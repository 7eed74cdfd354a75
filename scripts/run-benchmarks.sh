#!/usr/bin/env bash
# Builds and runs the benchmark suite (libvorbel against Boost.Intrusive, BSD
# tree.h, GLib GTree, std::set, absl btree, a sorted array and an Eytzinger
# array) and writes Google Benchmark JSON, a Markdown report of ratios and
# PNG plots.
#
#   scripts/run-benchmarks.sh [--short] [--out DIR] [--sizes N,N,...] [--no-build]
#
#   --short     about two minutes: n = 10K and 100K, 3 repetitions, short runs
#   (default)   full suite: n = 10K, 100K, 1M, 8M, medians of 5 repetitions
#               (3 from 1M on); takes one to two hours
#   --out DIR   output directory (default build/bench/results)
#   --sizes     override the sizes of the main suite
#   --no-build  use the executables already in build/bench
#   --layout L  record memory order for the main suite: insertion (default)
#               or shuffled
#
# Installs missing Debian packages (apt-get as root, sudo otherwise; without
# either it prints the exact command). Build directory: build/bench.
set -euo pipefail
cd "$(dirname "$0")/.."
arguments="$*"

mode=full
out=build/bench/results
sizes=""
build=1
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --short) mode=short ;;
    --full) mode=full ;;
    --out) out=$2; shift ;;
    --out=*) out=${1#--out=} ;;
    --sizes) sizes=$2; shift ;;
    --sizes=*) sizes=${1#--sizes=} ;;
    --no-build) build=0 ;;
    --layout) extra+=("--layout=$2"); shift ;;
    --layout=*) extra+=("$1") ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "run-benchmarks: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done

# ---- Packages ------------------------------------------------------------------
scripts/install-deps.sh bench

# ---- Build ---------------------------------------------------------------------
bindir=build/bench/bench
if [ $build -eq 1 ]; then
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORBEL_BUILD_BENCH=ON \
        -DVORBEL_BUILD_TESTS=OFF -DVORBEL_BUILD_EXAMPLES=OFF >/dev/null
  targets=(vorbel_bench vorbel_bench_memory)
  if cmake --build build/bench --target help | grep -q '^vorbel_bench_host:'; then
    targets+=(vorbel_bench_host)
  fi
  cmake --build build/bench --target "${targets[@]}"
fi

# ---- Run -----------------------------------------------------------------------
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ "$mode" = short ]; then
  main_sizes=${sizes:-10000,100000}
  flags=(--reps=3 --large-reps=3 --min-time=0.01)
  host_sizes=10000
  memory_n=1000000
else
  main_sizes=${sizes:-10000,100000,1000000,8000000}
  flags=(--reps=5 --large-reps=3 --min-time=0.1)
  host_sizes=10000,100000,1000000
  memory_n=8000000
fi

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "mode: $mode"
  echo "command: scripts/run-benchmarks.sh $arguments"
  echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  lscpu | grep -E '^(Model name|CPU\(s\)|Thread|Core|Socket|L1d|L2|L3|CPU max MHz|Hypervisor)' || true
  grep MemTotal /proc/meminfo || true
  echo "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo n/a)"
} > "$out/machine.txt"

started=$(date +%s)
rm -f "$out"/vorbel_bench*.json "$out"/memory.jsonl
"$bindir/vorbel_bench" --workload-table > "$out/workloads.json"
small=() medium=() large=()
for n in ${main_sizes//,/ }; do
  if [ "$n" -le 100000 ]; then small+=("$n")
  elif [ "$n" -le 2000000 ]; then medium+=("$n")
  else large+=("$n"); fi
done
join() { local IFS=,; echo "$*"; }
run_main() { # NAME SIZES [FLAGS...]
  local name=$1 sizes=$2; shift 2
  echo "== main suite, n = $sizes ($name) -> $out/vorbel_bench_$name.json"
  "$bindir/vorbel_bench" --sizes="$sizes" "${flags[@]}" "${extra[@]}" "$@" \
    --benchmark_out="$out/vorbel_bench_$name.json" --benchmark_out_format=json \
    --benchmark_context=library_build_type=Release > "$out/vorbel_bench_$name.txt"
}
# The machine may be shared: repetitions of all benchmarks are interleaved in
# random order wherever that is affordable, so that a slow spell hits every
# structure alike. Small sizes rebuild a structure (untimed) when its turn
# comes round again; 1M keeps every instance alive (--keep, a few GB).
if [ ${#small[@]} -gt 0 ]; then
  run_main small "$(join "${small[@]}")" --benchmark_enable_random_interleaving=true
fi
if [ ${#medium[@]} -gt 0 ]; then
  run_main medium "$(join "${medium[@]}")" --keep --benchmark_enable_random_interleaving=true \
    --large-reps=5
fi
# 8M: the insertions, deletions and the mixed load in sequence (a rebuild per
# repetition would dwarf them); then the read-only workloads again with every
# tree kept and repetitions interleaved, which replace the sequential ones.
if [ ${#large[@]} -gt 0 ]; then
  run_main large "$(join "${large[@]}")"
  run_main large_read "$(join "${large[@]}")" --keep --benchmark_enable_random_interleaving=true \
    --workloads=lookup_hit,lookup_miss,lookup_hit_rebuilt,lookup_miss_rebuilt,lookup_hit_bulk,iterate,iterate_threaded
fi

if [ -x "$bindir/vorbel_bench_host" ]; then
  echo "== transactional region (n = $host_sizes) -> $out/vorbel_bench_host.json"
  VORBEL_HOST_REGION_BYTES=$((4 << 30)) "$bindir/vorbel_bench_host" --sizes="$host_sizes" \
    "${flags[@]}" --keep --benchmark_enable_random_interleaving=true \
    --benchmark_out="$out/vorbel_bench_host.json" --benchmark_out_format=json \
    > "$out/vorbel_bench_host.txt"
else
  echo "== vorbel_bench_host not built (no stand-in host target): skipping the region runs"
fi

echo "== peak memory (n = $memory_n, one process per structure) -> $out/memory.jsonl"
: > "$out/memory.jsonl"
for s in baseline vorbel boost_sg boost_rb boost_avl boost_splay bsd_rb bsd_splay gtree std_set \
         absl_btree sorted_array eytzinger; do
  "$bindir/vorbel_bench_memory" "$s" "$memory_n" >> "$out/memory.jsonl"
done

echo "== report"
python3 bench/report.py "$out"
echo "done in $(( $(date +%s) - started )) s: $out/report.md, plots in $out/plots/"
