// Small builders shared by the tree tests.
#ifndef VORBEL_TESTS_TREE_HELPERS_H
#define VORBEL_TESTS_TREE_HELPERS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/item.h"
#include "support/shape.h"
#include "support/validator.h"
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

// A left spine of `length` nodes, each with a right child (a leaf, or the
// given subtree at spine node `at`, counted from the top).
inline std::string spine_text(int length, int at = 0, const std::string &subtree = "o")
{
    std::string text = "-";
    for (int i = length; i >= 1; --i)
        text = node_text(text, i == at ? subtree : "o");
    return text;
}

// A tree whose top T has `sibling` as its left subtree, and a right subtree
// in which a new largest node lands at depth `depth`, so that every ancestor
// below T weighs at least its table entry while T weighs exactly one less
// than min_weight_for_depth[depth]: T is the scapegoat exactly when its
// sibling is counted exactly. An over-count leaves T unqualified (nothing is
// rebuilt), an under-count rebuilds a lower ancestor or leaves nodes out of
// the rebuild. A `slack` makes T that much lighter. The right subtree is a
// right path r1 .. r(depth-2) whose nodes carry perfectly balanced left
// subtrees of the weights needed.
inline std::string scapegoat_at_top(const std::string &sibling, int depth = 12, std::int64_t slack = 0)
{
    const auto s = static_cast<std::int64_t>(node_count(sibling)) + 1;
    std::vector<std::int64_t> blob(static_cast<std::size_t>(depth - 1), 0); // nodes of r_i's left subtree
    std::int64_t w = 2; // the path side below r(depth-2): the new node
    for (int i = depth - 2; i >= 2; --i) {
        const std::int64_t b = std::max<std::int64_t>(1, min_weight_for_depth[depth - i] - w);
        blob[static_cast<std::size_t>(i)] = b - 1;
        w += b;
    }
    const std::int64_t b1 = min_weight_for_depth[depth] - 1 - slack - s - w;
    EXPECT_GE(b1, 1) << "sibling too heavy for depth " << depth;
    EXPECT_GE(w + b1, min_weight_for_depth[depth - 1]) << "sibling too heavy for depth " << depth;
    blob[1] = b1 - 1;
    std::string right = "-";
    for (int i = depth - 2; i >= 1; --i)
        right = node_text(blob_text(blob[static_cast<std::size_t>(i)]), right);
    return node_text(sibling, right);
}

} // namespace vorbel_test

#endif
