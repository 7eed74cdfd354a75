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
//     to the threaded successor / predecessor search with the stored
//     comparator.
//  3. position is the place (on a node, before the first, after the last),
//     plus context_flag when a _ctx call positioned the cursor. Only then are
//     cmp_ctx and context read, and only the _ctx calls write them: a cursor
//     of the 1.0 layout, which ends at path[], works with the plain calls.
//     A step keeps the flag.
// Past either end, node is NULL and depth is 0. The path holds
// GBT_CURSOR_PATH_CAPACITY (max_balanced_depth, core.h) nodes, so the stack
// needs one bit fewer.
//
// A deletion at the cursor (gbt_cursor_delete) makes gbt_delete's splice and
// leaves the cursor on the removed node's successor with a valid path: the
// successor either took the removed node's place (same path) or is an
// ancestor on the path (a shorter one).
#ifndef VORBEL_DETAIL_CURSOR_H
#define VORBEL_DETAIL_CURSOR_H

#include <algorithm>
#include <cstdint>
#include <limits>

#include "vorbel/detail/core.h"
#include "vorbel/detail/walks.h"

namespace vorbel::core {

static_assert(GBT_CURSOR_PATH_CAPACITY - 1 <= std::numeric_limits<decltype(gbt_cursor::turns)>::digits,
              "turns holds one bit per edge of the path");

enum cursor_place : std::uint32_t { on_node = 0, before_first = 1, after_last = 2 };

// Marks a cursor positioned by a _ctx call (invariant 3). Above every place,
// so that place and flag share the 1.0 field.
inline constexpr std::uint32_t context_flag = 0x100;
static_assert(context_flag > (on_node | before_first | after_last));

constexpr std::uint32_t flag_of(plain_order) noexcept { return 0; }
constexpr std::uint32_t flag_of(context_order) noexcept { return context_flag; }

// Keeps the tree and the order of a positioning call for later steps.
inline void keep(gbt_cursor *cursor, const gbt_root *root, plain_order order) noexcept
{
    cursor->root = root;
    cursor->cmp = order.cmp;
}

inline void keep(gbt_cursor *cursor, const gbt_root *root, context_order order) noexcept
{
    cursor->root = root;
    cursor->cmp = nullptr;
    cursor->cmp_ctx = order.cmp;
    cursor->context = order.context;
}

// `position` includes the cursor's flag.
inline void set_past_end(gbt_cursor *cursor, std::uint32_t position) noexcept
{
    cursor->node = nullptr;
    cursor->depth = 0;
    cursor->position = position;
}

inline gbt_node *set_node(gbt_cursor *cursor, gbt_node *node, std::uint32_t depth,
                          std::uint32_t flag) noexcept
{
    cursor->node = node;
    cursor->depth = depth;
    cursor->position = flag | on_node;
    return node;
}

// A move of a cursor already on a node: its position stays as it is.
inline gbt_node *move_to(gbt_cursor *cursor, gbt_node *node, std::uint32_t depth) noexcept
{
    cursor->node = node;
    cursor->depth = depth;
    return node;
}

// Appends `node` (reached from path[depth - 1] by a right turn when
// `right_turn`) and then every node on its leftward (or rightward) edge to the
// path; past the capacity only the end is kept. The cursor's position must
// already be on a node.
template <class Access>
gbt_node *descend_to_end(Access mem, gbt_cursor *cursor, gbt_node *node, std::uint32_t depth, bool right_turn,
                         bool leftward) noexcept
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
            return move_to(cursor, node, depth);
        }
        node = child;
        turn = leftward ? 0 : 1;
    }
    cursor->turns = turns;
    while (gbt_node *child = mem.read(leftward ? &node->left : &node->right))
        node = child;
    return move_to(cursor, node, 0);
}

// Places a cursor whose tree and order are kept at the first or last node.
template <class Access>
gbt_node *descend_from_top(Access mem, gbt_cursor *cursor, bool first, std::uint32_t flag) noexcept
{
    gbt_node *top = mem.read(&cursor->root->root_node);
    if (top == nullptr) {
        set_past_end(cursor, flag | after_last);
        return nullptr;
    }
    cursor->position = flag | on_node;
    return descend_to_end(mem, cursor, top, 0, false, first);
}

