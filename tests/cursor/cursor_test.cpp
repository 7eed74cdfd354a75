// Cursors, against std::set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/item.h"
#include "vorbel/gbt.h"

namespace {

using vorbel_test::comparator_log;
using vorbel_test::compare_items;
using vorbel_test::item;
using vorbel_test::key_of;

int height_of(const gbt_node *node)
{
    std::vector<std::pair<const gbt_node *, int>> stack;
    int height = 0;
    if (node != nullptr)
        stack.emplace_back(node, 1);
    while (!stack.empty()) {
        auto [n, depth] = stack.back();
        stack.pop_back();
        height = std::max(height, depth);
        if (n->left)
            stack.emplace_back(n->left, depth + 1);
        if (n->right)
            stack.emplace_back(n->right, depth + 1);
    }
    return height;
}

enum class build { random_insert, ascending_suspended, descending_suspended, rebuilt };

// A tree over keys 0, 2, 4, ... (2n - 2), so that odd probes fall between.
struct tree_fixture {
    std::vector<item> items;
    gbt_root root;
    std::set<std::int64_t> keys;

    tree_fixture(std::size_t n, build how, std::uint64_t seed = 1) : items(n)
    {
        gbt_root_init(&root);
        std::vector<std::int64_t> order(n);
        for (std::size_t i = 0; i < n; ++i)
            order[i] = static_cast<std::int64_t>(2 * i);
        if (how == build::descending_suspended)
            std::reverse(order.begin(), order.end());
        if (how == build::random_insert || how == build::rebuilt)
            std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
        if (how == build::ascending_suspended || how == build::descending_suspended)
            gbt_suspend_rebalancing(&root);
        for (std::size_t i = 0; i < n; ++i) {
            items[i].key = order[i];
            EXPECT_EQ(gbt_insert(&root, &items[i].node, compare_items), &items[i].node);
            keys.insert(order[i]);
        }
        gbt_resume_rebalancing(&root);
        if (how == build::rebuilt)
            gbt_perfect_balance_root(&root, gbt_get_treeweight(&root));
    }
};

struct walk_case {
    const char *name;
    std::size_t n;
    build how;
};

class CursorWalk : public ::testing::TestWithParam<walk_case> {};

TEST_P(CursorWalk, VisitsEveryNodeInOrderBothWaysWithoutComparing)
{
    tree_fixture tree(GetParam().n, GetParam().how);
    const bool within_capacity = height_of(tree.root.root_node) <= GBT_CURSOR_PATH_CAPACITY;
    gbt_cursor cursor;

    std::vector<std::int64_t> forward;
    {
        comparator_log log;
        for (gbt_node *node = gbt_cursor_first(&cursor, &tree.root, comparator_log::compare); node != nullptr;
             node = gbt_cursor_next(&cursor)) {
            EXPECT_EQ(gbt_cursor_node(&cursor), node);
            forward.push_back(key_of(node));
        }
        if (within_capacity)
            EXPECT_EQ(log.calls().size(), 0u);
    }
    EXPECT_EQ(forward, std::vector<std::int64_t>(tree.keys.begin(), tree.keys.end()));

    std::vector<std::int64_t> backward;
    {
        comparator_log log;
        for (gbt_node *node = gbt_cursor_last(&cursor, &tree.root, comparator_log::compare); node != nullptr;
             node = gbt_cursor_prev(&cursor))
            backward.push_back(key_of(node));
        if (within_capacity)
            EXPECT_EQ(log.calls().size(), 0u);
    }
    EXPECT_EQ(backward, std::vector<std::int64_t>(tree.keys.rbegin(), tree.keys.rend()));
}

TEST_P(CursorWalk, PastEitherEndStepsBackOntoTheEnds)
{
    tree_fixture tree(GetParam().n, GetParam().how);
    gbt_cursor cursor;
    if (tree.keys.empty()) {
        EXPECT_EQ(gbt_cursor_first(&cursor, &tree.root, compare_items), nullptr);
        EXPECT_EQ(gbt_cursor_next(&cursor), nullptr);
        EXPECT_EQ(gbt_cursor_prev(&cursor), nullptr);
        EXPECT_EQ(gbt_cursor_last(&cursor, &tree.root, compare_items), nullptr);
        return;
    }
    const std::int64_t smallest = *tree.keys.begin(), largest = *tree.keys.rbegin();

    ASSERT_NE(gbt_cursor_last(&cursor, &tree.root, compare_items), nullptr);
    EXPECT_EQ(gbt_cursor_next(&cursor), nullptr);
    EXPECT_EQ(gbt_cursor_node(&cursor), nullptr);
    EXPECT_EQ(gbt_cursor_next(&cursor), nullptr); // stays past the end
    ASSERT_NE(gbt_cursor_prev(&cursor), nullptr);
    EXPECT_EQ(key_of(gbt_cursor_node(&cursor)), largest);

    ASSERT_NE(gbt_cursor_first(&cursor, &tree.root, compare_items), nullptr);
    EXPECT_EQ(gbt_cursor_prev(&cursor), nullptr);
    EXPECT_EQ(gbt_cursor_prev(&cursor), nullptr);
    ASSERT_NE(gbt_cursor_next(&cursor), nullptr);
    EXPECT_EQ(key_of(gbt_cursor_node(&cursor)), smallest);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CursorWalk,
    ::testing::Values(walk_case{"empty", 0, build::random_insert}, walk_case{"one", 1, build::random_insert},
                      walk_case{"random_1000", 1000, build::random_insert},
                      walk_case{"rebuilt_4095", 4095, build::rebuilt},
                      // Chains deeper than the path: the threaded fallback.
                      walk_case{"ascending_chain_300", 300, build::ascending_suspended},
                      walk_case{"descending_chain_300", 300, build::descending_suspended}),
    [](const auto &info) { return std::string(info.param.name); });

class CursorSeek : public ::testing::TestWithParam<walk_case> {};

// Every probe from below the smallest to above the largest key: the lower
// bound, the lookup's comparator calls, and steps both ways from there.
TEST_P(CursorSeek, LowerBoundThenStepsMatchTheSet)
{
    tree_fixture tree(GetParam().n, GetParam().how);
    gbt_cursor cursor;
    const auto limit = static_cast<std::int64_t>(2 * GetParam().n);
    for (std::int64_t probe_key = -1; probe_key <= limit; ++probe_key) {
        SCOPED_TRACE("probe " + std::to_string(probe_key));
        item probe{};
        probe.key = probe_key;

        comparator_log lookup_log;
        gbt_lookup(&tree.root, &probe.node, comparator_log::compare);
        const std::size_t lookup_calls = lookup_log.calls().size();

        comparator_log seek_log;
        gbt_node *found = gbt_cursor_seek(&cursor, &tree.root, &probe.node, comparator_log::compare);
        const std::size_t seek_calls = seek_log.calls().size();
        // The lookup's descent plus its one final call when it turned right.
        const bool turned_right = !tree.keys.empty() && probe_key >= *tree.keys.begin();
        EXPECT_EQ(seek_calls + (turned_right ? 1 : 0), lookup_calls);

        auto expected = tree.keys.lower_bound(probe_key);
        if (expected == tree.keys.end()) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(gbt_cursor_next(&cursor), nullptr);
            if (!tree.keys.empty())
                EXPECT_EQ(key_of(gbt_cursor_prev(&cursor)), *tree.keys.rbegin());
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(key_of(found), *expected);

        gbt_cursor back = cursor;
        auto forward_it = std::next(expected);
        for (int step = 0; step < 3; ++step, ++forward_it) {
            gbt_node *next = gbt_cursor_next(&cursor);
            if (forward_it == tree.keys.end()) {
                EXPECT_EQ(next, nullptr);
                break;
            }
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(key_of(next), *forward_it);
        }
        auto backward_it = expected;
        for (int step = 0; step < 3; ++step) {
            gbt_node *prev = gbt_cursor_prev(&back);
            if (backward_it == tree.keys.begin()) {
                EXPECT_EQ(prev, nullptr);
                break;
            }
            --backward_it;
            ASSERT_NE(prev, nullptr);
            EXPECT_EQ(key_of(prev), *backward_it);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CursorSeek,
    ::testing::Values(walk_case{"empty", 0, build::random_insert}, walk_case{"one", 1, build::random_insert},
                      walk_case{"random_500", 500, build::random_insert},
                      walk_case{"rebuilt_255", 255, build::rebuilt},
                      walk_case{"descending_chain_120", 120, build::descending_suspended},
                      walk_case{"ascending_chain_120", 120, build::ascending_suspended}),
    [](const auto &info) { return std::string(info.param.name); });

// Mixed insertions and deletions with the cursor repositioned after each and
// walked a few random steps against a std::set iterator; some rounds suspend
// rebalancing so that the tree outgrows the cursor's path.
TEST(CursorRandomized, RandomStepsMatchSetIterators)
{
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 random(seed);
        std::vector<item> items(3000);
        for (std::size_t i = 0; i < items.size(); ++i)
            items[i].key = static_cast<std::int64_t>(i);
        std::vector<bool> linked(items.size(), false);
        std::set<std::int64_t> keys;
        gbt_root root;
        gbt_root_init(&root);
        gbt_cursor cursor;
        for (int operation = 0; operation < 4000; ++operation) {
            if (operation % 1000 == 0)
                gbt_suspend_rebalancing(&root);
            if (operation % 1000 == 500)
                gbt_resume_rebalancing(&root);
            // Ascending runs while suspended grow chains deeper than the path.
            const std::size_t index = operation % 1000 < 500 && seed == 3
                                          ? static_cast<std::size_t>(operation) % items.size()
                                          : random() % items.size();
            item probe{};
            probe.key = items[index].key;
            if (linked[index]) {
                ASSERT_EQ(gbt_delete(&root, &probe.node, compare_items), &items[index].node);
                keys.erase(probe.key);
            } else {
                ASSERT_EQ(gbt_insert(&root, &items[index].node, compare_items), &items[index].node);
                keys.insert(probe.key);
            }
            linked[index] = !linked[index];

            probe.key = static_cast<std::int64_t>(random() % (items.size() + 2)) - 1;
            gbt_node *node = gbt_cursor_seek(&cursor, &root, &probe.node, compare_items);
            auto expected = keys.lower_bound(probe.key);
            for (int step = 0; step < 8; ++step) {
                if (expected == keys.end())
                    ASSERT_EQ(node, nullptr);
                else
                    ASSERT_TRUE(node != nullptr && key_of(node) == *expected);
                if (random() % 2 != 0) {
                    node = gbt_cursor_next(&cursor);
                    if (expected != keys.end())
                        ++expected;
                    else
                        break; // stays past the end
                } else {
                    if (expected == keys.begin()) {
                        ASSERT_EQ(gbt_cursor_prev(&cursor), nullptr);
                        break;
                    }
                    node = gbt_cursor_prev(&cursor);
                    --expected;
                }
            }
        }
    }
}

// ---- Plain and _ctx positioning on one cursor -----------------------------------

enum class positioning { first, last, seek, seek_past_end };

const char *name_of(positioning how)
{
    switch (how) {
    case positioning::first:
        return "first";
    case positioning::last:
        return "last";
    case positioning::seek:
        return "seek";
    case positioning::seek_past_end:
        return "seek_past_end";
    }
    return "?";
}

// Positions by the plain call with `plain`, or by the _ctx call with
// `with_context` and `context` when `plain` is NULL.
gbt_node *position(gbt_cursor &c, tree_fixture &tree, positioning how, gbt_compare_fn plain,
                   gbt_compare_ctx_fn with_context, void *context)
{
    item probe{};
    probe.key = how == positioning::seek ? 101 : 1000;
    switch (how) {
    case positioning::first:
        return plain ? gbt_cursor_first(&c, &tree.root, plain)
                     : gbt_cursor_first_ctx(&c, &tree.root, with_context, context);
    case positioning::last:
        return plain ? gbt_cursor_last(&c, &tree.root, plain)
                     : gbt_cursor_last_ctx(&c, &tree.root, with_context, context);
    default:
        return plain ? gbt_cursor_seek(&c, &tree.root, &probe.node, plain)
                     : gbt_cursor_seek_ctx(&c, &tree.root, &probe.node, with_context, context);
    }
}

// A cursor positioned in one form and then again in the other keeps only the
// second: a _ctx call stores its comparator and context and NULL in cmp; a
// plain call stores cmp and leaves the fields appended in 1.1 as they were.
// The steps then compare in the second form alone, past the path of a right
// chain 120 deep (keys 0 .. 238): three steps back from the node (or from past
// the end), from the first node after 45 steps down the chain.
TEST(CursorForms, RepositioningInTheOtherFormReplacesTheKeptComparator)
{
    int earlier_context = 0, context = 0;
    for (positioning how :
         {positioning::first, positioning::last, positioning::seek, positioning::seek_past_end}) {
        for (bool with_context : {true, false}) {
            SCOPED_TRACE(std::string(name_of(how)) +
                         (with_context ? ", plain then _ctx" : ", _ctx then plain"));
            tree_fixture tree(120, build::ascending_suspended);
            gbt_cursor cursor;
            gbt_node *at;
            {
                comparator_log positioning_log;
                if (with_context) {
                    position(cursor, tree, how, compare_items, nullptr, nullptr);
                    at = position(cursor, tree, how, nullptr, comparator_log::compare_ctx, &context);
                } else {
                    position(cursor, tree, how, nullptr, comparator_log::compare_ctx, &earlier_context);
                    at = position(cursor, tree, how, comparator_log::compare, nullptr, nullptr);
                }
            }
            EXPECT_EQ(cursor.root, &tree.root);
            if (with_context) {
                EXPECT_EQ(cursor.cmp, nullptr) << "the earlier plain comparator was left in cmp";
                EXPECT_EQ(cursor.cmp_ctx, comparator_log::compare_ctx);
                EXPECT_EQ(cursor.context, &context);
            } else {
                EXPECT_EQ(cursor.cmp, comparator_log::compare);
                EXPECT_EQ(cursor.cmp_ctx, comparator_log::compare_ctx);
                EXPECT_EQ(cursor.context, &earlier_context);
            }

            // The keys the steps must give, from the node (or past the end).
            auto from = how == positioning::first  ? tree.keys.begin()
                        : how == positioning::last ? std::prev(tree.keys.end())
                        : how == positioning::seek ? tree.keys.lower_bound(101)
                                                   : tree.keys.end();
            EXPECT_EQ(at == nullptr ? tree.keys.end() : tree.keys.find(key_of(at)), from);
            // A step back past the path finds the node's parent from the
            // top, with the comparator; steps down the chain need none.
            comparator_log log;
            const int down = how == positioning::first ? 45 : 0;
            for (int step = 0; step < down + 3; ++step) {
                const bool forward = step < down;
                forward ? ++from : --from;
                gbt_node *node = forward ? gbt_cursor_next(&cursor) : gbt_cursor_prev(&cursor);
                ASSERT_NE(node, nullptr);
                EXPECT_EQ(key_of(node), *from);
            }
            EXPECT_FALSE(log.calls().empty()) << "the steps were meant to go past the path";
            EXPECT_EQ(log.contexts(),
                      std::vector<const void *>(with_context ? log.calls().size() : 0, &context));
        }
    }
}

} // namespace
