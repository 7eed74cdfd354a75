// The benchmark suite on ordinary memory, with no host loaded: libvorbel (as
// shipped, and built without its memory-access layer) against the peers, in
// both comparator regimes.
//
//   vorbel_bench [--sizes=10000,100000] [--reps=5] [--large-reps=3]
//                [--min-time=0.2] [--structures=a,b] [--workloads=a,b]
//                [--layout=insertion|shuffled] [--keep] [--large-all]
//                [Google Benchmark flags]
//   vorbel_bench --layer-pair [--sizes=...] [--reps=...]: the layer check
#include "vorbel/gbt.h"

#define VORBEL_ADAPTER VorbelLayer
#define VORBEL_ADAPTER_NAME "vorbel"
#include "vorbel_adapter.h"

#include "peers.h"
#include "suite.h"

#include <boost/version.hpp>

namespace bench {

void add_build_context()
{
    benchmark::AddCustomContext("compiler", __VERSION__);
#ifdef BENCH_OPT_FLAGS
    benchmark::AddCustomContext("optimisation", BENCH_OPT_FLAGS);
#endif
    benchmark::AddCustomContext("boost", BOOST_LIB_VERSION);
    benchmark::AddCustomContext("glib", std::to_string(GLIB_MAJOR_VERSION) + "." +
                                            std::to_string(GLIB_MINOR_VERSION) + "." +
                                            std::to_string(GLIB_MICRO_VERSION));
}

namespace {

// --layer-pair: gbt_lookup of the library as shipped and of the direct-access
// build on one and the same tree (records, shape and addresses identical),
// both called through a function pointer, batches interleaved at random: the
// memory-access layer's cost on ordinary memory, like for like.
struct PairTree {
    std::size_t n = 0;
    VorbelRecord *records = nullptr;
    gbt_root root;
};

// One tree per size, kept for the whole run (datasets too: --keep).
PairTree &pair_tree(std::size_t n)
{
    static std::map<std::size_t, PairTree> trees;
    PairTree &tree = trees[n];
    if (tree.n != n) {
        const Dataset &ds = dataset(n);
        tree.n = n;
        tree.records = DefaultRecords<VorbelRecord>::allocate_records(n);
        gbt_root_init(&tree.root);
        for (std::size_t i = 0; i < n; ++i) {
            tree.records[ds.inserted[i]].key = ds.keys[ds.inserted[i]];
            gbt_insert(&tree.root, &tree.records[ds.inserted[i]].node, bench_cmp_nodes);
        }
    }
    return tree;
}

void register_layer_pair(const Config &config)
{
    for (std::size_t n : config.sizes) {
        for (const bool hit : {true, false}) {
            for (const bool direct : {false, true}) {
                const std::string name = std::string(hit ? "lookup_hit" : "lookup_miss") +
                                         (direct ? "/vorbel_direct/fp/" : "/vorbel/fp/") +
                                         std::to_string(n);
                const lookup_fn lookup = direct ? direct_lookup_function() : &gbt_lookup;
                auto run = [n, hit, lookup](benchmark::State &state) {
                    PairTree &tree = pair_tree(n);
                    const Dataset &ds = dataset(n);
                    const std::vector<std::uint64_t> &keys = hit ? ds.hit_keys : ds.miss_keys;
                    static std::map<std::tuple<std::size_t, lookup_fn, bool>, std::size_t> offsets;
                    std::size_t &offset = offsets[{n, lookup, hit}];
                    const std::size_t count = probe_batch(n);
                    std::size_t wrong = 0;
                    for (auto _ : state) {
                        if (n >= flush_from)
                            flush_caches();
                        std::size_t j = offset, found = 0;
                        const auto start = clock_type::now();
                        for (std::size_t c = 0; c < count; ++c) {
                            VorbelRecord probe;
                            probe.key = keys[j];
                            const gbt_node *r = lookup(&tree.root, &probe.node, bench_cmp_nodes);
                            benchmark::DoNotOptimize(r);
                            found += r != nullptr;
                            if (++j == n)
                                j = 0;
                        }
                        const auto stop = clock_type::now();
                        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
                        offset = j;
                        wrong += hit ? count - found : found;
                    }
                    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
                    if (wrong != 0)
                        state.SkipWithError("wrong lookup results");
                };
                benchmark::RegisterBenchmark(name.c_str(), run)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(config.min_time)
                    ->Repetitions(config.reps)
                    ->ReportAggregatesOnly(true);
            }
        }
    }
}

void register_all(const Config &config)
{
    for (std::size_t n : config.sizes) {
        register_structure<VorbelLayer>(config, n);
        register_vorbel_direct(config, n);
        register_structure<BoostSgFp>(config, n);
        register_structure<BoostRbFp>(config, n);
        register_structure<BoostAvlFp>(config, n);
        register_structure<BoostSplayFp>(config, n);
        register_structure<BoostBsFp>(config, n, {Workload::build_sorted});
        register_structure<BsdRbFp>(config, n);
        register_structure<BsdSplayFp>(config, n);
        register_structure<GTreeFp>(config, n);
        register_structure<StdSetFp>(config, n);
        register_structure<AbslFp>(config, n);
        register_structure<SortedArrayFp>(config, n);
        register_structure<EytzingerFp>(config, n);

        register_structure<BoostSgInline>(config, n);
        register_structure<BoostRbInline>(config, n);
        register_structure<BoostAvlInline>(config, n);
        register_structure<BoostSplayInline>(config, n);
        register_structure<BoostBsInline>(config, n, {Workload::build_sorted});
        register_structure<BsdRbInline>(config, n);
        register_structure<BsdSplayInline>(config, n);
        register_structure<StdSetInline>(config, n);
        register_structure<AbslInline>(config, n);
        register_structure<SortedArrayInline>(config, n);
        register_structure<EytzingerInline>(config, n);
    }
}

} // namespace
} // namespace bench

int main(int argc, char **argv)
{
    bool layer_pair = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--layer-pair") {
            layer_pair = true;
            for (int j = i; j < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    const bench::Config config = bench::parse_config(argc, argv);
    if (layer_pair) {
        bench::keep_instances() = true;
        bench::register_layer_pair(config);
    }
    else
        bench::register_all(config);
    benchmark::AddCustomContext("layout", bench::layout() == bench::Layout::insertion
                                              ? "insertion order"
                                              : "shuffled");
    bench::add_build_context();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    bench::drop_instance(); // before the host (if any) goes away
    benchmark::Shutdown();
    return 0;
}
