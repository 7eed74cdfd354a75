// gbt_lookup and the ordered traversal: results and exact comparator calls.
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

enum class op { lookup, next, prev, next_threaded, prev_threaded };
const char *name(op o)
{
    switch (o) {
    case op::lookup:
        return "lookup";
    case op::next:
        return "get_next";
    case op::prev:
        return "get_prev";
    case op::next_threaded:
        return "get_next_threaded";
    case op::prev_threaded:
        return "get_prev_threaded";
    }
    return "?";
}

enum class given {
    free_key,                // a free record (lookup node) with the key
    tree_node,               // the tree's node with the key
    tree_node_of_empty_root, // the node with the key, passed with an empty root record
};

struct search_case {
    const char *name;
    const char *fixture;
    op operation;
    std::int64_t key;
    given what;
    std::optional<std::int64_t> result;
    std::vector<call> calls;
};

const char *const F = "40(20(10,30),60(50,70))";

const search_case search_cases[] = {
    // Lookup: cmp(key, tree node), one final cmp(key, candidate).
    {"empty tree", "-", op::lookup, 5, given::free_key, {}, {}},
    {"key equal to the top T of T(-,U(V,-))",
     "10(-,30(20,-))",
     op::lookup,
     10,
     given::free_key,
     10,
     {{10, 10}, {10, 30}, {10, 20}, {10, 10}}},
    {"key before every node: no final call",
     F,
     op::lookup,
     5,
     given::free_key,
     {},
     {{5, 40}, {5, 20}, {5, 10}}},
    {"key after every node",
     F,
     op::lookup,
     80,
     given::free_key,
     {},
     {{80, 40}, {80, 60}, {80, 70}, {80, 70}}},
    {"key between two nodes: the smaller is tested",
     F,
     op::lookup,
     35,
     given::free_key,
     {},
     {{35, 40}, {35, 20}, {35, 30}, {35, 30}}},
    {"key equal to a leaf", F, op::lookup, 50, given::free_key, 50, {{50, 40}, {50, 60}, {50, 50}, {50, 50}}},

    // Next and previous by key: cmp(tree node, key).
    {"empty tree", "-", op::next, 5, given::free_key, {}, {}},
    {"empty tree", "-", op::prev, 5, given::free_key, {}, {}},
    {"one node, key before it", "5", op::next, 3, given::free_key, 5, {{5, 3}}},
    {"one node, key equal", "5", op::next, 5, given::free_key, {}, {{5, 5}}},
    {"one node, key after it", "5", op::next, 7, given::free_key, {}, {{5, 7}}},
    {"one node, key after it", "5", op::prev, 7, given::free_key, 5, {{5, 7}}},
    {"one node, key equal", "5", op::prev, 5, given::free_key, {}, {{5, 5}}},
    {"one node, key before it", "5", op::prev, 3, given::free_key, {}, {{5, 3}}},
    {"key before the smallest", F, op::next, 5, given::free_key, 10, {{40, 5}, {20, 5}, {10, 5}}},
    {"key equal to the largest", F, op::next, 70, given::free_key, {}, {{40, 70}, {60, 70}, {70, 70}}},
    {"key after the largest", F, op::next, 80, given::free_key, {}, {{40, 80}, {60, 80}, {70, 80}}},
    {"key equal to the top with a right child: one call", F, op::next, 40, given::free_key, 50, {{40, 40}}},
    {"key equal to a node without right child: last left turn",
     F,
     op::next,
     30,
     given::free_key,
     40,
     {{40, 30}, {20, 30}, {30, 30}}},
    {"key not in the tree", F, op::next, 35, given::free_key, 40, {{40, 35}, {20, 35}, {30, 35}}},
    {"key not in the tree", F, op::next, 55, given::free_key, 60, {{40, 55}, {60, 55}, {50, 55}}},
    {"key after the largest", F, op::prev, 75, given::free_key, 70, {{40, 75}, {60, 75}, {70, 75}}},
    {"key equal to the smallest", F, op::prev, 10, given::free_key, {}, {{40, 10}, {20, 10}, {10, 10}}},
    {"key before the smallest", F, op::prev, 5, given::free_key, {}, {{40, 5}, {20, 5}, {10, 5}}},
    {"key equal to the top with a left child: one call", F, op::prev, 40, given::free_key, 30, {{40, 40}}},
    {"key equal to a node without left child: last right turn",
     F,
     op::prev,
     50,
     given::free_key,
     40,
     {{40, 50}, {60, 50}, {50, 50}}},
    {"key not in the tree", F, op::prev, 45, given::free_key, 40, {{40, 45}, {60, 45}, {50, 45}}},
    {"key not in the tree", F, op::prev, 25, given::free_key, 20, {{40, 25}, {20, 25}, {30, 25}}},

    // Threaded: the node's own subtree first; otherwise cmp(node, tree node)
    // from the top down to the node.
    {"node with a right child: no call", F, op::next_threaded, 40, given::tree_node, 50, {}},
    {"node with a right child, empty root record",
     F,
     op::next_threaded,
     40,
     given::tree_node_of_empty_root,
     50,
     {}},
    {"node with a left child, empty root record",
     F,
     op::prev_threaded,
     40,
     given::tree_node_of_empty_root,
     30,
     {}},
    {"node with a right subtree", F, op::next_threaded, 20, given::tree_node, 30, {}},
    {"node without right child",
     F,
     op::next_threaded,
     30,
     given::tree_node,
     40,
     {{30, 40}, {30, 20}, {30, 30}}},
    {"the largest node", F, op::next_threaded, 70, given::tree_node, {}, {{70, 40}, {70, 60}, {70, 70}}},
    {"node without left child",
     F,
     op::prev_threaded,
     50,
     given::tree_node,
     40,
     {{50, 40}, {50, 60}, {50, 50}}},
    {"the smallest node", F, op::prev_threaded, 10, given::tree_node, {}, {{10, 40}, {10, 20}, {10, 10}}},
    {"free record equal to U in T(U(-,V),-): T, not V",
     "30(10(-,20),-)",
     op::next_threaded,
     10,
     given::free_key,
     30,
     {{10, 30}, {10, 10}}},
    {"free record equal to U in T(-,U(V,-)): T, not V",
     "10(-,30(20,-))",
     op::prev_threaded,
     30,
     given::free_key,
     10,
     {{30, 10}, {30, 30}}},
    {"free record equal to the top: its right subtree passed over",
     "20(10,30)",
     op::next_threaded,
     20,
     given::free_key,
     {},
     {{20, 20}}},
    {"free record equal to the top: its left subtree passed over",
     "20(10,30)",
     op::prev_threaded,
     20,
     given::free_key,
     {},
     {{20, 20}}},
    {"free record equal to the largest: no left turn above it",
     "20(10,30)",
     op::next_threaded,
     30,
     given::free_key,
     {},
     {{30, 20}, {30, 30}}},
    {"free record equal to the smallest: no right turn above it",
     "20(10,30)",
     op::prev_threaded,
     10,
     given::free_key,
     {},
     {{10, 20}, {10, 10}}},
    {"free record equal to no node: as get_next",
     F,
     op::next_threaded,
     35,
     given::free_key,
     40,
     {{35, 40}, {35, 20}, {35, 30}}},
    {"free record equal to no node: as get_prev",
     F,
     op::prev_threaded,
     55,
     given::free_key,
     50,
     {{55, 40}, {55, 60}, {55, 50}}},
};

