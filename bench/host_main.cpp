// libvorbel on records in the stand-in host's transactional region: the
// memory-access layer's mediated paths, against the same library on ordinary
// memory in the same process (host loaded, no transaction: the layer's direct
// path). One transaction around each batch, inside the timed interval.
//
// Regions: "vorbel_region_direct" (READ_DIRECT: region fields read directly,
// written through the host's accessors) and "vorbel_region_mediated"
// (READ_MEDIATED: every access through the accessors). The root record lives
// in the region too. Same flags as vorbel_bench.
#include <cstdlib>
#include <map>
#include <string>

#include "vorbel/gbt.h"
#include "vorbel/standin_host.h"

#include "engine.h"

#define VORBEL_ADAPTER VorbelOrdinary
#define VORBEL_ADAPTER_NAME "vorbel"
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

template <vorbel_host_read_mode Mode>
struct VorbelRegion {
    using Record = VorbelRecord;
    static constexpr Traits traits{Mode == VORBEL_HOST_READ_DIRECT ? "vorbel_region_direct"
                                                                   : "vorbel_region_mediated",
                                   "fp", Kind::binary_tree, true, true, sizeof(gbt_node)};
    gbt_root *root; // in the region; initialised by clear(), inside a transaction

    explicit VorbelRegion(std::size_t)
        : root(static_cast<gbt_root *>(vorbel_host_region_alloc(sizeof(gbt_root))))
    {
        if (root == nullptr)
            std::abort();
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

    static const Record *record(const gbt_node *node)
    {
        return reinterpret_cast<const Record *>(reinterpret_cast<const char *>(node) -
                                                offsetof(Record, node));
    }
    void clear() { gbt_root_init(root); }
    bool insert(Record *r) { return gbt_insert(root, &r->node, g_region_node_cmp) == &r->node; }
    const Record *find(std::uint64_t key) const
    {
        Record probe;
        probe.key = key;
        const gbt_node *n = gbt_lookup(root, &probe.node, g_region_node_cmp);
        return n != nullptr ? record(n) : nullptr;
    }
    bool erase(std::uint64_t key)
    {
        Record probe;
        probe.key = key;
        return gbt_delete(root, &probe.node, g_region_node_cmp) != nullptr;
    }
    std::size_t size() const { return backing(root)->treeweight - 1u; }
    template <class F>
    void walk(F &&f) const
    {
        gbt_cursor cursor;
        for (gbt_node *n = gbt_cursor_first(&cursor, root, g_region_node_cmp); n != nullptr;
             n = gbt_cursor_next(&cursor))
            f(*record(n));
    }
    template <class F>
    void walk_threaded(F &&f) const
    {
        for (gbt_node *n = gbt_get_first(root); n != nullptr;
             n = gbt_get_next_threaded(root, n, g_region_node_cmp))
            f(*record(n));
    }
    void rebalance() { gbt_perfect_balance_root(root, gbt_get_treeweight(root)); }

    using SortedInput = std::vector<gbt_node *>;
    static SortedInput sorted_input(Record *const *sorted, std::size_t n)
    {
        SortedInput nodes(n);
        for (std::size_t i = 0; i < n; ++i)
            nodes[i] = &sorted[i]->node;
        return nodes;
    }
    void build_sorted(const SortedInput &nodes)
    {
        gbt_build_sorted(root, nodes.data(), static_cast<std::uint32_t>(nodes.size()), nullptr);
    }
    // Untimed, outside transactions: reads the backing bytes.
    Shape shape() const
    {
        return tree_shape(
            backing(root)->root_node, [](const gbt_node *n) { return backing(n)->left; },
            [](const gbt_node *n) { return backing(n)->right; });
    }
};

namespace {

void register_all(const Config &config)
{
    for (std::size_t n : config.sizes) {
        register_structure<VorbelOrdinary>(config, n);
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
    benchmark::AddCustomContext("layout", bench::layout() == bench::Layout::insertion
                                              ? "insertion order"
                                              : "shuffled");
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
