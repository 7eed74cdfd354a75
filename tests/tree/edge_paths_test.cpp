// Paths that the rest of the suite never took (found by scripts/coverage.sh):
// the ends of an empty tree in every memory mode, the threaded neighbours of
// a record that is not in the tree, and insertions into a root record that
// was zero-filled instead of initialised (treeweight one short), where the
// scapegoat search can reach the top without finding a scapegoat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/shape.h"
#include "vorbel/gbt.h"
#include "vorbel/standin_host.h"

namespace {

using vorbel_test::compare_items;
using vorbel_test::item;

struct mode_case {
    const char *name;
    bool region;
    vorbel_host_read_mode mode;
};

class EmptyTree : public ::testing::TestWithParam<mode_case> {};

TEST_P(EmptyTree, EndsAreNull)
{
    gbt_root ordinary;
    gbt_root *root = GetParam().region ? static_cast<gbt_root *>(vorbel_host_region_alloc(sizeof(gbt_root)))
                                       : &ordinary;
    ASSERT_NE(nullptr, root);
    if (GetParam().region)
        vorbel_host_begin(GetParam().mode);
    gbt_root_init(root);
    EXPECT_EQ(nullptr, gbt_get_first(root));
    EXPECT_EQ(nullptr, gbt_get_last(root));
    if (GetParam().region)
        vorbel_host_commit();
}

INSTANTIATE_TEST_SUITE_P(Modes, EmptyTree,
                         ::testing::Values(mode_case{"ordinary", false, VORBEL_HOST_READ_DIRECT},
                                           mode_case{"region_direct", true, VORBEL_HOST_READ_DIRECT},
                                           mode_case{"region_mediated", true, VORBEL_HOST_READ_MEDIATED}),
                         [](const auto &info) { return std::string(info.param.name); });

// A record that no node equals: the threaded neighbours are the neighbours by
// key, for every gap of a tree of the even keys 0 .. 2(n-1).
TEST(FreeRecordThreaded, NoEqualNodeGivesTheNeighboursByKey)
{
    constexpr int n = 200;
    std::vector<item> items(n);
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(3));
    gbt_root root;
    gbt_root_init(&root);
    for (int i : order) {
        items[i].key = 2 * i;
        ASSERT_EQ(&items[i].node, gbt_insert(&root, &items[i].node, compare_items));
    }
    for (std::int64_t key = -1; key <= 2 * n - 1; key += 2) {
        item free_record{{nullptr, nullptr}, key};
        SCOPED_TRACE("key " + std::to_string(key));
        EXPECT_EQ(gbt_get_next(&root, &free_record.node, compare_items),
                  gbt_get_next_threaded(&root, &free_record.node, compare_items));
        EXPECT_EQ(gbt_get_prev(&root, &free_record.node, compare_items),
                  gbt_get_prev_threaded(&root, &free_record.node, compare_items));
    }
}

// A free record equal to a node: the descent stops at that node and answers
// the last node where it turned left (right), passing over that node's own
// right (left) subtree.
struct equal_case {
    const char *shape;
    std::int64_t key;
    bool next;
    std::int64_t expected; // -1: NULL
};

class FreeRecordEqualToANode : public ::testing::TestWithParam<equal_case> {};

TEST_P(FreeRecordEqualToANode, AnswersFromTheNodesAbove)
{
    vorbel_test::shape_tree tree(GetParam().shape);
    item free_record{{nullptr, nullptr}, GetParam().key};
    gbt_node *got = GetParam().next ? gbt_get_next_threaded(tree.root(), &free_record.node, compare_items)
                                    : gbt_get_prev_threaded(tree.root(), &free_record.node, compare_items);
    gbt_node *want = GetParam().expected < 0 ? nullptr : tree.node(GetParam().expected);
    EXPECT_EQ(want, got);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FreeRecordEqualToANode,
    ::testing::Values(equal_case{"3(1(-,2),-)", 1, true, 3},  // not 2, U's right child
                      equal_case{"1(-,3(2,-))", 3, false, 1}, // not 2, U's left child
                      equal_case{"2(1,3)", 3, true, -1}, equal_case{"2(1,3)", 1, false, -1},
                      equal_case{"2(1,3)", 2, true, -1}, equal_case{"2(1,3)", 2, false, -1}),
    [](const auto &info) {
        return std::string(info.param.next ? "next" : "prev") + "_of_" + std::to_string(info.param.key) +
               "_in_" + std::to_string(info.index);
    });

// A zero-filled root record (treeweight 0, one short of the truth once nodes
// are in): insertions still keep a search tree of every node, the weight
// stays one short, and lookups find every key.
struct zero_root_case {
    const char *name;
    bool ascending;
};

class ZeroFilledRoot : public ::testing::TestWithParam<zero_root_case> {};

TEST_P(ZeroFilledRoot, InsertionsKeepAValidTree)
{
    constexpr int n = 3000;
    std::vector<item> items(n);
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    if (!GetParam().ascending)
        std::shuffle(order.begin(), order.end(), std::mt19937_64(5));
    gbt_root root{};
    for (int i : order) {
        items[i].key = i;
        ASSERT_EQ(&items[i].node, gbt_insert(&root, &items[i].node, compare_items));
    }
    EXPECT_EQ(std::uint32_t(n), root.treeweight);
    vorbel_test::verify_options unchecked_weight;
    unchecked_weight.check_treeweight = false;
    unchecked_weight.node_limit = n + 1;
    EXPECT_TRUE(vorbel_test::verify(root, unchecked_weight));
    for (int i = 0; i < n; ++i) {
        item probe{{nullptr, nullptr}, i};
        ASSERT_EQ(&items[i].node, gbt_lookup(&root, &probe.node, compare_items)) << i;
    }
    // Still balanced by the rule for the weight it believes in.
    EXPECT_LE(vorbel_test::tree_height(root.root_node),
              std::size_t(vorbel_test::max_depth_for_weight(root.treeweight + 1)));
}

INSTANTIATE_TEST_SUITE_P(Orders, ZeroFilledRoot,
                         ::testing::Values(zero_root_case{"ascending", true}, zero_root_case{"random", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