TEST(Search, ResultsAndComparatorCalls)
{
    for (const auto &c : search_cases) {
        for (auto results : both_results) {
            SCOPED_TRACE(std::string(name(c.operation)) + " " + std::to_string(c.key) + ": " + c.name +
                         (results == comparator_log::extreme ? ", comparator INT32_MIN/MAX" : ""));
            shape_tree t(c.fixture);
            const std::string before = describe(*t.root());
            gbt_root empty;
            gbt_root_init(&empty);
            gbt_root *root = c.what == given::tree_node_of_empty_root ? &empty : t.root();
            item free_key{{}, c.key};
            gbt_lookup_node_init(&free_key.node);
            const gbt_node *argument = c.what == given::free_key ? &free_key.node : t.node(c.key);

            comparator_log log(results);
            gbt_node *result = nullptr;
            switch (c.operation) {
            case op::lookup:
                result = gbt_lookup(root, argument, comparator_log::compare);
                break;
            case op::next:
                result = gbt_get_next(root, argument, comparator_log::compare);
                break;
            case op::prev:
                result = gbt_get_prev(root, argument, comparator_log::compare);
                break;
            case op::next_threaded:
                result = gbt_get_next_threaded(root, argument, comparator_log::compare);
                break;
            case op::prev_threaded:
                result = gbt_get_prev_threaded(root, argument, comparator_log::compare);
                break;
            }
            if (c.result)
                EXPECT_EQ(result, t.node(*c.result));
            else
                EXPECT_EQ(result, nullptr) << "got key " << key_of(result);
            EXPECT_EQ(log.calls(), c.calls);
            EXPECT_EQ(describe(*t.root()), before) << "searches write nothing";
            EXPECT_EQ(free_key.node.left, nullptr);
            EXPECT_EQ(free_key.node.right, nullptr);
        }
    }
}

