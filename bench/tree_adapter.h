// libvorbel's C++ front, vorbel::tree, as the inline-regime adapter: the
// ordering is vorbel::key_of on the record's key with std::less, visible to
// the compiler, as a program using the front would write it. Only the public
// header is used; every operation goes through the tree object (its
// iterators, insert, erase, pop_front, assign_sorted, rebalance), never the C
// calls, except for the untimed shape, which reads the nodes' links; merge,
// split and insert(ordered_unique_range) are the front's too.
#ifndef VORBEL_BENCH_TREE_ADAPTER_H
#define VORBEL_BENCH_TREE_ADAPTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "adapter.h"
#include "vorbel/gbt.hpp"

namespace bench {

struct TreeRecord {
    std::uint64_t key;
    vorbel::hook hook;
};

struct VorbelTreeInline : DefaultRecords<TreeRecord> {
    using Record = TreeRecord;
    using Tree = vorbel::tree<Record, &Record::hook, vorbel::key_of<&Record::key>>;
    static constexpr Traits traits{"vorbel_tree", "inline", Kind::binary_tree,
                                   true,          true,     sizeof(vorbel::hook)};
    Tree tree;

    explicit VorbelTreeInline(std::size_t) {}
    void clear() { tree.clear(); }
    bool insert(Record *r) { return tree.insert(*r).second; }
    // end(): linked after the largest with one comparison and no descent.
    bool insert_hinted(Record *r) { return &*tree.insert(tree.cend(), *r) == r; }
    const Record *find(std::uint64_t key)
    {
        auto it = tree.find(key);
        return it == tree.end() ? nullptr : &*it;
    }
    bool erase(std::uint64_t key) { return tree.erase(key) != 0; }
    Record *erase_first() { return tree.pop_front(); }
    // No parent links: the record itself is the key of the descent, as
    // erase(iterator_to(r)) would have to find its path first.
    bool erase_record(Record *r) { return tree.extract(*r) == r; }
    std::size_t erase_every_other() { return erase_every_other_of(tree); }
    std::size_t size() const { return tree.size(); }
    template <class F>
    void walk(F &&f) const
    {
        for (const Record &r : tree)
            f(r);
    }
    void rebalance() { tree.rebalance(); }
    // The front's batch operations, as the C adapter's calls.
    std::size_t merge_from(VorbelTreeInline &source)
    {
        const std::size_t before = tree.size();
        tree.merge(source.tree);
        return tree.size() - before;
    }
    // By key, as lookups go; the returned tree replaces the empty upper one.
    std::size_t split_to(VorbelTreeInline &upper, const Record &key)
    {
        upper.tree = tree.split(key.key);
        return upper.tree.size();
    }
    // The refused nodes are moved to the front of the input, which is made
    // again before every batch.
    std::size_t insert_sorted(std::vector<gbt_node *> &nodes)
    {
        return nodes.size() - tree.insert(vorbel::ordered_unique_range, nodes);
    }

    using SortedInput = std::vector<gbt_node *>;
    static SortedInput sorted_input(Record *const *sorted, std::size_t n)
    {
        SortedInput nodes(n);
        for (std::size_t i = 0; i < n; ++i)
            nodes[i] = Tree::node_of(*sorted[i]);
        return nodes;
    }
    // The order is the caller's promise, as for the C adapter's build.
    void build_sorted(const SortedInput &nodes) { tree.assign_sorted(nodes, vorbel::trusted_order); }
    // Untimed.
    Shape shape() const
    {
        return tree_shape(
            gbt_get_root_node(tree.c_root()), [](const gbt_node *n) { return n->left; },
            [](const gbt_node *n) { return n->right; });
    }
};

} // namespace bench

#endif
