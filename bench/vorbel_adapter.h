// libvorbel through its public header, as one benchmark adapter for records
// wherever they live. Memory says where: ordinary memory (OrdinaryMemory,
// below) or the stand-in host's transactional region (host_main.cpp). Memory
// provides, beside the record hooks of DefaultRecords (adapter.h):
//   static constexpr const char *name;     the structure's name in results
//   Memory();                              gives the root record its storage
//   gbt_root *root(), const gbt_root *root() const;
//   static gbt_compare_fn compare();       the comparator in force
//   static const T *direct(const T *);     the bytes of a record or root,
//                                          read directly outside any batch
//
// The comparator is always a function pointer: the C calls are the fp
// regime; the inline regime measures the C++ front (tree_adapter.h).
#ifndef VORBEL_BENCH_VORBEL_ADAPTER_H
#define VORBEL_BENCH_VORBEL_ADAPTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "adapter.h"
#include "fp_compare.h"
#include "records.h"
#include "vorbel/gbt.h"

namespace bench {

template <class Memory>
struct VorbelAdapter : Memory {
    using Record = VorbelRecord;
    static constexpr Traits traits{Memory::name, "fp", Kind::binary_tree, true, true, sizeof(gbt_node)};
    using Memory::compare;
    using Memory::direct;
    using Memory::root;

    explicit VorbelAdapter(std::size_t) {}
    static const Record *record(const gbt_node *node)
    {
        return reinterpret_cast<const Record *>(reinterpret_cast<const char *>(node) -
                                                offsetof(Record, node));
    }
    void clear() { gbt_root_init(root()); }
    bool insert(Record *r) { return gbt_insert(root(), &r->node, compare()) == &r->node; }
    const Record *find(std::uint64_t key) const
    {
        Record probe;
        probe.key = key;
        const gbt_node *n = gbt_lookup(root(), &probe.node, compare());
        return n != nullptr ? record(n) : nullptr;
    }
    bool erase(std::uint64_t key)
    {
        Record probe;
        probe.key = key;
        return gbt_delete(root(), &probe.node, compare()) != nullptr;
    }
    Record *erase_first()
    {
        gbt_node *first = gbt_delete_first(root());
        return first != nullptr ? const_cast<Record *>(record(first)) : nullptr;
    }
    // No parent links: the record itself is the key of the descent.
    bool erase_record(Record *r) { return gbt_delete(root(), &r->node, compare()) == &r->node; }
    // gbt_cursor_delete leaves the cursor on the successor, the one kept.
    std::size_t erase_every_other()
    {
        gbt_cursor cursor;
        std::size_t erased = 0;
        for (gbt_node *n = gbt_cursor_first(&cursor, root(), compare()); n != nullptr;
             n = gbt_cursor_next(&cursor)) {
            gbt_cursor_delete(&cursor);
            ++erased;
            if (gbt_cursor_node(&cursor) == nullptr)
                break;
        }
        return erased;
    }
    // Untimed, outside batches.
    std::size_t size() const { return direct(root())->treeweight - 1u; }
    template <class F>
    void walk(F &&f) const
    {
        gbt_cursor cursor;
        for (gbt_node *n = gbt_cursor_first(&cursor, root(), compare()); n != nullptr;
             n = gbt_cursor_next(&cursor))
            f(*record(n));
    }
    template <class F>
    void walk_threaded(F &&f) const
    {
        for (gbt_node *n = gbt_get_first(root()); n != nullptr;
             n = gbt_get_next_threaded(root(), n, compare()))
            f(*record(n));
    }
    void rebalance() { gbt_perfect_balance_root(root(), gbt_get_treeweight(root())); }

    // The whole-tree calls; a refusal (any result but GBT_BATCH_OK) returns
    // a count no plan expects, so the batch shows as wrong.
    static constexpr std::size_t refusal = ~std::size_t{0};
    std::size_t merge_from(VorbelAdapter &source)
    {
        std::uint32_t moved = 0;
        return gbt_merge(root(), source.root(), compare(), &moved) == GBT_BATCH_OK ? moved : refusal;
    }
    std::size_t split_to(VorbelAdapter &upper, const Record &key)
    {
        std::uint32_t moved = 0;
        return gbt_split(root(), upper.root(), &key.node, compare(), &moved) == GBT_BATCH_OK ? moved
                                                                                             : refusal;
    }
    // The refused nodes are moved to the front of the input, which is made
    // again before every batch.
    std::size_t insert_sorted(std::vector<gbt_node *> &nodes)
    {
        const auto count = static_cast<std::uint32_t>(nodes.size());
        std::uint32_t refused = 0;
        if (gbt_insert_sorted(root(), nodes.data(), count, compare(), &refused) != GBT_BATCH_OK)
            return refusal;
        return count - refused;
    }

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
        gbt_build_sorted(root(), nodes.data(), static_cast<std::uint32_t>(nodes.size()), nullptr);
    }
    // Untimed, outside batches.
    Shape shape() const
    {
        return tree_shape(
            direct(root())->root_node, [](const gbt_node *n) { return direct(n)->left; },
            [](const gbt_node *n) { return direct(n)->right; });
    }
};

// Records and root in ordinary memory, the root inside the adapter.
struct OrdinaryMemory : DefaultRecords<VorbelRecord> {
    static constexpr const char *name = "vorbel";
    gbt_root root_;

    OrdinaryMemory() { gbt_root_init(&root_); }
    gbt_root *root() { return &root_; }
    const gbt_root *root() const { return &root_; }
    static gbt_compare_fn compare() { return g_node_cmp; }
    template <class T>
    static const T *direct(const T *address)
    {
        return address;
    }
};

using Vorbel = VorbelAdapter<OrdinaryMemory>;

} // namespace bench

#endif