template <class Access, class Order>
gbt_node *position_at_end(Access mem, gbt_cursor *cursor, const gbt_root *root, Order order, bool first)
{
    keep(cursor, root, order.stored());
    return descend_from_top(mem, cursor, first, flag_of(order.stored()));
}

template <bool forward, class Access, class Order>
gbt_node *threaded_step(Access mem, gbt_cursor *cursor, Order order)
{
    gbt_node *node = cursor->node;
    gbt_node *neighbour =
        forward ? successor(mem, cursor->root, node, order) : predecessor(mem, cursor->root, node, order);
    if (neighbour == nullptr)
        set_past_end(cursor, flag_of(order.stored()) | (forward ? after_last : before_first));
    else
        cursor->node = neighbour;
    return neighbour;
}

// A step from past either end, or from a node deeper than the path: the
// rare cases, kept out of the step's hot path.
template <bool forward, class Access>
[[gnu::noinline, gnu::cold]] gbt_node *step_without_path(Access mem, gbt_cursor *cursor) noexcept
{
    const std::uint32_t flag = cursor->position & context_flag;
    const std::uint32_t place = cursor->position & ~context_flag;
    if (place != on_node) {
        if (place == (forward ? after_last : before_first))
            return nullptr;
        return descend_from_top(mem, cursor, forward, flag);
    }
    if (flag != 0)
        return threaded_step<forward>(mem, cursor, context_order{cursor->cmp_ctx, cursor->context});
    return threaded_step<forward>(mem, cursor, plain_order{cursor->cmp});
}

// One step in order (forward) or in reverse order.
template <bool forward, class Access>
gbt_node *step(Access mem, gbt_cursor *cursor) noexcept
{
    // Depth 0: past an end, or on a node deeper than the path.
    if (cursor->depth == 0) VORBEL_DETAIL_UNLIKELY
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
    const auto run = static_cast<std::uint32_t>(countr_one(forward ? turns : ~turns));
    if (run >= edges) VORBEL_DETAIL_UNLIKELY {
        set_past_end(cursor, (cursor->position & context_flag) | (forward ? after_last : before_first));
        return nullptr;
    }
    cursor->turns = turns >> (run + 1);
    const std::uint32_t depth = edges - run;
    gbt_node *neighbour = cursor->path[depth - 1];
    // The next step in this direction goes down this side first.
    mem.prefetch(forward ? &neighbour->right : &neighbour->left);
    return move_to(cursor, neighbour, depth);
}

// A descent that records the path into the cursor as it goes: one slot per
// level while there is one, and the turns of those levels.
struct recording_descent {
    std::uint64_t depth = 0;
    std::uint64_t turns = 0; // the newest recorded level's turn in bit 0

    void visit(gbt_cursor *cursor, gbt_node *node) noexcept
    {
        if (depth < GBT_CURSOR_PATH_CAPACITY)
            cursor->path[depth] = node;
        ++depth;
    }
    void turn(bool right) noexcept
    {
        if (depth < GBT_CURSOR_PATH_CAPACITY)
            turns = turns << 1 | (right ? 1 : 0);
    }

    // Places the cursor on `found`, met at `found_depth`, with its path.
    gbt_node *place(gbt_cursor *cursor, gbt_node *found, std::uint64_t found_depth,
                    std::uint32_t flag) const noexcept
    {
        if (found_depth > GBT_CURSOR_PATH_CAPACITY)
            return set_node(cursor, found, 0, flag);
        // Drop the edges recorded below the found node.
        const std::uint64_t recorded =
            depth < GBT_CURSOR_PATH_CAPACITY ? depth : GBT_CURSOR_PATH_CAPACITY - 1;
        cursor->turns = turns >> (recorded - (found_depth - 1));
        return set_node(cursor, found, static_cast<std::uint32_t>(found_depth), flag);
    }
};

