// Subtree counting on trees whose paths turn left at many nodes with two
// children (possible in trees grown while rebalancing was suspended). The
// insertion's scapegoat search counts sibling subtrees with a 32-entry
// pending stack; such a tree must not make the count use stack in
// proportion to the tree's size. Shapes: vorbel_test::nested_shape
// (support/nested_shape.h).
//
// Counting past the pending stack once nested one call per 33 left turns
// (about 370 bytes each): k = 1000 overflowed a 64 KiB stack and k = 30000
// (two million nodes) the default 8 MiB one. Every case here runs on 64 KiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "small_stack.h"
#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/nested_shape.h"
#include "vorbel/gbt.h"

namespace {

using vorbel_test::compare_items;
using vorbel_test::item;
using vorbel_test::nested_shape;

struct count_case {
    const char *name;
    std::size_t levels;
    std::size_t stack_bytes;
};

// Nodes and height of the subtree under `top`, iteratively.
std::pair<std::size_t, std::size_t> count_and_height(const gbt_node *top)
{
    std::vector<std::pair<const gbt_node *, std::size_t>> stack;
    std::size_t nodes = 0, height = 0;
    if (top != nullptr)
        stack.emplace_back(top, 1);
    while (!stack.empty()) {
        auto [n, depth] = stack.back();
        stack.pop_back();
        ++nodes;
        height = std::max(height, depth);
        if (n->left != nullptr)
            stack.emplace_back(n->left, depth + 1);
        if (n->right != nullptr)
            stack.emplace_back(n->right, depth + 1);
    }
    return {nodes, height};
}

std::int64_t min_weight_for_depth(std::size_t d)
{
    return std::llround(std::pow(2.0, double(d - 1) / 1.35)) + 1;
}

void insert_below_first_spine(const count_case &c)
{
    nested_shape tree(c.levels);
    item extra{{nullptr, nullptr}, -1}; // lands below the first spine, depth 35

    // The expected scapegoat, from exact counts: the lowest ancestor on the
    // leftmost path whose weight (with the new node) is below the table entry
    // for its height above the new node.
    std::vector<gbt_node **> links{&tree.root.root_node};
    while ((*links.back())->left != nullptr)
        links.push_back(&(*links.back())->left);
    const std::size_t new_depth = links.size() + 1;
    gbt_node **scapegoat_link = nullptr;
    std::int64_t scapegoat_weight = 0;
    std::int64_t below = 1; // nodes on the path side: the new node
    for (std::size_t a = links.size(); a >= 1 && scapegoat_link == nullptr; --a) {
        below += 1 + static_cast<std::int64_t>(count_and_height((*links[a - 1])->right).first);
        const std::int64_t weight = below + 1;
        if (weight < min_weight_for_depth(new_depth - a + 1)) {
            scapegoat_link = links[a - 1];
            scapegoat_weight = weight;
        }
    }
    ASSERT_NE(nullptr, scapegoat_link);

    gbt_node *result = nullptr;
    const std::size_t used = vorbel_test::run_on_small_stack(
        c.stack_bytes, [&] { result = gbt_insert(&tree.root, &extra.node, compare_items); });
    EXPECT_EQ(&extra.node, result);
    EXPECT_EQ(tree.count + 2, tree.root.treeweight);
    EXPECT_TRUE(vorbel_test::verify(tree.root)); // every thread removed again
    EXPECT_EQ(&extra.node, gbt_get_first(&tree.root));
    // Rebuilt perfectly balanced with its exact weight.
    const auto [rebuilt_nodes, rebuilt_height] = count_and_height(*scapegoat_link);
    EXPECT_EQ(std::size_t(scapegoat_weight - 1), rebuilt_nodes);
    EXPECT_EQ(std::size_t(std::ceil(std::log2(double(scapegoat_weight)))), rebuilt_height);
    std::printf("[ %s ] %zu nodes, stack touched: %zu bytes\n", c.name, tree.count, used);
}

auto case_name = [](const auto &info) { return std::string(info.param.name); };

class NestedLeftTurns : public ::testing::TestWithParam<count_case> {};
TEST_P(NestedLeftTurns, InsertionCountsExactlyWithBoundedStack) { insert_below_first_spine(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Shapes, NestedLeftTurns,
                         ::testing::Values(count_case{"k2", 2, 64 * 1024}, count_case{"k4", 4, 64 * 1024},
                                           count_case{"k1000", 1000, 64 * 1024},
                                           count_case{"k30000", 30000, 64 * 1024}),
                         case_name);

} // namespace
