// gbt_delete: structural cases, comparator calls, counters and the global
// rebuild after more than ten times the tree weight in deletions.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/shape.h"
#include "tree_helpers.h"
#include "vorbel/gbt.h"

namespace vorbel_test {
namespace {

const comparator_log::results both_results[] = {comparator_log::unit, comparator_log::extreme};

struct delete_case {
    const char *name;
    const char *fixture;
    std::int64_t key;
    bool removes;
    const char *shape; // afterwards
    // The removed node's children afterwards (keys, 0 for NULL).
    std::int64_t removed_left, removed_right;
    std::vector<call> calls;
};

const char *const F = "40(20(10,30),60(50,70))";

const delete_case delete_cases[] = {
    {"the only node", "5", 5, true, "-", 0, 0, {{5, 5}, {5, 5}}},
    {"a leaf", F, 10, true, "40(20(-,30),60(50,70))", 0, 0, {{10, 40}, {10, 20}, {10, 10}, {10, 10}}},
    {"no right child: the left child moves up",
     "40(20(10,-),60)",
     20,
     true,
     "40(10,60)",
     10,
     0,
     {{20, 40}, {20, 20}, {20, 20}}},
    {"the top with two children, successor deeper",
     F,
     40,
     true,
     "50(20(10,30),60(-,70))",
     20,
     60,
     {{40, 40}, {40, 60}, {40, 50}, {40, 40}}},
    {"right child without left child takes the place",
     "20(10,30(-,40))",
     20,
     true,
     "30(10,40)",
     10,
     40,
     {{20, 20}, {20, 30}, {20, 20}}},
    {"right child leaf takes the place",
     "20(10,30)",
     20,
     true,
     "30(10,-)",
     10,
     0,
     {{20, 20}, {20, 30}, {20, 20}}},
    {"deeper successor's right subtree moves up",
     "40(20,70(50(-,60),80))",
     40,
     true,
     "50(20,70(60,80))",
     20,
     70,
     {{40, 40}, {40, 70}, {40, 50}, {40, 40}}},
    {"deeper successor below the top",
     "10(-,40(20,70(50(-,60),80)))",
     40,
     true,
     "10(-,50(20,70(60,80)))",
     20,
     70,
     {{40, 10}, {40, 40}, {40, 70}, {40, 50}, {40, 40}}},
    {"key greater than every node", F, 80, false, F, 0, 0, {{80, 40}, {80, 60}, {80, 70}, {70, 80}}},
    {"key smaller than every node: no final call", F, 5, false, F, 0, 0, {{5, 40}, {5, 20}, {5, 10}}},
    {"key between two nodes: the smaller is tested",
     F,
     35,
     false,
     F,
     0,
     0,
     {{35, 40}, {35, 20}, {35, 30}, {30, 35}}},
    {"empty tree: no call", "-", 5, false, "-", 0, 0, {}},
};

TEST(Delete, StructuralCasesAndComparatorCalls)
{
    for (const auto &c : delete_cases) {
        for (auto results : both_results) {
            SCOPED_TRACE(std::string(c.name) + (results == comparator_log::extreme ? ", INT32_MIN/MAX" : ""));
            shape_tree t(c.fixture);
            item key{{}, c.key};
            comparator_log log(results);
            gbt_node *removed = gbt_delete(t.root(), &key.node, comparator_log::compare);
            EXPECT_EQ(log.calls(), c.calls);
            EXPECT_EQ(describe(*t.root()), c.shape);
            const std::uint32_t nodes = static_cast<std::uint32_t>(t.size()) - (c.removes ? 1 : 0);
            EXPECT_EQ(t.record().treeweight, nodes + 1);
            EXPECT_EQ(t.record().deletions, c.removes ? 1u : 0u);
            EXPECT_TRUE(verify(*t.root()));
            if (!c.removes) {
                EXPECT_EQ(removed, nullptr);
                continue;
            }
            ASSERT_EQ(removed, t.node(c.key));
            EXPECT_EQ(removed->left, c.removed_left ? t.node(c.removed_left) : nullptr);
            EXPECT_EQ(removed->right, c.removed_right ? t.node(c.removed_right) : nullptr);
        }
    }
}

TEST(Delete, RemovedNodeCanBeInsertedAgainWithItsStaleChildren)
{
    shape_tree t("20(10,30(-,40))");
    item key{{}, 20};
    gbt_node *removed = gbt_delete(t.root(), &key.node, compare_items);
    ASSERT_EQ(removed, t.node(20));
    EXPECT_EQ(gbt_insert(t.root(), removed, compare_items), removed);
    EXPECT_EQ(describe(*t.root()), "30(10(-,20),40)");
    EXPECT_TRUE(verify(*t.root()));
}

// ---- Global rebuild -------------------------------------------------------

struct rebuild_case {
    const char *name;
    const char *fixture;
    std::uint32_t deletions_before;
    bool suspended;
    std::int64_t key;
    const char *shape;
    std::uint32_t deletions_after;
};

const rebuild_case rebuild_cases[] = {
    {"w = 5, d = 50: no rebuild", "1(-,2(-,3(-,4(-,5))))", 49, false, 5, "1(-,2(-,3(-,4)))", 50},
    {"w = 5, d = 51: rebuilt with weight 5", "1(-,2(-,3(-,4(-,5))))", 50, false, 5, "2(1,4(3,-))", 0},
    {"w = 4, d = 40: no rebuild", "1(-,2(-,3(-,4)))", 39, false, 4, "1(-,2(-,3))", 40},
    {"w = 4, d = 41: rebuilt", "1(-,2(-,3(-,4)))", 40, false, 4, "2(1,3)", 0},
    {"w = 4, d = 41, nothing removed: rebuilt", "1(-,2(-,3))", 41, false, 9, "2(1,3)", 0},
    {"w = 3: never", "1(-,2(-,3))", 1000, false, 3, "1(-,2)", 1001},
    {"w = 3, nothing removed: never", "1(-,2)", 1000, false, 9, "1(-,2)", 1000},
    {"w = 2: never", "1(-,2)", 1000, false, 2, "1", 1001},
    {"w = 1: never", "1", 1000, false, 1, "-", 1001},
    {"suspended: never", "1(-,2(-,3(-,4(-,5))))", 100, true, 5, "1(-,2(-,3(-,4)))", 101},
    {"suspended, nothing removed: never", "1(-,2(-,3(-,4(-,5))))", 100, true, 9, "1(-,2(-,3(-,4(-,5))))",
     100},
};

TEST(Delete, GlobalRebuildBoundaries)
{
    for (const auto &c : rebuild_cases) {
        SCOPED_TRACE(c.name);
        shape_tree t(c.fixture);
        t.record().deletions = c.deletions_before;
        t.record().suspended = c.suspended ? 1 : 0;
        item key{{}, c.key};
        gbt_delete(t.root(), &key.node, compare_items);
        EXPECT_EQ(describe(*t.root()), c.shape);
        EXPECT_EQ(t.record().deletions, c.deletions_after);
        EXPECT_EQ(t.record().suspended, c.suspended ? 1u : 0u);
        EXPECT_TRUE(verify(*t.root()));
    }
}

// 999 nodes by insertion (w = 1000, d = 0), then only removals: the 909th
// leaves w = 91, d = 909 (no rebuild), the 910th w = 90, d = 910 > 900.
TEST(Delete, TreeOf999NodesRebuildsAtThe910thRemoval)
{
    std::mt19937_64 rng(31);
    auto items = make_items(999);
    std::vector<std::int64_t> keys;
    for (std::int64_t k = 1; k <= 999; ++k)
        keys.push_back(k);
    std::shuffle(keys.begin(), keys.end(), rng);
    gbt_root root;
    gbt_root_init(&root);
    for (std::int64_t k : keys)
        gbt_insert(&root, &items[static_cast<std::size_t>(k - 1)].node, compare_items);
    ASSERT_TRUE(verify(root, {.check_depth_bound = true}));
    ASSERT_EQ(root.deletions, 0u);

    std::shuffle(keys.begin(), keys.end(), rng);
    for (std::uint32_t removal = 1; removal <= 910; ++removal) {
        item key{{}, keys[removal - 1]};
        ASSERT_NE(gbt_delete(&root, &key.node, compare_items), nullptr);
        ASSERT_EQ(gbt_get_treeweight(&root), 1000 - removal);
        if (removal < 910)
            ASSERT_EQ(root.deletions, removal) << "removal " << removal;
    }
    EXPECT_EQ(root.deletions, 0u);
    EXPECT_TRUE(verify(root, {.check_perfect_shape = true}));
}

// While suspended the count grows past 10 * w with no rebuild; the first
// deletion after resuming rebuilds even when it removes nothing.
TEST(Delete, FirstDeletionAfterResumingAppliesTheAccumulatedCount)
{
    shape_tree t("1(-,2(-,3(-,4(-,5))))");
    gbt_suspend_rebalancing(t.root());
    item key{{}, 5};
    for (int i = 0; i < 61; ++i) {
        ASSERT_EQ(gbt_delete(t.root(), &key.node, compare_items), t.node(5));
        ASSERT_EQ(gbt_insert(t.root(), t.node(5), compare_items), t.node(5));
    }
    item absent{{}, 99};
    EXPECT_EQ(gbt_delete(t.root(), &absent.node, compare_items), nullptr);
    EXPECT_EQ(t.record().deletions, 61u);
    EXPECT_EQ(describe(*t.root()), "1(-,2(-,3(-,4(-,5))))");

    gbt_resume_rebalancing(t.root());
    EXPECT_EQ(describe(*t.root()), "1(-,2(-,3(-,4(-,5))))") << "resuming rebuilds nothing";
    EXPECT_EQ(gbt_delete(t.root(), &absent.node, compare_items), nullptr);
    EXPECT_EQ(t.record().deletions, 0u);
    EXPECT_EQ(describe(*t.root()), "3(1(-,2),5(4,-))");
    EXPECT_EQ(t.record().treeweight, 6u);
}

} // namespace
} // namespace vorbel_test
