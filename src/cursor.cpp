// In-order cursors: the path from the top node to the current node, so that a
// step costs amortized O(1) child reads and no comparator call.
//
// Invariants of a cursor positioned on a node:
//  1. depth > 0: path[0] is the top node, path[depth - 1] == node, and each
//     path[k + 1] is a child of path[k]. turns is a stack of the depth - 1
//     edges, the newest in bit 0: bit i is set when path[depth - 1 - i] is
//     a right child. Higher bits are zero. Climbing reads no node: it counts
//     the run of equal turns at the bottom of the stack.
//  2. depth == 0: the node lies deeper than the path capacity; steps fall back
//     to the threaded successor / predecessor search with the stored cmp.
// Past either end, node is NULL and depth is 0. The path holds
// GBT_CURSOR_PATH_CAPACITY (max_balanced_depth, tree.h) nodes, so the stack
// needs one bit fewer.
#include <bit>
#include <limits>

#include "tree.h"

namespace vorbel {
namespace {

static_assert(GBT_CURSOR_PATH_CAPACITY - 1 <= std::numeric_limits<decltype(gbt_cursor::turns)>::digits,
              "turns holds one bit per edge of the path");

enum cursor_position : std::uint32_t { on_node = 0, before_first = 1, after_last = 2 };

void set_past_end(gbt_cursor *cursor, cursor_position position) noexcept
{
    cursor->node = nullptr;
    cursor->depth = 0;
    cursor->position = position;
}

gbt_node *set_node(gbt_cursor *cursor, gbt_node *node, std::uint32_t depth) noexcept
{
    cursor->node = node;
    cursor->depth = depth;
    cursor->position = on_node;
    return node;
}

// Appends `node` (reached from path[depth - 1] by a right turn when
// `right_turn`) and then every node on its leftward (or rightward) edge to the
// path; past the capacity only the end is kept.
template <class Access>
gbt_node *descend_to_end(Access mem, gbt_cursor *cursor, gbt_node *node, std::uint32_t depth,
                         bool right_turn, bool leftward) noexcept
{
    std::uint64_t turns = cursor->turns;
    std::uint64_t turn = right_turn ? 1 : 0;
    // Two loops rather than one with a capacity test per node: the single
    // loop, as compilers lay it out at -O2, halved the speed of walks that
    // miss the cache.
    while (depth < GBT_CURSOR_PATH_CAPACITY) {
        if (depth > 0)
            turns = turns << 1 | turn;
        cursor->path[depth++] = node;
        gbt_node *child = mem.read(leftward ? &node->left : &node->right);
        if (child == nullptr) {
            cursor->turns = turns;
            return set_node(cursor, node, depth);
        }
        node = child;
        turn = leftward ? 0 : 1;
    }
    cursor->turns = turns;
    while (gbt_node *child = mem.read(leftward ? &node->left : &node->right))
        node = child;
    return set_node(cursor, node, 0);
}

template <class Access>
gbt_node *position_at_end(Access mem, gbt_cursor *cursor, const gbt_root *root, gbt_compare_fn cmp,
                          bool first) noexcept
{
    cursor->root = root;
    cursor->cmp = cmp;
    gbt_node *top = mem.read(&root->root_node);
    if (top == nullptr) {
        set_past_end(cursor, after_last);
        return nullptr;
    }
    return descend_to_end(mem, cursor, top, 0, false, first);
}

// A step from past either end, or from a node deeper than the path: the
// rare cases, kept out of the step's hot path.
template <bool forward, class Access>
[[gnu::noinline, gnu::cold]] gbt_node *step_without_path(Access mem, gbt_cursor *cursor) noexcept
{
    if (cursor->position != on_node) {
        if (cursor->position == (forward ? after_last : before_first))
            return nullptr;
        return position_at_end(mem, cursor, cursor->root, cursor->cmp, forward);
    }
    gbt_node *node = cursor->node;
    gbt_node *neighbour = forward ? successor(mem, cursor->root, node, cursor->cmp)
                                  : predecessor(mem, cursor->root, node, cursor->cmp);
    if (neighbour == nullptr)
        set_past_end(cursor, forward ? after_last : before_first);
    else
        cursor->node = neighbour;
    return neighbour;
}

// One step in order (forward) or in reverse order.
template <bool forward, class Access>
gbt_node *step(Access mem, gbt_cursor *cursor) noexcept
{
    // Depth 0: past an end, or on a node deeper than the path.
    if (cursor->depth == 0) [[unlikely]]
        return step_without_path<forward>(mem, cursor);

    // Forward: the leftmost node of the right subtree, else the nearest
    // ancestor reached from its left. Backward mirrors this.
    gbt_node *node = cursor->node;
    if (gbt_node *child = mem.read(forward ? &node->right : &node->left))
        return descend_to_end(mem, cursor, child, cursor->depth, forward, forward);
    // Climb past the run of turns in the step's own direction (right turns
    // going forward); the edge above it leads to the neighbour.
    const std::uint64_t turns = cursor->turns;
    const std::uint32_t edges = cursor->depth - 1;
    const auto run = static_cast<std::uint32_t>(std::countr_one(forward ? turns : ~turns));
    if (run >= edges) [[unlikely]] {
        set_past_end(cursor, forward ? after_last : before_first);
        return nullptr;
    }
    cursor->turns = turns >> (run + 1);
    const std::uint32_t depth = edges - run;
    gbt_node *neighbour = cursor->path[depth - 1];
    // The next step in this direction goes down this side first.
    mem.prefetch(forward ? &neighbour->right : &neighbour->left);
    return set_node(cursor, neighbour, depth);
}

template <class Access>
gbt_node *seek(Access mem, gbt_cursor *cursor, const gbt_root *root, const gbt_node *key,
               gbt_compare_fn cmp) noexcept
{
    cursor->root = root;
    cursor->cmp = cmp;
    // The lookup's descent; the lower bound is the node equal to key if one
    // is passed, otherwise the last node at which the descent turned left.
    gbt_node *equal = nullptr;
    gbt_node *last_left_turn = nullptr;
    std::uint64_t equal_depth = 0;
    std::uint64_t last_left_turn_depth = 0;
    std::uint64_t depth = 0;
    std::uint64_t turns = 0;
    for (gbt_node *node = mem.read(&root->root_node); node != nullptr;) {
        if (depth < GBT_CURSOR_PATH_CAPACITY)
            cursor->path[depth] = node;
        ++depth;
        mem.prefetch_children(node);
        const std::int32_t order = cmp(key, node);
        if (depth < GBT_CURSOR_PATH_CAPACITY)
            turns = turns << 1 | (order >= 0 ? 1 : 0);
        if (order < 0) {
            last_left_turn = node;
            last_left_turn_depth = depth;
            node = mem.read(&node->left);
        } else {
            if (order == 0) {
                equal = node;
                equal_depth = depth;
            }
            node = mem.read(&node->right);
        }
    }
    gbt_node *found = equal != nullptr ? equal : last_left_turn;
    const std::uint64_t found_depth = equal != nullptr ? equal_depth : last_left_turn_depth;
    if (found == nullptr) {
        set_past_end(cursor, after_last);
        return nullptr;
    }
    if (found_depth > GBT_CURSOR_PATH_CAPACITY)
        return set_node(cursor, found, 0);
    // Drop the edges recorded below the found node.
    const std::uint64_t recorded = depth < GBT_CURSOR_PATH_CAPACITY ? depth : GBT_CURSOR_PATH_CAPACITY - 1;
    cursor->turns = turns >> (recorded - (found_depth - 1));
    return set_node(cursor, found, static_cast<std::uint32_t>(found_depth));
}

} // namespace
} // namespace vorbel

