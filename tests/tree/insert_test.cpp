// gbt_insert: comparator calls, duplicates, the depth test, the scapegoat
// search and its rebuild, the depth limit and the counting stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "contract/host_interface.h"
#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/shape.h"
#include "tree_helpers.h"
#include "vorbel/gbt.h"

// The trace service, as far as insertion uses it: a record per call.
namespace {
struct trace_call {
    const void *message;
    std::uint32_t zero1, module_id, zero2;
};
std::vector<trace_call> trace_calls;
} // namespace

extern "C" __attribute__((visibility("default"))) void __trc_record(const void *message, uint32_t zero1,
                                                                    uint32_t module_id, uint32_t zero2)
{
    trace_calls.push_back({message, zero1, module_id, zero2});
}

namespace vorbel_test {
namespace {

const comparator_log::results both_results[] = {comparator_log::unit, comparator_log::extreme};
const char *name(comparator_log::results r) { return r == comparator_log::unit ? "-1/+1" : "INT32_MIN/MAX"; }

// ---- Comparator calls and the resulting tree, case by case ----------------

struct insert_case {
    const char *name;
    const char *fixture;     // hand-linked, rebalancing active
    std::int64_t key;        // inserted
    const char *shape;       // afterwards
    std::vector<call> calls; // in order
};

const insert_case insert_cases[] = {
    {"empty tree: no call", "-", 5, "5", {}},
    {"after every node: descent, then the candidate",
     "40(20(10,30),60(50,70))",
     80,
     "40(20(10,30),60(50,70(-,80)))",
     {{80, 40}, {80, 60}, {80, 70}, {70, 80}}},
    {"before every node: no candidate call",
     "40(20(10,30),60(50,70))",
     5,
     "40(20(10(5,-),30),60(50,70))",
     {{5, 40}, {5, 20}, {5, 10}}},
    {"between two nodes: the smaller is the candidate",
     "40(20(10,30),60(50,70))",
     35,
     "40(20(10,30(-,35)),60(50,70))",
     {{35, 40}, {35, 20}, {35, 30}, {30, 35}}},
    // Four nodes, weight 6 after linking: depth 5 needs weight 9. The
    // second descent repeats the first; the ancestor 20 at height 4 weighs
    // 5 < 6 and its subtree (20, 30, 35, 40) is rebuilt with weight 5.
    {"rebuild: second descent, then the scapegoat's subtree",
     "50(20(-,30(-,40)),-)",
     35,
     "50(30(20,40(35,-)),-)",
     {{35, 50}, {35, 20}, {35, 30}, {35, 40}, {30, 35}, {35, 50}, {35, 20}, {35, 30}, {35, 40}}},
    // Depth 5 with weight 9 stays; with weight 8 the four lowest nodes of
    // the path are rebuilt (ancestor 5 at height 4 weighs 5 < 6).
    {"depth 5 with weight 9: no rebuild",
     "4(2(1,3),5(-,6(-,7)))",
     8,
     "4(2(1,3),5(-,6(-,7(-,8))))",
     {{8, 4}, {8, 5}, {8, 6}, {8, 7}, {7, 8}}},
    {"depth 5 with weight 8: rebuild",
     "4(2(-,3),5(-,6(-,7)))",
     8,
     "4(2(-,3),6(5,8(7,-)))",
     {{8, 4}, {8, 5}, {8, 6}, {8, 7}, {7, 8}, {8, 4}, {8, 5}, {8, 6}, {8, 7}}},
};

TEST(Insert, ComparatorCallsAndResultingShape)
{
    for (const auto &c : insert_cases) {
        for (auto results : both_results) {
            SCOPED_TRACE(std::string(c.name) + ", comparator " + name(results));
            shape_tree t(c.fixture);
            item added{{&added.node, &added.node}, c.key}; // stale children
            comparator_log log(results);
            EXPECT_EQ(gbt_insert(t.root(), &added.node, comparator_log::compare), &added.node);
            EXPECT_EQ(log.calls(), c.calls);
            EXPECT_EQ(describe(*t.root()), c.shape);
            EXPECT_EQ(t.record().treeweight, t.size() + 2);
            EXPECT_EQ(t.record().deletions, 0u);
            EXPECT_TRUE(verify(*t.root(), {.check_treeweight = false}));
        }
    }
}

TEST(Insert, DuplicateIsRefusedWithThePresentNode)
{
    const char *fixture = "40(20(10,30),60(50,70))";
    const struct {
        std::int64_t key;
        std::vector<call> calls;
    } cases[] = {
        // The equal node on top: the descent still runs to an empty link.
        {40, {{40, 40}, {40, 60}, {40, 50}, {40, 40}}},
        {30, {{30, 40}, {30, 20}, {30, 30}, {30, 30}}},
        {70, {{70, 40}, {70, 60}, {70, 70}, {70, 70}}},
        {10, {{10, 40}, {10, 20}, {10, 10}, {10, 10}}},
    };
    for (const auto &c : cases) {
        for (auto results : both_results) {
            SCOPED_TRACE("key " + std::to_string(c.key) + ", comparator " + name(results));
            shape_tree t(fixture);
            t.record().deletions = 3;
            item offered{{t.node(10), t.node(70)}, c.key};
            comparator_log log(results);
            EXPECT_EQ(gbt_insert(t.root(), &offered.node, comparator_log::compare), t.node(c.key));
            EXPECT_EQ(log.calls(), c.calls);
            EXPECT_EQ(offered.node.left, nullptr);
            EXPECT_EQ(offered.node.right, nullptr);
            EXPECT_EQ(describe(*t.root()), fixture);
            EXPECT_EQ(t.record().treeweight, 8u);
            EXPECT_EQ(t.record().deletions, 3u);
        }
    }
}

// The first three ascending nodes form a chain (weights 2, 3, 4 meet the
// entries 2, 3, 4); the fourth at depth 4 with weight 5 < 6 makes the top
// the scapegoat, rebuilt with weight 5.
TEST(Insert, FourAscendingNodes)
{
    auto items = make_items(4);
    gbt_root root;
    gbt_root_init(&root);
    const char *shapes[] = {"1", "1(-,2)", "1(-,2(-,3))", "2(1,4(3,-))"};
    const std::vector<call> calls[] = {
        {},
        {{2, 1}, {1, 2}},
        {{3, 1}, {3, 2}, {2, 3}},
        {{4, 1}, {4, 2}, {4, 3}, {3, 4}, {4, 1}, {4, 2}, {4, 3}},
    };
    for (int i = 0; i < 4; ++i) {
        comparator_log log;
        ASSERT_EQ(gbt_insert(&root, &items[i].node, comparator_log::compare), &items[i].node);
        EXPECT_EQ(log.calls(), calls[i]) << "node " << i + 1;
        EXPECT_EQ(describe(root), shapes[i]);
        EXPECT_EQ(gbt_get_treeweight(&root), static_cast<std::uint32_t>(i + 2));
    }
}

// A chain of 38 grown while suspended; after resuming, the 39th node lands
// at depth 39 and the four lowest nodes (W = 5 < 6 at height 4) are rebuilt.
TEST(Insert, ThirtyNinthNodeBelowASuspendedChainRebuildsTheFourLowest)
{
    auto items = make_items(39);
    gbt_root root;
    gbt_root_init(&root);
    gbt_suspend_rebalancing(&root);
    for (int i = 0; i < 38; ++i)
        gbt_insert(&root, &items[i].node, compare_items);
    std::string chain = "38";
    for (int k = 37; k >= 1; --k)
        chain = std::to_string(k) + "(-," + chain + ")";
    EXPECT_EQ(describe(root), chain);
    EXPECT_EQ(gbt_get_treeweight(&root), 39u);
    gbt_resume_rebalancing(&root);

    comparator_log log;
    EXPECT_EQ(gbt_insert(&root, &items[38].node, comparator_log::compare), &items[38].node);
    std::vector<call> expected;
    for (int k = 1; k <= 38; ++k)
        expected.push_back({39, k});
    expected.push_back({38, 39});
    for (int k = 1; k <= 38; ++k)
        expected.push_back({39, k});
    EXPECT_EQ(log.calls(), expected);
    std::string rebuilt = "37(36,39(38,-))";
    for (int k = 35; k >= 1; --k)
        rebuilt = std::to_string(k) + "(-," + rebuilt + ")";
    EXPECT_EQ(describe(root), rebuilt);
    EXPECT_EQ(gbt_get_treeweight(&root), 40u);
}

// A zero-filled root record (treeweight 0) fires the depth test on every
// insertion. The first node has no ancestor and the next two find none that
// qualifies: nothing is rebuilt. The fourth makes the top qualify by its
// counted weight (5 < 6).
TEST(Insert, ZeroFilledRootRecord)
{
    auto items = make_items(4);
    gbt_root root;
    std::memset(&root, 0, sizeof root);
    const char *shapes[] = {"1", "1(-,2)", "1(-,2(-,3))", "2(1,4(3,-))"};
    const std::vector<call> calls[] = {
        {},
        {{2, 1}, {1, 2}, {2, 1}},
        {{3, 1}, {3, 2}, {2, 3}, {3, 1}, {3, 2}},
        {{4, 1}, {4, 2}, {4, 3}, {3, 4}, {4, 1}, {4, 2}, {4, 3}},
    };
    for (int i = 0; i < 4; ++i) {
        comparator_log log;
        ASSERT_EQ(gbt_insert(&root, &items[i].node, comparator_log::compare), &items[i].node);
        EXPECT_EQ(log.calls(), calls[i]) << "node " << i + 1;
        EXPECT_EQ(describe(root), shapes[i]);
        EXPECT_EQ(gbt_get_treeweight(&root), static_cast<std::uint32_t>(i + 1));
        EXPECT_TRUE(verify(root, {.check_treeweight = false}));
    }
}

// Thousands of insertions into a zero-filled root record, where the scapegoat
// search can reach the top without finding a scapegoat: the tree stays a
// search tree of every node, treeweight stays one short of the truth, and the
// height keeps to the rule for the weight the tree believes in.
TEST(Insert, ZeroFilledRootRecordStaysAValidTree)
{
    constexpr std::size_t n = 3000;
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "random order");
        auto items = make_items(n);
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i)
            order[i] = i;
        if (!ascending)
            std::shuffle(order.begin(), order.end(), std::mt19937_64(5));
        gbt_root root{};
        for (std::size_t i : order)
            ASSERT_EQ(gbt_insert(&root, &items[i].node, compare_items), &items[i].node);
        EXPECT_EQ(gbt_get_treeweight(&root), n);
        EXPECT_TRUE(verify(root, {.check_treeweight = false, .node_limit = n + 1}));
        for (std::size_t i = 0; i < n; ++i) {
            item probe{{nullptr, nullptr}, items[i].key};
            ASSERT_EQ(gbt_lookup(&root, &probe.node, compare_items), &items[i].node) << "key " << probe.key;
        }
        EXPECT_LE(tree_height(root.root_node), std::size_t(max_depth_for_weight(root.treeweight + 1)));
    }
}