template <class Access, class Order>
gbt_node *seek(Access mem, gbt_cursor *cursor, const gbt_root *root, const gbt_node *key, Order order)
{
    keep(cursor, root, order.stored());
    // The lookup's descent; the lower bound is the node equal to key if one
    // is passed, otherwise the last node at which the descent turned left.
    gbt_node *equal = nullptr;
    gbt_node *last_left_turn = nullptr;
    std::uint64_t equal_depth = 0;
    std::uint64_t last_left_turn_depth = 0;
    recording_descent descent;
    for (gbt_node *node = mem.read(&root->root_node); node != nullptr;) {
        descent.visit(cursor, node);
        mem.prefetch_children(node);
        const std::int32_t sign = order(key, node);
        descent.turn(sign >= 0);
        if (sign < 0) {
            last_left_turn = node;
            last_left_turn_depth = descent.depth;
            node = mem.read(&node->left);
        } else {
            if (sign == 0) {
                equal = node;
                equal_depth = descent.depth;
            }
            node = mem.read(&node->right);
        }
    }
    gbt_node *found = equal != nullptr ? equal : last_left_turn;
    const std::uint64_t found_depth = equal != nullptr ? equal_depth : last_left_turn_depth;
    if (found == nullptr) {
        set_past_end(cursor, flag_of(order.stored()) | after_last);
        return nullptr;
    }
    return descent.place(cursor, found, found_depth, flag_of(order.stored()));
}

// gbt_lookup's descent, the same calls (order(key, tree node) per level, no
// final one), recorded as a cursor on its candidate: the greatest node that
// does not order after key, which equals key if any node does. NULL, past
// the end, when every node orders after key. For the C++ front's find.
template <class Access, class Order>
gbt_node *seek_candidate(Access mem, gbt_cursor *cursor, const gbt_root *root, const gbt_node *key,
                         Order order)
{
    keep(cursor, root, order.stored());
    gbt_node *candidate = nullptr;
    std::uint64_t candidate_depth = 0;
    recording_descent descent;
    for (gbt_node *node = mem.read(&root->root_node); node != nullptr;) {
        descent.visit(cursor, node);
        mem.prefetch_children(node);
        // Written as a select (GCC still compiles it to a jump; a select
        // forced with an asm barrier ran within 3%: the descent waits on
        // its loads, not on mispredicted turns).
        const bool right = order(key, node) >= 0;
        descent.turn(right);
        candidate = right ? node : candidate;
        candidate_depth = right ? descent.depth : candidate_depth;
        node = mem.read(right ? &node->right : &node->left);
    }
    if (candidate == nullptr) {
        set_past_end(cursor, flag_of(order.stored()) | after_last);
        return nullptr;
    }
    return descent.place(cursor, candidate, candidate_depth, flag_of(order.stored()));
}

// ---- Deletion at the cursor ---------------------------------------------------

// A linked node's place found by descending from the top.
struct located {
    gbt_node **link = nullptr; // the node's link; NULL when the descent missed it
    std::uint64_t depth = 0;
    std::uint64_t turns = 0;           // the recorded edges above the node, newest in bit 0
    gbt_node *next_ancestor = nullptr; // nearest ancestor holding it in its left subtree
    std::uint64_t next_ancestor_depth = 0;

    // Edges recorded in turns: one per node above, within the path.
    std::uint64_t recorded() const
    {
        return std::min<std::uint64_t>(depth - 1, GBT_CURSOR_PATH_CAPACITY - 1);
    }
};

// Descends to `target` with order(target, tree node) until it meets target
// itself (no call there), recording the path into the cursor as seek does.
template <class Access, class Order>
located locate(Access mem, gbt_cursor *cursor, gbt_root *root, const gbt_node *target, Order order)
{
    located at;
    gbt_node **link = &root->root_node;
    std::uint64_t depth = 0;
    for (gbt_node *node; (node = mem.read(link)) != nullptr;) {
        if (depth < GBT_CURSOR_PATH_CAPACITY)
            cursor->path[depth] = node;
        ++depth;
        if (node == target) {
            at.link = link;
            at.depth = depth;
            return at;
        }
        mem.prefetch_children(node);
        const bool right = order(target, node) >= 0;
        if (depth < GBT_CURSOR_PATH_CAPACITY)
            at.turns = at.turns << 1 | (right ? 1 : 0);
        if (right) {
            link = &node->right;
        } else {
            at.next_ancestor = node;
            at.next_ancestor_depth = depth;
            link = &node->left;
        }
    }
    return at;
}

