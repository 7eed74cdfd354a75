// The fp regime's comparators, alone in this translation unit so that no
// caller can inline them. Compiled with the same flags as the benchmarks.
#include "fp_compare.h"

#include <cstring>

#include "contract/host_interface.h"

namespace {

inline std::uint64_t key_at(const void *record)
{
    std::uint64_t key;
    std::memcpy(&key, record, sizeof key);
    return key;
}

inline const void *node_record(const gbt_node *node)
{
    return reinterpret_cast<const char *>(node) - bench::vorbel_node_offset;
}

inline const void *region_backing(const gbt_node *node)
{
    return reinterpret_cast<const void *>(
        (reinterpret_cast<std::uintptr_t>(node) & ~vorbel::host::write_bound) - bench::vorbel_node_offset);
}

inline std::int32_t order(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b; }

} // namespace

extern "C" {

std::uint64_t g_cmp_calls = 0;

std::int32_t bench_cmp_records(const void *a, const void *b) { return order(key_at(a), key_at(b)); }

std::int32_t bench_cmp_records_counted(const void *a, const void *b)
{
    ++g_cmp_calls;
    return order(key_at(a), key_at(b));
}

std::int32_t bench_cmp_nodes(const gbt_node *a, const gbt_node *b)
{
    return order(key_at(node_record(a)), key_at(node_record(b)));
}

std::int32_t bench_cmp_nodes_counted(const gbt_node *a, const gbt_node *b)
{
    ++g_cmp_calls;
    return order(key_at(node_record(a)), key_at(node_record(b)));
}

std::int32_t bench_cmp_region_nodes(const gbt_node *a, const gbt_node *b)
{
    return order(key_at(region_backing(a)), key_at(region_backing(b)));
}

std::int32_t bench_cmp_region_nodes_counted(const gbt_node *a, const gbt_node *b)
{
    ++g_cmp_calls;
    return order(key_at(region_backing(a)), key_at(region_backing(b)));
}

int bench_cmp_gtree(const void *a, const void *b, void *) { return order(key_at(a), key_at(b)); }

int bench_cmp_gtree_counted(const void *a, const void *b, void *)
{
    ++g_cmp_calls;
    return order(key_at(a), key_at(b));
}

bench_record_cmp_fn g_record_cmp = bench_cmp_records;
gbt_compare_fn g_node_cmp = bench_cmp_nodes;
gbt_compare_fn g_region_node_cmp = bench_cmp_region_nodes;

} // extern "C"
