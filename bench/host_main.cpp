// libvorbel on records in the stand-in host's transactional region: the
// memory-access layer's mediated paths, against the same library on ordinary
// memory in the same process (host loaded, no transaction: the layer's direct
// path). One transaction around each batch, inside the timed interval.
//
// Regions: "vorbel_region_direct" (READ_DIRECT: region fields read directly,
// written through the host's accessors) and "vorbel_region_mediated"
// (READ_MEDIATED: every access through the accessors). The root record lives
// in the region too. Same flags as vorbel_bench.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "vorbel/gbt.h"
#include "vorbel/standin_host.h"

#include "engine.h"
#include "vorbel_adapter.h"

namespace bench {

template <class T>
T *backing(T *region_address)
{
    return static_cast<T *>(vorbel_host_region_backing(region_address));
}
template <class T>
const T *backing(const T *region_address)
{
    return static_cast<const T *>(vorbel_host_region_backing(region_address));
}

// Records and root in the region; every batch one transaction.
template <vorbel_host_read_mode Mode>
struct RegionMemory {
    using Record = VorbelRecord;
    static constexpr const char *name =
        Mode == VORBEL_HOST_READ_DIRECT ? "vorbel_region_direct" : "vorbel_region_mediated";
    gbt_root *root_; // in the region; initialised by clear(), inside a transaction

    RegionMemory() : root_(static_cast<gbt_root *>(vorbel_host_region_alloc(sizeof(gbt_root))))
    {
        if (root_ == nullptr)
            std::abort();
    }
    gbt_root *root() const { return root_; }
    static gbt_compare_fn compare() { return g_region_node_cmp; }
    // Outside transactions: the backing bytes.
    template <class T>
    static const T *direct(const T *address)
    {
        return backing(address);
    }

    // Records: region memory (zeroed); keys written through the backing
    // addresses before any transaction.
    static Record *allocate_records(std::size_t count)
    {
        auto *records = static_cast<Record *>(vorbel_host_region_alloc(count * sizeof(Record)));
        if (records == nullptr) {
            std::fprintf(stderr, "region exhausted: set VORBEL_HOST_REGION_BYTES\n");
            std::abort();
        }
        return records;
    }
    // The region is reset once, after the last instance is gone.
    static void release_records(Record *, std::size_t) {}
    static void set_key(Record *r, std::uint64_t key) { backing(r)->key = key; }
    static std::uint64_t key_of(const Record &r) { return backing(&r)->key; }
    void begin_batch() { vorbel_host_begin(Mode); }
    void end_batch() { vorbel_host_commit(); }

    static void reset_access_counts() { vorbel_host_reset_access_counts(); }
    static void add_access_counts(std::map<std::string, double> &counters, std::size_t ops)
    {
        vorbel_host_access_counts counts;
        vorbel_host_get_access_counts(&counts);
        const double per = ops ? 1.0 / static_cast<double>(ops) : 0;
        counters["readptr_per_op"] = static_cast<double>(counts.readptr) * per;
        counters["read32_per_op"] = static_cast<double>(counts.read32) * per;
        counters["writeptr_per_op"] = static_cast<double>(counts.writeptr) * per;
        counters["write32_per_op"] = static_cast<double>(counts.write32) * per;
        counters["memset_per_op"] = static_cast<double>(counts.memset) * per;
    }
};

template <vorbel_host_read_mode Mode>
using VorbelRegion = VorbelAdapter<RegionMemory<Mode>>;

namespace {

void register_all(const Config &config)
{
    for (std::size_t n : config.sizes) {
        register_structure<Vorbel>(config, n);
        register_structure<VorbelRegion<VORBEL_HOST_READ_DIRECT>>(config, n);
        register_structure<VorbelRegion<VORBEL_HOST_READ_MEDIATED>>(config, n);
    }
}

} // namespace
} // namespace bench

int main(int argc, char **argv)
{
    bench::Config config = bench::parse_config(argc, argv);
    if (config.workload_table) {
        bench::print_workload_table(stdout);
        return 0;
    }
    bench::register_all(config);
    benchmark::AddCustomContext("layout",
                                bench::layout() == bench::Layout::insertion ? "insertion order" : "shuffled");
    benchmark::AddCustomContext("compiler", __VERSION__);
    benchmark::AddCustomContext("optimisation", BENCH_OPT_FLAGS);
    benchmark::AddCustomContext("host", "stand-in host, one transaction per batch");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    bench::drop_instance(); // before the host goes away
    vorbel_host_region_reset();
    benchmark::Shutdown();
    return 0;
}