// Places the cursor on `node` at `depth` of a recorded path whose `recorded`
// newest turns are in `turns`; without a path when it lies deeper.
inline gbt_node *set_on_path(gbt_cursor *cursor, gbt_node *node, std::uint64_t depth, std::uint64_t turns,
                             std::uint64_t recorded, std::uint32_t flag) noexcept
{
    if (depth > GBT_CURSOR_PATH_CAPACITY)
        return set_node(cursor, node, 0, flag);
    cursor->turns = turns >> (recorded - (depth - 1));
    return set_node(cursor, node, static_cast<std::uint32_t>(depth), flag);
}

// The cursor is on a node.
template <class Access, class Order>
gbt_node *delete_at(Access mem, gbt_cursor *cursor, Order order)
{
    gbt_node *found = cursor->node;
    // The cursor was positioned on a tree the caller may write.
    auto *root = const_cast<gbt_root *>(cursor->root);
    const std::uint32_t flag = flag_of(order.stored());

    // F's link, depth and the turns above it; the successor ancestor, if F
    // has no right child.
    gbt_node **found_link;
    std::uint64_t depth = cursor->depth;
    std::uint64_t turns = cursor->turns;
    std::uint64_t recorded;
    gbt_node *next = nullptr;
    std::uint64_t next_depth = 0;
    if (depth != 0) {
        // The parent's child on the side of the newest turn.
        gbt_node *parent = depth > 1 ? cursor->path[depth - 2] : nullptr;
        found_link = parent == nullptr ? &root->root_node : (turns & 1) != 0 ? &parent->right : &parent->left;
        recorded = depth - 1;
        // The nearest ancestor reached from its left: past the run of right turns.
        const auto run = static_cast<std::uint64_t>(countr_one(turns));
        if (run < recorded) {
            next_depth = recorded - run;
            next = cursor->path[next_depth - 1];
        }
    } else {
        // Deeper than the path: find F's link by a descent.
        const located at = locate(mem, cursor, root, found, order);
        if (at.link == nullptr)
            return nullptr; // not in this tree
        found_link = at.link;
        depth = at.depth;
        turns = at.turns;
        recorded = at.recorded();
        next = at.next_ancestor;
        next_depth = at.next_ancestor_depth;
    }

    // L, the leftmost node of F's right subtree, is the successor and takes
    // F's place (same depth, same turns); without one, F's left subtree does.
    gbt_node **last_link = found_link;
    if (gbt_node *last = mem.read(&found->right)) {
        last_link = &found->right;
        while (gbt_node *left = mem.read(&last->left)) {
            last_link = &last->left;
            last = left;
        }
        next = last;
        next_depth = depth;
        if (depth <= GBT_CURSOR_PATH_CAPACITY)
            cursor->path[depth - 1] = last;
    }

    unlink_node(mem, root, found_link, last_link, found);
    if (rebuild_after_deletion(mem, root) && next != nullptr) {
        // Every path changed: find the successor again.
        const located at = locate(mem, cursor, root, next, order);
        if (at.link == nullptr)
            set_node(cursor, next, 0, flag);
        else
            set_on_path(cursor, next, at.depth, at.turns, at.recorded(), flag);
        return found;
    }
    if (next == nullptr)
        set_past_end(cursor, flag | after_last);
    else
        set_on_path(cursor, next, next_depth, turns, recorded, flag);
    return found;
}