extern "C" {

VORBEL_API gbt_node *gbt_cursor_first(gbt_cursor *cursor, const gbt_root *root, gbt_compare_fn cmp)
{
    return vorbel::with_memory_access(
        [=](auto mem) { return vorbel::position_at_end(mem, cursor, root, cmp, true); });
}

VORBEL_API gbt_node *gbt_cursor_last(gbt_cursor *cursor, const gbt_root *root, gbt_compare_fn cmp)
{
    return vorbel::with_memory_access(
        [=](auto mem) { return vorbel::position_at_end(mem, cursor, root, cmp, false); });
}

VORBEL_API gbt_node *gbt_cursor_seek(gbt_cursor *cursor, const gbt_root *root, const gbt_node *key,
                                     gbt_compare_fn cmp)
{
    return vorbel::with_memory_access(
        [=](auto mem) { return vorbel::seek(mem, cursor, root, key, cmp); });
}

VORBEL_API gbt_node *gbt_cursor_next(gbt_cursor *cursor)
{
    return vorbel::with_memory_access([=](auto mem) { return vorbel::step<true>(mem, cursor); });
}

VORBEL_API gbt_node *gbt_cursor_prev(gbt_cursor *cursor)
{
    return vorbel::with_memory_access([=](auto mem) { return vorbel::step<false>(mem, cursor); });
}

VORBEL_API gbt_node *gbt_cursor_node(const gbt_cursor *cursor) { return cursor->node; }

} // extern "C"
