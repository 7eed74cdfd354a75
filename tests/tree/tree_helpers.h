// Small builders shared by the tree tests.
#ifndef VORBEL_TESTS_TREE_HELPERS_H
#define VORBEL_TESTS_TREE_HELPERS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/item.h"
#include "support/shape.h"
#include "vorbel/gbt.h"

namespace vorbel_test {

// Items with keys 1 .. n (index i holds key i + 1).
inline std::unique_ptr<item[]> make_items(std::size_t n)
{
    auto items = std::make_unique<item[]>(n);
    for (std::size_t i = 0; i < n; ++i)
        items[i] = {{nullptr, nullptr}, static_cast<std::int64_t>(i + 1)};
    return items;
}

// Links items[0 .. n) into root as an ascending right chain (smallest on
// top) or a descending left chain (largest on top); treeweight n + 1.
inline void link_chain(gbt_root &root, item *items, std::size_t n, bool ascending)
{
    gbt_root_init(&root);
    for (std::size_t i = 0; i < n; ++i) {
        gbt_node *next = i + 1 < n ? &items[i + 1].node : nullptr;
        gbt_node *prev = i > 0 ? &items[i - 1].node : nullptr;
        items[i].node = ascending ? gbt_node{nullptr, next} : gbt_node{prev, nullptr};
    }
    root.root_node = n == 0 ? nullptr : ascending ? &items[0].node : &items[n - 1].node;
    root.treeweight = static_cast<std::uint32_t>(n + 1);
}

// Shape texts of anonymous nodes ('o'), for building fixtures.
inline std::string anonymous_text(const tree_shape &shape)
{
    return std::regex_replace(to_text(shape), std::regex("[0-9]+"), "o");
}
// A perfectly balanced subtree of n nodes ("-" for none).
inline std::string blob_text(std::int64_t n) { return anonymous_text(expected_perfect_shape(n)); }
// A node with the given subtrees.
inline std::string node_text(const std::string &left, const std::string &right)
{
    return left == "-" && right == "-" ? "o" : "o(" + left + "," + right + ")";
}
// An ascending right chain of n nodes.
inline std::string right_chain_text(std::size_t n)
{
    std::string text = "-";
    for (std::size_t i = 0; i < n; ++i)
        text = node_text("-", text);
    return text;
}

// Inserts `nodes` in order into root with rebalancing suspended, then
// resumes: a pre-order list reproduces the shape it came from.
inline void insert_suspended(gbt_root &root, const std::vector<item *> &nodes)
{
    gbt_suspend_rebalancing(&root);
    for (item *it : nodes)
        gbt_insert(&root, &it->node, compare_items);
    gbt_resume_rebalancing(&root);
}

} // namespace vorbel_test

#endif
