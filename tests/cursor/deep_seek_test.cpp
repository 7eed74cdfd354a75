// Cursor seeks on trees deeper than the cursor's path (grown while
// rebalancing was suspended) whose paths turn both ways. A seek records the
// turns of at most the first GBT_CURSOR_PATH_CAPACITY - 1 edges of its
// descent and keeps those above the node it finds; the steps after it climb
// by those turns alone. On a straight chain every turn reads the same, so a
// turn dropped or misplaced goes unseen there: these spines zig-zag, and
// every seek is followed by walks to both ends.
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

namespace vorbel_test {
namespace {

// A spine of turns.size() + 1 nodes where turns[i] ('L' or 'R') is the side
// of node i + 1's child; with `leaves`, each spine node but the last also
// has a leaf on the other side.
std::string spine_text(const std::string &turns, bool leaves)
{
    std::string text = "o";
    for (auto turn = turns.rbegin(); turn != turns.rend(); ++turn) {
        const std::string other = leaves ? "o" : "-";
        text = *turn == 'L' ? "o(" + text + "," + other + ")" : "o(" + other + "," + text + ")";
    }
    return text;
}

std::string alternating_turns(std::size_t edges, char first)
{
    std::string turns;
    for (std::size_t i = 0; i < edges; ++i)
        turns += (i % 2 == 0) == (first == 'L') ? 'L' : 'R';
    return turns;
}

std::string random_turns(std::size_t edges, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::string turns;
    for (std::size_t i = 0; i < edges; ++i)
        turns += random() % 2 == 0 ? 'L' : 'R';
    return turns;
}

// Runs of `run` equal turns, alternating sides: a climb past a run must
// count all of it.
std::string run_turns(std::size_t edges, std::size_t run)
{
    std::string turns;
    for (std::size_t i = 0; i < edges; ++i)
        turns += (i / run) % 2 == 0 ? 'R' : 'L';
    return turns;
}

struct deep_case {
    std::string name;
    std::string turns;
    bool leaves;
};

// Spine lengths around the capacity (40 nodes on the path, 39 recorded
// turns) and well past it, so that found nodes lie above, at and below it
// while the descents run past it.
std::vector<deep_case> deep_cases()
{
    std::vector<deep_case> cases;
    for (std::size_t nodes : {39u, 40u, 41u, 42u, 100u})
        for (char first : {'L', 'R'})
            cases.push_back({"alternating " + std::to_string(nodes) + " from " + first,
                             alternating_turns(nodes - 1, first), false});
    cases.push_back({"alternating 60 with leaves", alternating_turns(59, 'R'), true});
    for (std::uint64_t seed : {1u, 2u, 3u, 4u})
        cases.push_back({"random 90, seed " + std::to_string(seed), random_turns(89, seed), false});
    cases.push_back({"random 70 with leaves, seed 5", random_turns(69, 5), true});
    for (std::size_t run : {2u, 3u, 7u})
        cases.push_back({"runs of " + std::to_string(run) + ", 80", run_turns(79, run), false});
    return cases;
}

// Keys met stepping from a copy of `cursor` until the end; one step more
// than the tree holds nodes ends a walk that would not stop.
std::vector<std::int64_t> walk(gbt_cursor cursor, bool forward, std::size_t nodes)
{
    std::vector<std::int64_t> keys;
    while (gbt_node *node = forward ? gbt_cursor_next(&cursor) : gbt_cursor_prev(&cursor)) {
        keys.push_back(key_of(node));
        if (keys.size() > nodes)
            break;
    }
    return keys;
}

// Depth of the linked `node` (the top has depth 1), by a descent on its key.
std::size_t depth_of(const gbt_root &root, const gbt_node *node)
{
    std::size_t depth = 1;
    for (const gbt_node *n = root.root_node; n != node; ++depth)
        n = key_of(node) < key_of(n) ? n->left : n->right;
    return depth;
}

// Seeks every probe from below the smallest to above the largest key, and
// walks from each result to both ends. A found node within the path's
// capacity keeps its path, however deep the descent went on below it (depth
// 40 included), so one step from it either way calls no comparator; a deeper
// one has none. Returns at the first wrong result.
void seek_every_probe(const gbt_root &root, const std::vector<std::int64_t> &keys)
{
    for (std::int64_t probe_key = keys.front() - 1; probe_key <= keys.back() + 1; ++probe_key) {
        SCOPED_TRACE("probe " + std::to_string(probe_key));
        const item probe{{nullptr, nullptr}, probe_key};
        gbt_cursor cursor;
        gbt_node *found = gbt_cursor_seek(&cursor, &root, &probe.node, compare_items);
        const auto lower = std::lower_bound(keys.begin(), keys.end(), probe_key);
        if (lower == keys.end()) {
            ASSERT_EQ(found, nullptr);
            ASSERT_EQ(walk(cursor, false, keys.size()),
                      std::vector<std::int64_t>(keys.rbegin(), keys.rend()));
            continue;
        }
        ASSERT_NE(found, nullptr);
        ASSERT_EQ(key_of(found), *lower);
        const std::size_t depth = depth_of(root, found);
        ASSERT_EQ(cursor.depth, depth <= GBT_CURSOR_PATH_CAPACITY ? depth : 0u) << "found at depth " << depth;
        if (depth <= GBT_CURSOR_PATH_CAPACITY) {
            comparator_log log;
            gbt_cursor next = cursor;
            gbt_cursor prev = cursor;
            next.cmp = prev.cmp = comparator_log::compare;
            gbt_cursor_next(&next);
            gbt_cursor_prev(&prev);
            ASSERT_TRUE(log.calls().empty()) << "a step from depth " << depth << " compared";
        }
        ASSERT_EQ(walk(cursor, true, keys.size()), std::vector<std::int64_t>(lower + 1, keys.end()));
        ASSERT_EQ(walk(cursor, false, keys.size()),
                  std::vector<std::int64_t>(std::make_reverse_iterator(lower), keys.rend()));
    }
}

TEST(CursorDeepSeek, EveryProbeOfZigZagSpinesThenWalksToBothEnds)
{
    for (const deep_case &c : deep_cases()) {
        SCOPED_TRACE(c.name + ": " + c.turns);
        // Keys 2, 4, ...: odd probes fall between them.
        shape_tree designed(spine_text(c.turns, c.leaves), {.stride = 2});
        gbt_root root;
        gbt_root_init(&root);
        gbt_suspend_rebalancing(&root);
        for (item *it : designed.preorder())
            ASSERT_EQ(gbt_insert(&root, &it->node, compare_items), &it->node);
        ASSERT_EQ(describe(root, 100000), describe(*designed.root(), 100000));
        ASSERT_EQ(tree_height(root.root_node), c.turns.size() + 1);
        seek_every_probe(root, designed.keys());
    }
}

} // namespace
} // namespace vorbel_test