// ---- Depth limit: a new node at depth 40 or deeper -----------------------

// Beyond depth 39 the path is not recorded: the whole tree is counted and
// rebuilt, with no second descent.
TEST(Insert, DepthFortyOrMoreRebuildsTheWholeTree)
{
    for (std::size_t chain : {39u, 40u, 45u, 120u}) {
        SCOPED_TRACE("below a suspended chain of " + std::to_string(chain));
        auto items = make_items(chain + 1);
        gbt_root root;
        gbt_root_init(&root);
        gbt_suspend_rebalancing(&root);
        for (std::size_t i = 0; i < chain; ++i)
            gbt_insert(&root, &items[i].node, compare_items);
        gbt_resume_rebalancing(&root);
        ASSERT_EQ(tree_height(root.root_node), chain);

        comparator_log log;
        gbt_node *added = &items[chain].node;
        EXPECT_EQ(gbt_insert(&root, added, comparator_log::compare), added);
        std::vector<call> expected;
        const auto key = static_cast<std::int64_t>(chain + 1);
        for (std::int64_t k = 1; k < key; ++k)
            expected.push_back({key, k});
        expected.push_back({key - 1, key});
        EXPECT_EQ(log.calls(), expected);
        EXPECT_TRUE(verify(root, {.check_perfect_shape = true}));
        EXPECT_EQ(gbt_get_treeweight(&root), chain + 2);
    }
}

