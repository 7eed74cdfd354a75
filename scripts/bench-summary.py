#!/usr/bin/env python3
"""Prints a short table of the ratios that a benchmark run just measured.

    bench-summary.py RESULTS_DIR [--log STDERR_LOG] [--markdown]

Reads the main suite's Google Benchmark JSON in RESULTS_DIR (the
vorbel_bench_*.json that scripts/run-benchmarks.sh writes) and prints, for a
few workloads and each size measured, peer time / libvorbel time per
operation from the medians of the repetitions: above 1 libvorbel is faster.
bench/report.py writes the whole report; this is the part a first look needs.

STDERR_LOG is what the benchmark executables wrote to stderr: their warnings
are printed once each, the "Library was built as DEBUG" one with what it
means for these figures. --markdown prints the table alone, as the README's
summary shows it.
"""
import glob
import json
import os
import statistics
import sys

# The report's own peer lists (bench/report.py), without leaving byte code there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from report import FASTEST_BALANCED, SORTED_LOADERS  # noqa: E402

# (group, workload, what libvorbel is compared with, its comparator regime,
# label). The peer is one structure, or a tuple of them: the fastest of those
# at each size. libvorbel always runs in the fp regime: comparator behind a
# function pointer.
FASTEST_BINARY = tuple(FASTEST_BALANCED)
FASTEST_BINARY_LABEL = "fastest of Boost set, avl_set, BSD RB_"
FASTEST_LOAD = tuple(SORTED_LOADERS)
FASTEST_LOAD_LABEL = "fastest tree peer (push_back, hinted insert)"
ROWS = [
    ("lookup, present keys", "lookup_hit", "boost_sg", "fp", "Boost sg_set (the same algorithm)"),
    ("", "lookup_hit", "boost_rb", "fp", "Boost set (red-black)"),
    ("", "lookup_hit", "bsd_rb", "fp", "BSD RB_ tree"),
    ("", "lookup_hit", "std_set", "fp", "std::set"),
    ("insertion, random order", "insert_random", "boost_sg", "fp", "Boost sg_set"),
    ("deletion, random order", "delete_random", "boost_rb", "fp", "Boost set (red-black)"),
    ("in-order walk (cursor)", "iterate", "boost_rb", "inline", "Boost set iterator, inlined"),
    ("ascending insertion", "insert_ascending_keyed", "boost_sg", "fp", "Boost sg_set"),
    ("", "insert_ascending_keyed", FASTEST_BINARY, "fp", FASTEST_BINARY_LABEL),
    ("descending insertion", "insert_descending_keyed", "boost_sg", "fp", "Boost sg_set"),
    ("", "insert_descending_keyed", FASTEST_BINARY, "fp", FASTEST_BINARY_LABEL),
    ("appending above the maximum", "insert_above_max_keyed", "boost_sg", "fp", "Boost sg_set"),
    ("", "insert_above_max_keyed", FASTEST_BINARY, "fp", FASTEST_BINARY_LABEL),
    ("timer queue", "timer_queue", "boost_sg", "fp", "Boost sg_set"),
    ("", "timer_queue", FASTEST_BINARY, "fp", FASTEST_BINARY_LABEL),
    ("fixed-timeout timers", "timer_queue_fixed", "boost_sg", "fp", "Boost sg_set"),
    ("", "timer_queue_fixed", FASTEST_BINARY, "fp", FASTEST_BINARY_LABEL),
    ("sliding window", "sliding_window", "boost_sg", "fp", "Boost sg_set"),
    ("", "sliding_window", FASTEST_BINARY, "fp", FASTEST_BINARY_LABEL),
    ("pop smallest, push largest", "pop_min_push_max", "boost_sg", "fp", "Boost sg_set"),
    ("", "pop_min_push_max", FASTEST_BINARY, "fp", FASTEST_BINARY_LABEL),
    ("erasure at the iterator", "erase_iterator", FASTEST_BINARY, "fp", FASTEST_BINARY_LABEL),
    ("build from sorted nodes", "build_sorted", "boost_bs", "fp", "Boost bs_set push_back + rebalance()"),
    ("", "build_sorted", FASTEST_LOAD, "fp", FASTEST_LOAD_LABEL),
    ("", "build_sorted_keyed", FASTEST_LOAD, "fp", FASTEST_LOAD_LABEL + ", records in key order"),
]
# Later files override earlier ones benchmark by benchmark, as in the report.
MAIN_SUITE = ["vorbel_bench_small.json", "vorbel_bench_medium.json", "vorbel_bench_large.json",
              "vorbel_bench_large_read.json"]
DEBUG_WARNING = "Library was built as DEBUG"


