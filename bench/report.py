#!/usr/bin/env python3
"""Turns the suite's Google Benchmark JSON into a Markdown report and plots.

    report.py RESULTS_DIR [--no-plots]

Reads RESULTS_DIR/vorbel_bench.json, vorbel_bench_large.json,
vorbel_bench_small.json and then any other vorbel_bench_*.json (later files
override earlier ones benchmark by benchmark), and if present
vorbel_bench_host.json, memory.jsonl; writes RESULTS_DIR/report.md and
RESULTS_DIR/plots/<workload>.png (gnuplot).

The workloads, their order and titles come from the suite's workload table:
RESULTS_DIR/workloads.json (`vorbel_bench --workload-table`, which
scripts/run-benchmarks.sh writes), or else the executable in build/bench.

Ratios are peer_ns / libvorbel_ns per operation (above 1: libvorbel faster),
from the median of the repetitions. libvorbel is its C calls ("vorbel") in the
fp regime and its C++ front vorbel::tree ("vorbel_tree", comparator inlined)
in the inline one; results without the front compare the inline peers with
the C calls, as before the front was measured.
"""
import json
import os
import shutil
import subprocess
import sys
from collections import defaultdict

BINARY_TREE_PEERS = ["boost_sg", "boost_rb", "boost_avl", "boost_splay", "bsd_rb", "bsd_splay",
                     "gtree", "std_set"]
CEILINGS = ["absl_btree", "sorted_array", "eytzinger"]
# The balanced binary trees a program would use instead, and every tree's own
# way of loading sorted input (the arrays' linear fill is not a tree's).
FASTEST_BALANCED = ["boost_rb", "boost_avl", "bsd_rb"]
SORTED_LOADERS = BINARY_TREE_PEERS + ["boost_bs", "absl_btree"]
PEERS = BINARY_TREE_PEERS + ["boost_bs"] + CEILINGS
# libvorbel in each regime: the C calls (fp) and the C++ front (inline).
VORBEL = {"fp": ("vorbel", "fp"), "inline": ("vorbel_tree", "inline")}
LABELS = {"vorbel": "libvorbel", "vorbel_tree": "vorbel::tree"}
# Filled from the workload table by use_workloads(): every workload in the
# table's order, the plain ones (run by every structure that can), libvorbel's
# own variants with the plain workload the peers run instead, and the titles.
ALL_WORKLOADS = []
WORKLOADS = []
VORBEL_VARIANTS = {}
TITLES = {}


def load_workload_table(results_dir):
    """The rows of `vorbel_bench --workload-table`, from results_dir or the build."""
    path = os.path.join(results_dir, "workloads.json")
    if os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    binary = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bench",
                          "bench", "vorbel_bench")
    if not os.access(binary, os.X_OK):
        sys.exit(f"no {path}: write it with vorbel_bench --workload-table > {path}")
    return json.loads(subprocess.run([binary, "--workload-table"], check=True,
                                     capture_output=True, text=True).stdout)


def use_workloads(table):
    ALL_WORKLOADS[:] = [w["name"] for w in table]
    WORKLOADS[:] = [w["name"] for w in table if not w["compared_with"]]
    VORBEL_VARIANTS.clear()
    VORBEL_VARIANTS.update({w["name"]: w["compared_with"] for w in table if w["compared_with"]})
    TITLES.clear()
    TITLES.update({w["name"]: w["title"] for w in table})