// The whole-tree rebuild uses the counted weight, not treeweight, and leaves
// treeweight as the insertion set it.
TEST(Insert, DepthLimitRebuildCountsTheNodes)
{
    auto items = make_items(46);
    gbt_root root;
    link_chain(root, items.get(), 45, true);
    root.treeweight = 100;
    EXPECT_EQ(gbt_insert(&root, &items[45].node, compare_items), &items[45].node);
    EXPECT_TRUE(has_shape(root.root_node, expected_perfect_shape(46)));
    EXPECT_TRUE(verify(root, {.check_treeweight = false}));
    EXPECT_EQ(gbt_get_treeweight(&root), 101u);
}

// ---- Counting sibling subtrees ---------------------------------------------

struct counting_case {
    const char *name;
    std::string sibling;
    std::size_t trace_records;
};

TEST(Insert, SiblingSubtreesAreCountedExactly)
{
    const counting_case cases[] = {
        {"empty sibling (weight 1)", "-", 0},
        {"one node (weight 2)", "o", 0},
        {"node with two leaves (weight 4)", "o(o,o)", 0},
        {"left spine of 33 with right leaves: 32 pending", spine_text(33), 0},
        {"left spine of 40 with right children: past the pending stack", spine_text(40, 35, blob_text(9)), 1},
        {"past the pending stack with a big spilled subtree", spine_text(36, 33, blob_text(20)), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = scapegoat_at_top(c.sibling);
        shape_tree designed(text, {.stride = 10});
        // Grow the designed tree by insertion with rebalancing suspended.
        gbt_root root;
        gbt_root_init(&root);
        insert_suspended(root, designed.preorder());
        ASSERT_EQ(describe(root, 100000), describe(*designed.root(), 100000));
        ASSERT_EQ(gbt_get_treeweight(&root), min_weight_for_depth[12] - 2);

        item added{{}, 10 * static_cast<std::int64_t>(designed.size() + 1)};
        trace_calls.clear();
        comparator_log log;
        EXPECT_EQ(gbt_insert(&root, &added.node, comparator_log::compare), &added.node);
        EXPECT_EQ(log.calls().size(), 11u + 1u + 11u) << "two descents and the candidate";
        EXPECT_TRUE(verify(root, {.check_perfect_shape = true}));
        EXPECT_EQ(gbt_get_treeweight(&root), min_weight_for_depth[12] - 1);
        EXPECT_EQ(trace_calls.size(), c.trace_records);
    }
}

// The trace record names the library's one message: an identifier record of
// 16 bytes, a 32-bit word, and the text length 27.
void expect_stack_overflow_records(std::size_t count)
{
    ASSERT_EQ(trace_calls.size(), count);
    for (const trace_call &t : trace_calls) {
        EXPECT_NE(t.message, nullptr);
        EXPECT_EQ(t.message, trace_calls.front().message);
        EXPECT_EQ(t.zero1, 0u);
        EXPECT_EQ(t.zero2, 0u);
        EXPECT_EQ(t.module_id, g_vorbel_trace_module_id);
        std::uint16_t length;
        std::memcpy(&length, static_cast<const char *>(t.message) + 20, sizeof length);
        EXPECT_EQ(length, 27u);
    }
}

TEST(Insert, CountPastThePendingStackTracesOncePerInsertion)
{
    const std::string text = scapegoat_at_top(spine_text(40, 35, blob_text(9)));
    for (int round = 1; round <= 2; ++round) {
        shape_tree t(text, {.stride = 10});
        item added{{}, 10 * static_cast<std::int64_t>(t.size() + 1)};
        trace_calls.clear();
        gbt_insert(t.root(), &added.node, compare_items);
        expect_stack_overflow_records(1);
        EXPECT_TRUE(verify(*t.root(), {.check_perfect_shape = true}));
        // The next insertion lands within the depth bound: nothing is counted, nothing traced.
        item next{{}, added.key + 10};
        gbt_insert(t.root(), &next.node, compare_items);
        expect_stack_overflow_records(1);
    }
}

// Depth limit and counting stack together: a deep right chain beside a long
// left spine; the whole-tree count runs past the pending stack.
TEST(Insert, WholeTreeCountPastThePendingStack)
{
    const std::string text = node_text(spine_text(40, 34, blob_text(12)), right_chain_text(40));
    shape_tree designed(text, {.stride = 10});
    gbt_root root;
    gbt_root_init(&root);
    insert_suspended(root, designed.preorder());
    ASSERT_EQ(tree_height(root.root_node), 42u); // the spine's last right child
    item added{{}, 10 * static_cast<std::int64_t>(designed.size() + 1)};
    trace_calls.clear();
    comparator_log log;
    EXPECT_EQ(gbt_insert(&root, &added.node, comparator_log::compare), &added.node);
    EXPECT_EQ(log.calls().size(), 42u) << "one descent of 41 (the new node at depth 42) and the candidate";
    expect_stack_overflow_records(1);
    EXPECT_TRUE(verify(root, {.check_perfect_shape = true}));
}

TEST(Insert, NoTraceRecordWithoutASpill)
{
    trace_calls.clear();
    auto items = make_items(2000);
    gbt_root root;
    gbt_root_init(&root);
    for (int i = 0; i < 2000; ++i)
        gbt_insert(&root, &items[i].node, compare_items);
    EXPECT_TRUE(verify(root, {.check_depth_bound = true}));
    EXPECT_TRUE(trace_calls.empty());
}

} // namespace
} // namespace vorbel_test
