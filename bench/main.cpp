// The benchmark suite on ordinary memory, with no host loaded: libvorbel
// against the peers, in both comparator regimes (libvorbel's C calls in the
// fp regime, its C++ front vorbel::tree in the inline one).
//
//   vorbel_bench [--sizes=10000,100000] [--reps=5] [--large-reps=3]
//                [--min-time=0.2] [--structures=a,b] [--workloads=a,b]
//                [--layout=insertion|shuffled] [--keep] [--large-all]
//                [Google Benchmark flags]
//   vorbel_bench --workload-table: the workloads as JSON (for report.py)
#include "engine.h"
#include "peers.h"
#include "tree_adapter.h"
#include "vorbel_adapter.h"

#include <boost/version.hpp>

namespace bench {
namespace {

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

void register_all(const Config &config)
{
    for (std::size_t n : config.sizes) {
        register_structure<Vorbel>(config, n);
        register_structure<BoostSgFp>(config, n);
        register_structure<BoostRbFp>(config, n);
        register_structure<BoostAvlFp>(config, n);
        register_structure<BoostSplayFp>(config, n);
        register_structure<BoostBsFp>(config, n, {"build_sorted", "build_sorted_keyed"});
        register_structure<BsdRbFp>(config, n);
        register_structure<BsdSplayFp>(config, n);
        register_structure<GTreeFp>(config, n);
        register_structure<StdSetFp>(config, n);
        register_structure<AbslFp>(config, n);
        register_structure<SortedArrayFp>(config, n);
        register_structure<EytzingerFp>(config, n);

        register_structure<VorbelTreeInline>(config, n);
        register_structure<BoostSgInline>(config, n);
        register_structure<BoostRbInline>(config, n);
        register_structure<BoostAvlInline>(config, n);
        register_structure<BoostSplayInline>(config, n);
        register_structure<BoostBsInline>(config, n, {"build_sorted", "build_sorted_keyed"});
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
    const bench::Config config = bench::parse_config(argc, argv);
    if (config.workload_table) {
        bench::print_workload_table(stdout);
        return 0;
    }
    bench::register_all(config);
    benchmark::AddCustomContext("layout",
                                bench::layout() == bench::Layout::insertion ? "insertion order" : "shuffled");
    bench::add_build_context();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    bench::drop_instance(); // before the host (if any) goes away
    benchmark::Shutdown();
    return 0;
}