def load(results):
    """({(workload, structure, regime, n): run}, contexts). A run holds ns per
    operation (median), its coefficient of variation, repetitions and whether
    the suite timed it itself (manual time)."""
    named = [os.path.join(results, f) for f in MAIN_SUITE]
    others = sorted(set(glob.glob(os.path.join(results, "vorbel_bench_*.json"))) - set(named)
                    - {os.path.join(results, "vorbel_bench_host.json")})
    runs, contexts = {}, []
    for path in [p for p in named if os.path.exists(p)] + others:
        with open(path) as f:
            data = json.load(f)
        contexts.append(data.get("context", {}))
        per_run = {}
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b.get("name", ""))
            parts = name.split("/")
            if len(parts) < 4 or not parts[3].isdigit() or b.get("error_occurred"):
                continue
            key = (parts[0], parts[1], parts[2], int(parts[3]))
            run = per_run.setdefault(key, {"key": key, "manual": name.endswith("/manual_time"), "single": []})
            kind = b.get("aggregate_name", "") if b.get("run_type") == "aggregate" else ""
            if kind == "median" and b.get("items_per_second"):
                run["ns"] = 1e9 / b["items_per_second"]
                run["repetitions"] = b.get("repetitions", 1)
            elif kind == "cv":
                run["cv"] = b.get("real_time")
            elif not kind and b.get("items_per_second"):
                run["single"].append(1e9 / b["items_per_second"])
        for key, run in per_run.items():
            if "ns" not in run and run["single"]:
                run["ns"] = statistics.median(run["single"])
                run["repetitions"] = len(run["single"])
                if len(run["single"]) > 1:
                    run["cv"] = statistics.stdev(run["single"]) / statistics.mean(run["single"])
            if "ns" in run:
                runs[key] = run
    return runs, contexts


def size_label(n):
    for unit, name in ((1000000, "M"), (1000, "K")):
        if n >= unit and n % unit == 0:
            return f"{n // unit}{name}"
    return str(n)


def main(argv):
    markdown = "--markdown" in argv[1:]
    argv = [a for a in argv if a != "--markdown"]
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--log"):
        sys.exit(__doc__.split("\n\n")[1])
    results = argv[1]
    runs, contexts = load(results)
    sizes = sorted({key[3] for key in runs})
    used, lines = [], []
    for group, workload, peer, regime, label in ROWS:
        cells = []
        for n in sizes:
            mine = runs.get((workload, "vorbel", "fp", n))
            peers = [runs[key] for key in ((workload, p, regime, n) for p in
                                           (peer if isinstance(peer, tuple) else (peer,))) if key in runs]
            theirs = min(peers, key=lambda run: run["ns"], default=None)
            if mine and theirs:
                cells.append(f"{theirs['ns'] / mine['ns']:.2f}")
                used += [((workload, "vorbel", "fp", n), mine), (theirs["key"], theirs)]
            else:
                cells.append("-")
        lines.append((group, label, cells))
    if not used:
        sys.exit(f"bench-summary: no libvorbel/peer pairs in {results}/vorbel_bench_*.json")
    if markdown:
        print("| workload (fp) | against | " + " | ".join(size_label(n) for n in sizes) + " |")
        print("|---|---|" + "---:|" * len(sizes))
        for group, label, cells in lines:
            print(f"| {group} | {label} | " + " | ".join(cells) + " |")
        return

    repetitions = sorted({run["repetitions"] for _, run in used})
    print("Peer time / libvorbel time per operation, just measured (median of "
          f"{'/'.join(map(str, repetitions))} repetitions; above 1.00 libvorbel is faster).")
    print("Every comparator is called through a function pointer, except where a peer's is inlined.\n")
    width_group = max(len("workload"), *(len(g) for g, _, _ in lines))
    width_label = max(len("against"), *(len(label) for _, label, _ in lines))
    header = f"  {'workload':<{width_group}}  {'against':<{width_label}}"
    print(header + "".join(f"{'n = ' + size_label(n) if i == 0 else size_label(n):>{10 if i == 0 else 7}}"
                           for i, n in enumerate(sizes)))
    for group, label, cells in lines:
        print(f"  {group:<{width_group}}  {label:<{width_label}}"
              + "".join(f"{c:>{10 if i == 0 else 7}}" for i, c in enumerate(cells)))

    spreads = [(run["cv"], key) for key, run in used if run.get("cv") is not None]
    if spreads:
        largest, where = max(spreads)
        print(f"\nSpread of the repetitions (coefficient of variation): median "
              f"{100 * statistics.median(c for c, _ in spreads):.0f}%, largest {100 * largest:.0f}% "
              f"({'/'.join(map(str, where[:3]))} at n = {size_label(where[3])}).")
    loads = [c["load_avg"][0] for c in contexts if c.get("load_avg")]
    cpus = next((c["num_cpus"] for c in contexts if c.get("num_cpus")), None)
    if loads and cpus:
        print(f"Load average at the start: {max(loads):.1f} on {cpus} CPUs; a busy machine widens the spread.")

    if len(argv) == 4:
        with open(argv[3], errors="replace") as f:
            warnings = list(dict.fromkeys(line.strip() for line in f if "WARNING" in line))
        for warning in warnings:
            if DEBUG_WARNING not in warning:
                print(f"\nThe benchmark library warned: {warning}")
                continue
            print(f'\nGoogle Benchmark warned "{DEBUG_WARNING}": the distribution builds it without NDEBUG.')
            if all(run["manual"] for _, run in used):
                print("Here it only schedules the runs and writes the results: the suite times every "
                      "batch itself,\naround code built with optimisation, so these figures are unaffected.")
            else:
                optimisation = next((c["optimisation"] for c in contexts if c.get("optimisation")), "")
                print("Its own loop code is slower; the measured code is built with optimisation "
                      f"{optimisation}.".replace(" .", "."))

    print(f"\nThe whole report, with every peer and size: {os.path.join(results, 'report.md')}")


if __name__ == "__main__":
    main(sys.argv)