TEST(Search, FirstAndLast)
{
    const struct {
        const char *fixture;
        std::optional<std::int64_t> first, last;
    } cases[] = {
        {"-", {}, {}}, {"5", 5, 5}, {F, 10, 70}, {"1(-,2(-,3))", 1, 3}, {"3(2(1,-),-)", 1, 3},
    };
    for (const auto &c : cases) {
        shape_tree t(c.fixture);
        gbt_node *first = gbt_get_first(t.root()), *last = gbt_get_last(t.root());
        EXPECT_EQ(first, c.first ? t.node(*c.first) : nullptr) << c.fixture;
        EXPECT_EQ(last, c.last ? t.node(*c.last) : nullptr) << c.fixture;
    }
}

// Threaded steps from either end visit every node once, in order.
TEST(Search, ThreadedWalksVisitEveryNodeInOrder)
{
    std::mt19937_64 rng(21);
    for (bool balanced : {true, false}) {
        SCOPED_TRACE(balanced ? "balanced by insertion" : "grown while suspended");
        auto items = make_items(300);
        std::vector<item *> order;
        for (int i = 0; i < 300; ++i)
            order.push_back(&items[i]);
        std::shuffle(order.begin(), order.end(), rng);
        gbt_root root;
        gbt_root_init(&root);
        if (balanced) {
            for (item *it : order)
                gbt_insert(&root, &it->node, compare_items);
        } else {
            insert_suspended(root, order);
        }
        ASSERT_TRUE(verify(root));
        std::int64_t expected = 1;
        for (gbt_node *n = gbt_get_first(&root); n != nullptr;
             n = gbt_get_next_threaded(&root, n, compare_items))
            ASSERT_EQ(key_of(n), expected++);
        EXPECT_EQ(expected, 301);
        for (gbt_node *n = gbt_get_last(&root); n != nullptr;
             n = gbt_get_prev_threaded(&root, n, compare_items))
            ASSERT_EQ(key_of(n), --expected);
        EXPECT_EQ(expected, 1);
    }
}

// A free record that no node equals, in every gap of a tree of the even keys
// 0 .. 398 and beyond either end: the threaded neighbours are the neighbours
// by key.
TEST(Search, ThreadedNeighboursOfAFreeRecordInEveryGap)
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

// The neighbour searches run as loops: a search that turns a million times
// the same way needs no stack in proportion.
TEST(Search, NeighbourSearchesTurnAMillionTimesWithoutNesting)
{
    constexpr std::size_t n = 1'000'000;
    auto items = make_items(n);
    gbt_root root;
    item key{{}, 0};
    link_chain(root, items.get(), n, false); // every search for a small key turns left
    EXPECT_EQ(gbt_get_next(&root, &key.node, compare_items), &items[0].node);
    link_chain(root, items.get(), n, true); // every search for a large key turns right
    key.key = static_cast<std::int64_t>(n) + 1;
    EXPECT_EQ(gbt_get_prev(&root, &key.node, compare_items), &items[n - 1].node);
}

} // namespace
} // namespace vorbel_test