def load_benchmarks(path):
    """{(workload, structure, regime, n): entry} from one GB JSON file."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        parts = name.split("/")
        if len(parts) < 4:
            continue
        key = (parts[0], parts[1], parts[2], int(parts[3]))
        kind = b.get("aggregate_name", "")
        if b.get("run_type") == "aggregate" and kind != "median":
            continue
        if b.get("error_occurred"):
            runs[key] = {"error": b.get("error_message", "error")}
            continue
        ips = b.get("items_per_second")
        if not ips:
            continue
        entry = dict(b)
        entry["ns"] = 1e9 / ips
        # A median beats a single iteration run of the same benchmark.
        if key in runs and runs[key].get("aggregate_name") == "median" and kind != "median":
            continue
        runs[key] = entry
    return data.get("context", {}), runs


def fmt_ratio(x):
    if x is None:
        return ""
    return f"{x:.2f}"


def fmt_ns(x):
    if x is None:
        return ""
    if x >= 100:
        return f"{x:.0f}"
    if x >= 10:
        return f"{x:.1f}"
    return f"{x:.2f}"


def fmt_n(n):
    if n >= 1000000 and n % 1000000 == 0:
        return f"{n // 1000000}M"
    if n >= 1000 and n % 1000 == 0:
        return f"{n // 1000}K"
    return str(n)


class Suite:
    def __init__(self, runs):
        self.runs = runs
        self.sizes = sorted({k[3] for k in runs})

    def ns(self, workload, structure, regime, n):
        e = self.runs.get((workload, structure, regime, n))
        return e.get("ns") if e and "ns" in e else None

    def counter(self, workload, structure, regime, n, name):
        e = self.runs.get((workload, structure, regime, n))
        return e.get(name) if e else None

    def vorbel_source(self, workload, regime):
        """(structure, regime) of libvorbel's figures for the regime: the C++
        front inline where it ran the workload, else the C calls (fp)."""
        front = VORBEL.get(regime, VORBEL["fp"])
        if any(self.ns(workload, *front, n) is not None for n in self.sizes):
            return front
        return VORBEL["fp"]

    def vorbel_ns(self, workload, n, regime="fp"):
        return self.ns(workload, *self.vorbel_source(workload, regime), n)

    def ratio(self, vorbel_workload, peer, regime, n):
        """peer_ns / vorbel_ns; the peer runs the plain workload."""
        peer_workload = VORBEL_VARIANTS.get(vorbel_workload, vorbel_workload)
        v = self.vorbel_ns(vorbel_workload, n, regime)
        p = self.ns(peer_workload, peer, regime, n)
        if v is None or p is None:
            return None
        return p / v


def ratio_table(suite, workload, out):
    peer_workload = VORBEL_VARIANTS.get(workload, workload)
    columns = [p for p in PEERS
               if any(suite.ns(peer_workload, p, r, n) is not None
                      for r in ("fp", "inline") for n in suite.sizes)]
    if not any(suite.vorbel_ns(workload, n, r) for r in ("fp", "inline") for n in suite.sizes):
        return
    out.append(f"### {TITLES.get(workload, workload)}\n")
    out.append("| regime | n | libvorbel | libvorbel ns/op | " + " | ".join(columns) + " |")
    out.append("|---|---:|---|---:|" + "---:|" * len(columns))
    for regime in ("fp", "inline"):
        source = suite.vorbel_source(workload, regime)
        for n in suite.sizes:
            v = suite.vorbel_ns(workload, n, regime)
            if v is None:
                continue
            cells = [fmt_ratio(suite.ratio(workload, p, regime, n)) for p in columns]
            if not any(cells):
                continue
            out.append(f"| {regime} | {fmt_n(n)} | {LABELS[source[0]]} ({source[1]}) | {fmt_ns(v)} | "
                       + " | ".join(cells) + " |")
    out.append("")


def ns_table(suite, workload, out):
    structures = ["vorbel", "vorbel_tree"] + PEERS
    rows = []
    for regime in ("fp", "inline"):
        for s in structures:
            vals = [suite.ns(workload, s, regime, n) for n in suite.sizes]
            if any(v is not None for v in vals):
                rows.append((f"{s} ({regime})", vals))
    if not rows:
        return
    out.append(f"#### {workload}: ns per operation\n")
    out.append("| structure | " + " | ".join(fmt_n(n) for n in suite.sizes) + " |")
    out.append("|---|" + "---:|" * len(suite.sizes))
    for label, vals in rows:
        out.append(f"| {label} | " + " | ".join(fmt_ns(v) for v in vals) + " |")
    out.append("")


def counters_tables(suite, out):
    structures = ["vorbel"] + BINARY_TREE_PEERS + CEILINGS
    out.append("### Comparator calls per operation (fp regime, counting comparator)\n")
    wl = WORKLOADS + ["iterate_threaded", "lookup_hit_rebuilt"]
    for n in suite.sizes:
        out.append(f"n = {fmt_n(n)}\n")
        out.append("| structure | " + " | ".join(wl) + " |")
        out.append("|---|" + "---:|" * len(wl))
        for s in structures:
            vals = [suite.counter(w, s, "fp", n, "cmp_per_op") for w in wl]
            if all(v is None for v in vals):
                continue
            out.append(f"| {s} | " + " | ".join("" if v is None else f"{v:.2f}" for v in vals)
                       + " |")
        out.append("")
    out.append("### Tree shape after random insertion: height / average depth "
               "(top node at depth 1) against ceil(log2(n+1))\n")
    out.append("| structure | " + " | ".join(fmt_n(n) for n in suite.sizes) + " |")
    out.append("|---|" + "---:|" * len(suite.sizes))
    bound = [suite.counter("lookup_hit", "vorbel", "fp", n, "log2_bound") for n in suite.sizes]
    out.append("| ceil(log2(n+1)) | " + " | ".join("" if b is None else f"{b:.0f}" for b in bound)
               + " |")
    for s in ["vorbel"] + BINARY_TREE_PEERS:
        cells = []
        for n in suite.sizes:
            h = suite.counter("lookup_hit", s, "fp", n, "height")
            d = suite.counter("lookup_hit", s, "fp", n, "avg_depth")
            cells.append("" if h is None else (f"{h:.0f} / {d:.2f}" if d is not None
                                                else f"{h:.0f} / n.a."))
        if any(cells):
            out.append(f"| {s} | " + " | ".join(cells) + " |")
    cells = []
    for n in suite.sizes:
        h = suite.counter("lookup_hit_rebuilt", "vorbel", "fp", n, "height")
        d = suite.counter("lookup_hit_rebuilt", "vorbel", "fp", n, "avg_depth")
        cells.append("" if h is None else f"{h:.0f} / {d:.2f}")
    out.append("| vorbel, rebuilt | " + " | ".join(cells) + " |")
    out.append("")
    out.append("Hook bytes per record (intrusive structures): " + ", ".join(
        f"{s} {suite.counter('lookup_hit', s, 'fp', suite.sizes[0], 'hook_bytes'):.0f}"
        for s in ["vorbel"] + BINARY_TREE_PEERS
        if suite.sizes and suite.counter("lookup_hit", s, "fp", suite.sizes[0], "hook_bytes"))
        + "; gtree, std_set, absl_btree and the arrays allocate (see peak memory).\n")


def targets(suite):
    """[(target, detail, met)] over the sizes measured."""
    results = []

    def worst(pairs):
        pairs = [(r, label) for r, label in pairs if r is not None]
        return min(pairs) if pairs else None

    def add(name, pairs, threshold):
        w = worst(pairs)
        if w is None:
            results.append((name, "not measured", None))
        else:
            results.append((name, f"worst {w[0]:.2f} ({w[1]})", w[0] >= threshold))

    lookups = ["lookup_hit", "lookup_miss"]
    add("lookups (fp), random trees, >= 1.0x Boost sg at every n",
        [(suite.ratio(w, "boost_sg", "fp", n), f"{w} {fmt_n(n)}") for w in lookups
         for n in suite.sizes], 1.0)
    big = [n for n in suite.sizes if n >= 1000000]
    add("lookups (fp), random trees, >= 1.0x every binary-tree peer at 1M and 8M",
        [(suite.ratio(w, p, "fp", n), f"{w} vs {p} {fmt_n(n)}") for w in lookups
         for p in BINARY_TREE_PEERS for n in big], 1.0)
    add("lookups after rebuild (fp) >= 1.1x every binary-tree peer at every n",
        [(suite.ratio(w, p, "fp", n), f"{w} vs {p} {fmt_n(n)}")
         for w in ("lookup_hit_rebuilt", "lookup_miss_rebuilt")
         for p in BINARY_TREE_PEERS for n in suite.sizes], 1.1)
    huge = [n for n in suite.sizes if n >= 8000000]
    add("lookups vs inline binary-tree peers at 8M >= 1.0x",
        [(suite.ratio(w, p, "inline", n), f"{w} vs {p} {fmt_n(n)}") for w in lookups
         for p in BINARY_TREE_PEERS for n in huge], 1.0)
    add("random inserts (fp) >= 1.0x Boost sg",
        [(suite.ratio("insert_random", "boost_sg", "fp", n), fmt_n(n)) for n in suite.sizes], 1.0)
    best = []
    for n in suite.sizes:
        peers = [(suite.ns("insert_random", p, "fp", n), p) for p in BINARY_TREE_PEERS]
        peers = [x for x in peers if x[0] is not None]
        v = suite.vorbel_ns("insert_random", n)
        if peers and v:
            fastest = min(peers)
            best.append((fastest[0] / v, f"vs {fastest[1]} {fmt_n(n)}"))
    add("random inserts (fp) >= 0.9x the best binary-tree peer", best, 0.9)
    add("random deletes (fp) >= 1.0x every binary-tree peer",
        [(suite.ratio("delete_random", p, "fp", n), f"vs {p} {fmt_n(n)}")
         for p in BINARY_TREE_PEERS for n in suite.sizes], 1.0)
    add("cursor iteration >= 0.9x Boost rbtree iterator",
        [(suite.ratio("iterate", "boost_rb", r, n), f"{r} {fmt_n(n)}")
         for r in ("fp", "inline") for n in suite.sizes], 0.9)
    add("bulk build >= 1.0x Boost bs push_back + rebalance()",
        [(suite.ratio("build_sorted", "boost_bs", r, n), f"{r} {fmt_n(n)}")
         for r in ("fp", "inline") for n in suite.sizes], 1.0)

    def against_fastest(workloads, peers, sizes):
        pairs = []
        for w in workloads:
            for n in sizes:
                times = [(suite.ns(w, p, "fp", n), p) for p in peers]
                times = [x for x in times if x[0] is not None]
                v = suite.vorbel_ns(w, n)
                if times and v:
                    fastest = min(times)
                    pairs.append((fastest[0] / v, f"{w} vs {fastest[1]} {fmt_n(n)}"))
        return pairs

    up_to_1m = [n for n in suite.sizes if n <= 1000000]
    patterns = ["insert_ascending_keyed", "insert_descending_keyed", "insert_above_max_keyed",
                "timer_queue", "sliding_window"]
    add("keys in order, timer queue, window (fp) >= 1.0x Boost sg, 10K-1M",
        [(suite.ratio(w, "boost_sg", "fp", n), f"{w} {fmt_n(n)}") for w in patterns
         for n in up_to_1m], 1.0)
    add("keys in order, timer queue, window (fp) >= 0.5x the fastest of Boost rb, avl, BSD rb, 10K-1M",
        against_fastest(patterns, FASTEST_BALANCED, up_to_1m), 0.5)
    growing = ["timer_queue_fixed", "pop_min_push_max"]
    add("fixed-timeout timers, pop smallest / push largest (fp) >= 1.0x Boost sg, 10K-1M",
        [(suite.ratio(w, "boost_sg", "fp", n), f"{w} {fmt_n(n)}") for w in growing
         for n in up_to_1m], 1.0)
    add("fixed-timeout timers, pop smallest / push largest (fp) >= 0.5x the fastest of Boost rb, "
        "avl, BSD rb, 10K-1M",
        against_fastest(growing, FASTEST_BALANCED, up_to_1m), 0.5)
    add("bulk build (fp) >= 1.5x the fastest peer's load of sorted input, records in key order "
        "and scattered, to 8M",
        against_fastest(["build_sorted_keyed", "build_sorted"], SORTED_LOADERS, suite.sizes), 1.5)
    return results


def walk_table(suite, out):
    n = 1000000 if 1000000 in suite.sizes else (max(suite.sizes) if suite.sizes else None)
    if n is None:
        return
    rows = [("libvorbel cursor (gbt_cursor_next)", "iterate", "vorbel", "fp"),
            ("libvorbel gbt_get_next_threaded", "iterate_threaded", "vorbel", "fp"),
            ("vorbel::tree iterator (inline build)", "iterate", "vorbel_tree", "inline"),
            ("Boost rbtree iterator (fp build)", "iterate", "boost_rb", "fp"),
            ("Boost rbtree iterator (inline build)", "iterate", "boost_rb", "inline")]
    base = suite.ns("iterate", "boost_rb", "fp", n)
    out.append(f"### Full in-order walk of a {fmt_n(n)}-node tree\n")
    out.append("| walk | ns/node | comparator calls/node | Boost rbtree ns / this ns |")
    out.append("|---|---:|---:|---:|")
    for label, w, s, r in rows:
        v = suite.ns(w, s, r, n)
        c = suite.counter(w, s, "fp", n, "cmp_per_op")
        out.append(f"| {label} | {fmt_ns(v)} | {'' if c is None else f'{c:.2f}'} | "
                   f"{fmt_ratio(base / v) if v and base else ''} |")
    out.append("")


def host_tables(path, out):
    if not os.path.exists(path):
        return
    _, runs = load_benchmarks(path)
    suite = Suite(runs)
    workloads = [w for w in WORKLOADS + list(VORBEL_VARIANTS)
                 if any((w, "vorbel", "fp", n) in runs for n in suite.sizes)]
    out.append("### libvorbel in the stand-in host's transactional region\n")
    out.append("ns per operation; in brackets the time relative to ordinary memory in the same "
               "process (host loaded, no transaction). One transaction around each batch.\n")
    out.append("| workload | n | ordinary | region, READ_DIRECT | region, READ_MEDIATED |")
    out.append("|---|---:|---:|---:|---:|")
    for w in workloads:
        for n in suite.sizes:
            o = suite.ns(w, "vorbel", "fp", n)
            d = suite.ns(w, "vorbel_region_direct", "fp", n)
            m = suite.ns(w, "vorbel_region_mediated", "fp", n)
            if o is None:
                continue
            cell = lambda x: "" if x is None else f"{fmt_ns(x)} ({x / o:.2f}x)"
            out.append(f"| {w} | {fmt_n(n)} | {fmt_ns(o)} | {cell(d)} | {cell(m)} |")
    out.append("")
    out.append("Host accessor calls per operation (counting pass):\n")
    out.append("| workload | n | mode | readptr | read32 | writeptr | write32 | memset |")
    out.append("|---|---:|---|---:|---:|---:|---:|---:|")
    for w in workloads:
        for n in suite.sizes:
            for s, label in (("vorbel_region_direct", "READ_DIRECT"),
                             ("vorbel_region_mediated", "READ_MEDIATED")):
                e = runs.get((w, s, "fp", n))
                if not e or "readptr_per_op" not in e:
                    continue
                vals = [e.get(k + "_per_op", 0) for k in
                        ("readptr", "read32", "writeptr", "write32", "memset")]
                out.append(f"| {w} | {fmt_n(n)} | {label} | " +
                           " | ".join(f"{v:.2f}" for v in vals) + " |")
    out.append("")


def memory_table(path, out):
    if not os.path.exists(path):
        return
    rows = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("{"):
                rows.append(json.loads(line))
    if not rows:
        return
    base = {r["n"]: r for r in rows if r["structure"] == "baseline"}
    out.append("### Peak resident memory, one structure per process\n")
    out.append("VmHWM after building by random insertion (the arrays: sorted build); "
               "'beyond keys' subtracts the baseline process that holds only 8-byte key "
               "records.\n")
    out.append("| structure | n | record bytes | VmHWM MiB | ru_maxrss MiB | beyond keys, bytes/record |")
    out.append("|---|---:|---:|---:|---:|---:|")
    for r in rows:
        b = base.get(r["n"])
        extra = "" if not b else f"{(r['vmhwm_kib'] - b['vmhwm_kib']) * 1024 / r['n']:.1f}"
        out.append(f"| {r['structure']} | {fmt_n(r['n'])} | {r['record_bytes']} | "
                   f"{r['vmhwm_kib'] / 1024:.1f} | {r['maxrss_kib'] / 1024:.1f} | {extra} |")
    out.append("")


def plots(suite, results_dir):
    if not shutil.which("gnuplot"):
        return []
    plot_dir = os.path.join(results_dir, "plots")
    data_dir = os.path.join(plot_dir, "data")
    os.makedirs(data_dir, exist_ok=True)
    made = []
    all_workloads = WORKLOADS + list(VORBEL_VARIANTS)
    for w in all_workloads:
        peer_w = VORBEL_VARIANTS.get(w, w)
        series = {"fp": [], "inline": []}
        fronts = {}
        for regime in ("fp", "inline"):
            fronts[regime] = suite.vorbel_source(w, regime)
            structures = [fronts[regime] + (w,)] + [(p, regime, peer_w) for p in PEERS]
            for s, r, sw in structures:
                pts = [(n, suite.ns(sw, s, r, n)) for n in suite.sizes]
                pts = [(n, v) for n, v in pts if v is not None]
                if len(pts) == 0:
                    continue
                fname = os.path.join(data_dir, f"{w}.{regime}.{s}.{r}.dat")
                with open(fname, "w") as f:
                    for n, v in pts:
                        f.write(f"{n} {v}\n")
                label = s if s not in LABELS else (LABELS[s] if w in WORKLOADS
                                                   else f"{LABELS[s]} ({w})")
                series[regime].append((fname, label, s.startswith("vorbel")))
        if not series["fp"] and not series["inline"]:
            continue
        png = os.path.join(plot_dir, f"{w}.png")
        lines = [
            "set terminal pngcairo size 1400,560 font 'sans,10' noenhanced" if _has_cairo() else
            "set terminal png size 1400,560 noenhanced",
            f"set output '{png}'",
            "set logscale xy",
            "set xlabel 'n (records)'",
            "set ylabel 'ns per operation'",
            "set grid",
            "set key outside right top",
            "set multiplot layout 1,2 title " + json.dumps(TITLES.get(w, w)),
        ]
        for regime in ("fp", "inline"):
            if not series[regime]:
                continue
            suffix = ""
            if regime == "inline":
                suffix = (" (libvorbel: vorbel::tree)" if fronts[regime] == VORBEL["inline"]
                          else " (libvorbel: its C calls, fp)")
            lines.append(f"set title '{regime} regime{suffix}'")
            parts = []
            for fname, label, ours in series[regime]:
                structure = os.path.basename(fname).split(".")[2]
                parts.append(f"'{fname}' using 1:2 with linespoints {STYLES.get(structure, '')} "
                             f"title '{label}'")
            lines.append("plot " + ", ".join(parts))
        lines.append("unset multiplot")
        script = os.path.join(data_dir, f"{w}.gp")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        if subprocess.run(["gnuplot", script], capture_output=True).returncode == 0:
            made.append(png)
    return made


# One look per structure in every plot: libvorbel thick, ceilings dashed.
STYLES = {
    "vorbel": "lw 3.5 lc rgb '#000000' pt 7",
    "vorbel_tree": "lw 3.5 lc rgb '#000000' pt 6",
    "boost_sg": "lw 1.5 lc rgb '#d62728' pt 5",
    "boost_rb": "lw 1.5 lc rgb '#1f77b4' pt 9",
    "boost_avl": "lw 1.5 lc rgb '#2ca02c' pt 11",
    "boost_splay": "lw 1.5 lc rgb '#9467bd' pt 13",
    "boost_bs": "lw 1.5 lc rgb '#8c564b' pt 4",
    "bsd_rb": "lw 1.5 lc rgb '#17becf' pt 8",
    "bsd_splay": "lw 1.5 lc rgb '#bcbd22' pt 10",
    "gtree": "lw 1.5 lc rgb '#e377c2' pt 12",
    "std_set": "lw 1.5 lc rgb '#ff7f0e' pt 14",
    "absl_btree": "lw 1.5 dt 2 lc rgb '#7f7f7f' pt 1",
    "sorted_array": "lw 1.5 dt 2 lc rgb '#aec7e8' pt 2",
    "eytzinger": "lw 1.5 dt 2 lc rgb '#98df8a' pt 3",
}

_cairo = None


def _has_cairo():
    global _cairo
    if _cairo is None:
        r = subprocess.run(["gnuplot", "-e", "set terminal"], capture_output=True, text=True)
        _cairo = "pngcairo" in (r.stdout + r.stderr)
    return _cairo


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    results_dir = args[0]
    # One file per part of the main suite; later files override earlier ones.
    context, runs = {}, {}
    names = ["vorbel_bench.json", "vorbel_bench_large.json", "vorbel_bench_small.json"]
    names += sorted(f for f in os.listdir(results_dir)
                    if f.startswith("vorbel_bench_") and f.endswith(".json") and f not in names
                    and f != "vorbel_bench_host.json")
    for name in names:
        path = os.path.join(results_dir, name)
        if os.path.exists(path):
            ctx, part = load_benchmarks(path)
            context = context or ctx
            runs.update(part)
    if not runs:
        print(f"no vorbel_bench*.json in {results_dir}", file=sys.stderr)
        return 1
    use_workloads(load_workload_table(results_dir))
    suite = Suite(runs)
    out = ["# libvorbel benchmark report", ""]
    out.append(f"Host: {context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs at "
               f"{context.get('mhz_per_cpu', '?')} MHz, load average "
               f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))} at the start; "
               f"compiler {context.get('compiler', '?')}, {context.get('optimisation', '')}; "
               f"Boost {context.get('boost', '?')}, GLib {context.get('glib', '?')}; "
               f"library build type {context.get('library_build_type', '?')}.")
    out.append("")
    out.append("Ratios are peer ns/op divided by libvorbel ns/op (median of the repetitions): "
               "above 1.00 libvorbel is faster. In the fp regime libvorbel is its C calls, "
               "comparator through a pointer like every peer's; in the inline regime it is "
               "its C++ front vorbel::tree, whose comparator (key_of on the key, std::less) "
               "is visible to the compiler like the peers'. The column libvorbel names which "
               "one a row compares with: where the front did not run a workload, the inline "
               "peers are compared with the C calls.")
    out.append("")
    out.append("## Targets\n")
    out.append("| target | result | met |")
    out.append("|---|---|---|")
    for name, detail, met in targets(suite):
        out.append(f"| {name} | {detail} | "
                   f"{'n/a' if met is None else ('yes' if met else '**no**')} |")
    out.append("")
    out.append("## Ratios peer / libvorbel\n")
    for w in ALL_WORKLOADS:
        ratio_table(suite, w, out)
    out.append("## Walks\n")
    walk_table(suite, out)
    out.append("## Counters\n")
    counters_tables(suite, out)
    host_tables(os.path.join(results_dir, "vorbel_bench_host.json"), out)
    memory_table(os.path.join(results_dir, "memory.jsonl"), out)
    out.append("## ns per operation\n")
    for w in WORKLOADS + list(VORBEL_VARIANTS):
        ns_table(suite, w, out)
    made = [] if "--no-plots" in sys.argv else plots(suite, results_dir)
    if made:
        out.append("## Plots\n")
        for p in made:
            rel = os.path.relpath(p, results_dir)
            out.append(f"![{os.path.basename(p)}]({rel})")
        out.append("")
    with open(os.path.join(results_dir, "report.md"), "w") as f:
        f.write("\n".join(out) + "\n")
    print(os.path.join(results_dir, "report.md"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
