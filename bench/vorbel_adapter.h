// libvorbel through its public header, as one benchmark adapter.
//
// Included with VORBEL_ADAPTER (the class name) and VORBEL_ADAPTER_NAME (the
// structure's name in results) defined.
//
// The comparator is always a function pointer: libvorbel has only the fp
// regime.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "adapter.h"
#include "fp_compare.h"
#include "records.h"

struct VORBEL_ADAPTER : bench::DefaultRecords<bench::VorbelRecord> {
    using Record = bench::VorbelRecord;
    static constexpr bench::Traits traits{VORBEL_ADAPTER_NAME, "fp", bench::Kind::binary_tree,
                                          true, true, sizeof(gbt_node)};
    gbt_root root;

    explicit VORBEL_ADAPTER(std::size_t) { gbt_root_init(&root); }
    static const Record *record(const gbt_node *node)
    {
        return reinterpret_cast<const Record *>(reinterpret_cast<const char *>(node) -
                                                offsetof(Record, node));
    }
    void clear() { gbt_root_init(&root); }
    bool insert(Record *r) { return gbt_insert(&root, &r->node, g_node_cmp) == &r->node; }
    const Record *find(std::uint64_t key) const
    {
        Record probe;
        probe.key = key;
        const gbt_node *n = gbt_lookup(&root, &probe.node, g_node_cmp);
        return n != nullptr ? record(n) : nullptr;
    }
    bool erase(std::uint64_t key)
    {
        Record probe;
        probe.key = key;
        return gbt_delete(&root, &probe.node, g_node_cmp) != nullptr;
    }
    std::size_t size() const { return gbt_size(&root); }
    template <class F>
    void walk(F &&f) const
    {
        gbt_cursor cursor;
        for (gbt_node *n = gbt_cursor_first(&cursor, &root, g_node_cmp); n != nullptr;
             n = gbt_cursor_next(&cursor))
            f(*record(n));
    }
    template <class F>
    void walk_threaded(F &&f) const
    {
        for (gbt_node *n = gbt_get_first(&root); n != nullptr;
             n = gbt_get_next_threaded(&root, n, g_node_cmp))
            f(*record(n));
    }
    void rebalance() { gbt_perfect_balance_root(&root, gbt_get_treeweight(&root)); }

    using SortedInput = std::vector<gbt_node *>;
    static SortedInput sorted_input(Record *const *sorted, std::size_t n)
    {
        SortedInput nodes(n);
        for (std::size_t i = 0; i < n; ++i)
            nodes[i] = &sorted[i]->node;
        return nodes;
    }
    // The order is the caller's promise (cmp NULL), as for Boost's push_back.
    void build_sorted(const SortedInput &nodes)
    {
        gbt_build_sorted(&root, nodes.data(), static_cast<std::uint32_t>(nodes.size()), nullptr);
    }
    bench::Shape shape() const
    {
        return bench::tree_shape(
            gbt_get_root_node(&root), [](const gbt_node *n) { return n->left; },
            [](const gbt_node *n) { return n->right; });
    }
};