// gbt_cursor_delete on a cursor on a node: with the order the cursor keeps.
template <class Access>
gbt_node *delete_at_kept_order(Access mem, gbt_cursor *cursor) noexcept
{
    if ((cursor->position & context_flag) != 0)
        return delete_at(mem, cursor, context_order{cursor->cmp_ctx, cursor->context});
    return delete_at(mem, cursor, plain_order{cursor->cmp});
}

// ---- Insertion next to a position ---------------------------------------------
//
// A correct hint names where the new node's empty link is, so the insertion
// needs no descent: the node lands at the one empty link between its two
// neighbours in order, where insert's descent would put it, and the rebuild
// climbs the same path. Each returns node once linked, the node equal to it
// when it is present (node filled, nothing linked), or NULL when the hint is
// wrong, with nothing written and node untouched: the caller then inserts
// by descent. The comparisons come before the first write.

// Links node after the largest node: one order(largest, node), none on an
// empty tree.
template <class Access, class Order>
gbt_node *insert_after_last(Access mem, gbt_root *root, gbt_node *node, Order order)
{
    recorded_path path;
    gbt_node **link = &root->root_node;
    gbt_node *last = nullptr;
    std::uint64_t depth = 1;
    for (gbt_node *n; (n = mem.read(link)) != nullptr; ++depth) {
        path.record(depth, link);
        last = n;
        link = &n->right;
    }
    path.record(depth, link);
    if (last != nullptr) {
        const std::int32_t sign = order(last, node);
        if (sign > 0)
            return nullptr;
        mem.fill(node);
        if (sign == 0)
            return last;
    } else {
        mem.fill(node);
    }
    std::uint32_t weight;
    if (link_counted(mem, root, node, link, depth, weight))
        rebuild_on_path(mem, root, path.links, depth, static_cast<std::int32_t>(weight));
    return node;
}

// Links node just before the cursor's node H, which the cursor holds with
// its path (depth > 0): order(node, H), then order(P, node) with P, H's
// predecessor, if there is one. Node goes to H's empty left link, or else
// to the empty right link of P, the rightmost node of H's left subtree.
template <class Access, class Order>
gbt_node *insert_before(Access mem, gbt_root *root, const gbt_cursor *cursor, gbt_node *node, Order order)
{
    gbt_node *const hint = cursor->node;
    const std::uint32_t hint_depth = cursor->depth;
    const std::int32_t after = order(node, hint);
    if (after > 0)
        return nullptr;
    if (after == 0) {
        mem.fill(node);
        return hint;
    }

    // path[k] for the nodes above H: the side each path node hangs on is
    // its turn bit (cursor.h, invariant 1).
    recorded_path path;
    gbt_node **link = &root->root_node;
    for (std::uint32_t k = 1; k < hint_depth; ++k) {
        path.record(k, link);
        gbt_node *above = cursor->path[k - 1];
        link = (cursor->turns >> (hint_depth - 1 - k) & 1) != 0 ? &above->right : &above->left;
    }
    path.record(hint_depth, link);

    std::uint64_t depth = hint_depth + 1;
    gbt_node *previous = nullptr;
    link = &hint->left;
    if (gbt_node *n = mem.read(link)) {
        for (; n != nullptr; n = mem.read(link), ++depth) {
            path.record(depth, link);
            previous = n;
            link = &n->right;
        }
    } else {
        // The nearest ancestor reached from its right, past the run of left
        // turns at the bottom of the stack.
        const std::uint32_t edges = hint_depth - 1;
        const auto run = static_cast<std::uint32_t>(countr_zero(~std::uint64_t{0} << edges | cursor->turns));
        if (run < edges)
            previous = cursor->path[edges - run - 1];
    }
    path.record(depth, link);
    if (previous != nullptr) {
        const std::int32_t before = order(previous, node);
        if (before > 0)
            return nullptr;
        mem.fill(node);
        if (before == 0)
            return previous;
    } else {
        mem.fill(node);
    }
    std::uint32_t weight;
    if (link_counted(mem, root, node, link, depth, weight))
        rebuild_on_path(mem, root, path.links, depth, static_cast<std::int32_t>(weight));
    return node;
}

} // namespace vorbel::core

#endif
