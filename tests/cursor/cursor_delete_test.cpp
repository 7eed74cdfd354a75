// gbt_cursor_delete: walks that delete every k-th node in either direction,
// against std::set, on balanced trees, rebuilt trees and chains far deeper
// than the cursor's path, through the global rebuilds the walks set off; the
// comparator calls of the two documented cases, exactly; and the form (plain
// or _ctx) the cursor keeps for the steps after a deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/shape.h"
#include "vorbel/gbt.h"

namespace vorbel_test {
namespace {

enum class build { random, rebuilt, ascending_chain, descending_chain, zigzag };

const char *name_of(build b)
{
    switch (b) {
    case build::random:
        return "random";
    case build::rebuilt:
        return "rebuilt";
    case build::ascending_chain:
        return "ascending_chain";
    case build::descending_chain:
        return "descending_chain";
    case build::zigzag:
        return "zigzag";
    }
    return "?";
}

// Keys 0 .. n-1. Chains and the zig-zag (keys alternately from both ends, a
// path turning at every node) are grown while suspended, then resumed
// without a rebuild: deeper than the path, with rebalancing active.
struct tree {
    std::int64_t n;
    std::unique_ptr<item[]> items;
    gbt_root root{};
    std::set<std::int64_t> keys;

    tree(std::int64_t count, build how) : n(count), items(new item[std::size_t(count)])
    {
        std::vector<std::int64_t> order;
        for (std::int64_t i = 0; i < n; ++i)
            order.push_back(i);
        if (how == build::random || how == build::rebuilt)
            std::shuffle(order.begin(), order.end(), std::mt19937_64(std::uint64_t(n)));
        if (how == build::descending_chain)
            std::reverse(order.begin(), order.end());
        if (how == build::zigzag)
            for (std::int64_t i = 0; i < n; ++i)
                order[std::size_t(i)] = i % 2 == 0 ? i / 2 : n - 1 - i / 2;
        const bool suspended = how != build::random && how != build::rebuilt;
        gbt_root_init(&root);
        if (suspended)
            gbt_suspend_rebalancing(&root);
        for (std::int64_t k : order) {
            items[std::size_t(k)] = {{nullptr, nullptr}, k};
            EXPECT_EQ(gbt_insert(&root, node(k), compare_items), node(k));
            keys.insert(k);
        }
        gbt_resume_rebalancing(&root);
        if (how == build::rebuilt)
            gbt_perfect_balance_root(&root, gbt_get_treeweight(&root));
    }
    gbt_node *node(std::int64_t key) { return &items[std::size_t(key)].node; }
};

std::int64_t key_or_none(const gbt_node *n) { return n == nullptr ? -1 : key_of(n); }

// The documented fields of a cursor on a node: no path (depth 0), or a path
// from the top (path[0]) down to the node (path[depth - 1]), each entry a
// child of the one before.
testing::AssertionResult path_is_valid(const gbt_cursor &cursor, const gbt_root &root)
{
    if (cursor.node == nullptr || cursor.depth == 0)
        return testing::AssertionSuccess();
    if (cursor.path[0] != root.root_node)
        return testing::AssertionFailure() << "path[0] is not the top";
    for (std::uint32_t k = 1; k < cursor.depth; ++k)
        if (cursor.path[k] != cursor.path[k - 1]->left && cursor.path[k] != cursor.path[k - 1]->right)
            return testing::AssertionFailure() << "path[" << k << "] is no child of path[" << k - 1 << "]";
    if (cursor.path[cursor.depth - 1] != cursor.node)
        return testing::AssertionFailure() << "path[" << cursor.depth - 1 << "] is not the node";
    return testing::AssertionSuccess();
}

struct walk_case {
    std::int64_t n;
    build how;
    std::int64_t every; // delete every k-th node visited
    bool forward;
};

// Visits the nodes in order (or in reverse), deleting every k-th; the
// counters follow gbt_delete's rules. At each deletion: the node removed is
// the one the cursor was on; the cursor lands on its successor, with a valid
// path or none (the documented fields, also at depth 40); a copy of the
// cursor steps the other way to the removed node's predecessor (or successor
// going backward). Within the path's capacity and without a global rebuild,
// no comparator call is made.
TEST(CursorDelete, WalksDeletingEveryKthNode)
{
    std::vector<walk_case> cases;
    for (build how :
         {build::random, build::rebuilt, build::ascending_chain, build::descending_chain, build::zigzag})
        for (std::int64_t every : {1, 2, 3, 7})
            for (bool forward : {true, false})
                cases.push_back(
                    {how == build::random || how == build::rebuilt ? 1500 : 300, how, every, forward});
    for (const walk_case &c : cases) {
        SCOPED_TRACE(std::string(name_of(c.how)) + ", every " + std::to_string(c.every) +
                     (c.forward ? "th forward" : "th backward"));
        tree t(c.n, c.how);
        std::uint32_t deletions = 0;
        std::size_t rebuilds = 0, deep = 0, quiet = 0, visited = 0;
        comparator_log log;
        gbt_cursor cursor;
        gbt_node *at = c.forward ? gbt_cursor_first(&cursor, &t.root, comparator_log::compare)
                                 : gbt_cursor_last(&cursor, &t.root, comparator_log::compare);
        while (at != nullptr) {
            ++visited;
            if (visited % std::size_t(c.every) != 0) {
                at = c.forward ? gbt_cursor_next(&cursor) : gbt_cursor_prev(&cursor);
                continue;
            }
            const std::int64_t key = key_of(at);
            const bool had_path = cursor.depth != 0;
            log.clear();
            ASSERT_EQ(gbt_cursor_delete(&cursor), at);
            const auto next = t.keys.upper_bound(key);
            const auto prev = t.keys.lower_bound(key);
            const std::int64_t successor = next == t.keys.end() ? -1 : *next;
            const std::int64_t predecessor = prev == t.keys.begin() ? -1 : *std::prev(prev);
            t.keys.erase(key);
            ++deletions;
            const auto weight = static_cast<std::int64_t>(t.keys.size()) + 1;
            const bool rebuilt = weight >= 4 && deletions > 10 * weight;
            if (rebuilt) {
                deletions = 0;
                ++rebuilds;
            }
            ASSERT_EQ(t.root.deletions, deletions);
            ASSERT_EQ(t.root.treeweight, std::uint32_t(weight));
            ASSERT_EQ(key_or_none(gbt_cursor_node(&cursor)), successor) << "after deleting " << key;
            ASSERT_TRUE(path_is_valid(cursor, t.root)) << "after deleting " << key;
            if (!had_path)
                ++deep;
            if (had_path && !rebuilt) {
                ++quiet;
                ASSERT_TRUE(log.calls().empty()) << "deleting " << key << " on the cursor's path";
            }
            // Ready to step either way: the copy steps back, the cursor on.
            gbt_cursor back = cursor;
            ASSERT_EQ(key_or_none(gbt_cursor_prev(&back)), predecessor) << "after deleting " << key;
            at = c.forward ? gbt_cursor_node(&cursor) : gbt_cursor_prev(&cursor);
            if (at != nullptr)
                ASSERT_EQ(key_of(at), c.forward ? successor : predecessor);
        }
        EXPECT_EQ(visited, std::size_t(c.n));
        ASSERT_TRUE(verify(t.root));
        std::vector<std::int64_t> left;
        for (gbt_node *n = gbt_get_first(&t.root); n != nullptr;
             n = gbt_get_next_threaded(&t.root, n, compare_items))
            left.push_back(key_of(n));
        EXPECT_EQ(left, std::vector<std::int64_t>(t.keys.begin(), t.keys.end()));
        EXPECT_GT(quiet, 0u);
        if (c.every == 1) // deleting everything passes 10 * treeweight near the end
            EXPECT_GT(rebuilds, 0u);
        // A walk deleting every node from the top end of a chain deletes the
        // top node each time; every other walk on a chain gets deep.
        const bool from_top = c.every == 1 && (c.how == build::descending_chain) != c.forward;
        if ((c.how == build::ascending_chain || c.how == build::descending_chain || c.how == build::zigzag) &&
            !from_top)
            EXPECT_GT(deep, 0u) << "the chains are meant for cursors without a path";
    }
}

// Deleting at a cursor past either end changes nothing, not even with
// deletions piled up past the global rebuild's threshold.
TEST(CursorDelete, PastEitherEndDeletesNothing)
{
    tree t(50, build::random);
    t.root.deletions = 10000;
    const std::string before = describe(t.root);
    gbt_cursor cursor;
    gbt_cursor_last(&cursor, &t.root, compare_items);
    ASSERT_EQ(gbt_cursor_next(&cursor), nullptr);
    EXPECT_EQ(gbt_cursor_delete(&cursor), nullptr);
    EXPECT_EQ(key_or_none(gbt_cursor_prev(&cursor)), 49);
    gbt_cursor_first(&cursor, &t.root, compare_items);
    ASSERT_EQ(gbt_cursor_prev(&cursor), nullptr);
    EXPECT_EQ(gbt_cursor_delete(&cursor), nullptr);
    EXPECT_EQ(key_or_none(gbt_cursor_next(&cursor)), 0);
    EXPECT_EQ(describe(t.root), before);
    EXPECT_EQ(t.root.deletions, 10000u);
    EXPECT_EQ(t.root.treeweight, 51u);

    gbt_root empty;
    gbt_root_init(&empty);
    EXPECT_EQ(gbt_cursor_first(&cursor, &empty, compare_items), nullptr);
    EXPECT_EQ(gbt_cursor_delete(&cursor), nullptr);
    EXPECT_EQ(gbt_delete_first(&empty), nullptr);
    EXPECT_EQ(gbt_delete_last(&empty), nullptr);
    EXPECT_EQ(empty.treeweight, 1u);
    EXPECT_EQ(empty.deletions, 0u);
}

// The keys on the path from the top of a perfectly balanced rebuild of the
// sorted `keys` to `key`, excluding key itself.
std::vector<std::int64_t> path_above(const std::vector<std::int64_t> &keys, std::int64_t key)
{
    const tree_shape shape = expected_perfect_shape(std::int64_t(keys.size()));
    const auto target = std::lower_bound(keys.begin(), keys.end(), key) - keys.begin();
    std::vector<std::int64_t> above;
    for (std::int64_t at = shape.top; at != target;) {
        above.push_back(keys[std::size_t(at)]);
        at = target < at ? shape.left[std::size_t(at)] : shape.right[std::size_t(at)];
    }
    return above;
}

struct logged_case {
    const char *name;
    build how;
    std::int64_t n;
    std::int64_t key; // the node the cursor is sought to
    bool rebuild;     // deletions preset so that this deletion passes 10 * treeweight
};

// The comparator calls of gbt_cursor_delete, exactly: none on the path;
// cmp(node, tree node) down to a node deeper than the path; cmp(successor,
// tree node) down to the successor after a global rebuild; both, in that
// order. The same for a cursor positioned by the _ctx form, with its context.
TEST(CursorDelete, ComparatorCallsAreTheDocumentedOnes)
{
    const logged_case cases[] = {
        {"on the path", build::random, 200, 77, false},
        {"on the path, successor below", build::rebuilt, 255, 127, false},
        {"without a path", build::ascending_chain, 60, 45, false},
        {"without a path, left turns", build::descending_chain, 60, 14, false},
        {"on the path, global rebuild", build::random, 200, 77, true},
        {"on the path, global rebuild, no successor", build::random, 200, 199, true},
        {"without a path, global rebuild", build::ascending_chain, 60, 45, true},
        {"without a path, left turns, global rebuild", build::descending_chain, 60, 14, true},
    };
    for (const logged_case &c : cases) {
        for (bool with_context : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (with_context ? ", _ctx cursor" : ", plain cursor"));
            tree t(c.n, c.how);
            // After the deletion, treeweight is n: one more than 10 * n rebuilds.
            t.root.deletions = c.rebuild ? std::uint32_t(10 * c.n) : 0;
            item probe{{nullptr, nullptr}, c.key};
            gbt_cursor cursor;
            int context_tag;
            {
                comparator_log seek_log;
                with_context ? gbt_cursor_seek_ctx(&cursor, &t.root, &probe.node, comparator_log::compare_ctx,
                                                   &context_tag)
                             : gbt_cursor_seek(&cursor, &t.root, &probe.node, comparator_log::compare);
            }
            // The keys above the node, by the tree's links.
            std::vector<std::int64_t> above;
            for (const gbt_node *n = t.root.root_node; key_of(n) != c.key;
                 n = c.key < key_of(n) ? n->left : n->right)
                above.push_back(key_of(n));
            const bool deep = above.size() >= GBT_CURSOR_PATH_CAPACITY;
            ASSERT_EQ(cursor.depth == 0, deep);

            comparator_log log;
            ASSERT_EQ(gbt_cursor_delete(&cursor), t.node(c.key));
            t.keys.erase(c.key);
            std::vector<call> expected;
            if (deep)
                for (std::int64_t k : above)
                    expected.emplace_back(c.key, k);
            const auto next = t.keys.upper_bound(c.key);
            const bool rebuilt = c.rebuild;
            ASSERT_EQ(t.root.deletions == 0, rebuilt);
            if (rebuilt && next != t.keys.end())
                for (std::int64_t k :
                     path_above(std::vector<std::int64_t>(t.keys.begin(), t.keys.end()), *next))
                    expected.emplace_back(*next, k);
            EXPECT_EQ(log.calls(), expected);
            EXPECT_EQ(log.contexts(),
                      std::vector<const void *>(with_context ? expected.size() : 0, &context_tag));
            EXPECT_EQ(key_or_none(gbt_cursor_node(&cursor)), next == t.keys.end() ? -1 : *next);
            if (rebuilt)
                EXPECT_TRUE(verify(t.root, {.check_perfect_shape = true}));
        }
    }
}

struct form_case {
    const char *name;
    build how;
    std::int64_t n;
    std::int64_t key; // the node deleted
    int back;         // steps back after the deletion,
    int forward;      // then forward
};

// A cursor keeps the form that positioned it (plain or _ctx) through a
// deletion at it, also when the deletion leaves it past the last node: the
// steps on a chain deeper than the path that find a parent from the top
// compare with the kept comparator, a _ctx one with its context. cmp of a
// _ctx cursor is set to a plain logging comparator, so that a cursor that
// lost its form shows it by calls without a context rather than by calling
// NULL.
TEST(CursorDelete, StepsAfterTheDeletionKeepTheCursorsForm)
{
    const form_case cases[] = {
        // Past the last node; back onto the chain's bottom, below the path.
        {"the deepest node, the last", build::ascending_chain, 60, 59, 3, 0},
        // Past the last node; back from the top down the path and below it,
        // then up again.
        {"the top node, the last", build::descending_chain, 60, 59, 45, 3},
        // On the successor, below the path.
        {"a node below the path", build::ascending_chain, 60, 45, 3, 0},
    };
    for (const form_case &c : cases) {
        for (bool with_context : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (with_context ? ", _ctx cursor" : ", plain cursor"));
            tree t(c.n, c.how);
            item probe{{nullptr, nullptr}, c.key};
            gbt_cursor cursor;
            int context_tag;
            {
                comparator_log seek_log;
                if (with_context) {
                    gbt_cursor_seek_ctx(&cursor, &t.root, &probe.node, comparator_log::compare_ctx,
                                        &context_tag);
                    cursor.cmp = comparator_log::compare;
                } else {
                    gbt_cursor_seek(&cursor, &t.root, &probe.node, comparator_log::compare);
                }
                ASSERT_EQ(gbt_cursor_delete(&cursor), t.node(c.key));
            }
            t.keys.erase(c.key);
            auto expected = t.keys.upper_bound(c.key);
            ASSERT_EQ(key_or_none(gbt_cursor_node(&cursor)), expected == t.keys.end() ? -1 : *expected);

            comparator_log log;
            for (int step = 0; step < c.back; ++step) {
                ASSERT_NE(expected, t.keys.begin());
                --expected;
                ASSERT_EQ(key_or_none(gbt_cursor_prev(&cursor)), *expected);
            }
            for (int step = 0; step < c.forward; ++step) {
                ++expected;
                ASSERT_NE(expected, t.keys.end());
                ASSERT_EQ(key_or_none(gbt_cursor_next(&cursor)), *expected);
            }
            EXPECT_FALSE(log.calls().empty()) << "the steps were meant to go below the path";
            EXPECT_EQ(log.contexts(),
                      std::vector<const void *>(with_context ? log.calls().size() : 0, &context_tag));
        }
    }
}

// The first and last nodes go without a comparator call, as gbt_delete of
// them would take them, down to an empty tree.
TEST(CursorDelete, DeleteFirstAndLastCallNoComparator)
{
    for (build how : {build::random, build::ascending_chain, build::descending_chain, build::zigzag}) {
        SCOPED_TRACE(name_of(how));
        tree t(300, how);
        comparator_log log;
        for (int i = 0; !t.keys.empty(); ++i) {
            const bool first = i % 3 != 0;
            const std::int64_t want = first ? *t.keys.begin() : *t.keys.rbegin();
            ASSERT_EQ(first ? gbt_delete_first(&t.root) : gbt_delete_last(&t.root), t.node(want));
            t.keys.erase(want);
        }
        EXPECT_TRUE(log.calls().empty());
        EXPECT_EQ(t.root.root_node, nullptr);
        EXPECT_EQ(t.root.treeweight, 1u);
    }
}

} // namespace
} // namespace vorbel_test
