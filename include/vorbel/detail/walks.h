// General balanced tree over caller-owned two-pointer nodes.
//
// Invariants, kept by every writing operation:
//  1. In-order traversal visits nodes in strictly increasing comparator order;
//     no two nodes compare equal.
//  2. treeweight == number of linked nodes + 1 (the weight of the tree).
//  3. deletions counts successful deletions since the last global rebuild.
//  4. While rebalancing is active, a node inserted at depth d stays there only
//     if treeweight >= min_weight_for_depth[d], roughly d <= 1.35 log2(weight);
//     otherwise the lowest ancestor whose subtree is too light for its height
//     is rebuilt perfectly balanced.
//  5. A global rebuild follows once deletions > 10 * treeweight (weight >= 4).
//
// Terms: a link is the address of a child-pointer field (a node's left or
// right, or the root record's root_node, which is the root record's own
// address). The weight of a subtree is its node count + 1. The top node has
// depth 1.
//
// This file holds the walks: descents for insertion, lookup, deletion and the
// neighbour searches, the threaded steps, deletion at either end, and the
// global rebuild of invariant 5 (the partial rebuild of invariant 4 is
// rebuild.h's). Every field access goes through the access of the call and
// every comparison through its order (core.h states what each provides),
// which each routine takes as arguments. No routine allocates or recurses.
#ifndef VORBEL_DETAIL_WALKS_H
#define VORBEL_DETAIL_WALKS_H

#include "vorbel/detail/core.h"
#include "vorbel/detail/rebuild.h"

namespace vorbel::core {

template <class Access>
gbt_node *leftmost(Access mem, gbt_node *node) noexcept
{
    while (gbt_node *left = mem.read(&node->left))
        node = left;
    return node;
}

template <class Access>
gbt_node *rightmost(Access mem, gbt_node *node) noexcept
{
    while (gbt_node *right = mem.read(&node->right))
        node = right;
    return node;
}

// Removes F, the node at *found_link, counting the deletion (deletions + 1,
// treeweight - 1) before it relinks: F's in-order successor L, the node at
// *last_link, takes F's place; when last_link == found_link (F has no right
// child) F's left subtree does. last_link is the link to the leftmost node of
// F's right subtree otherwise. Every deletion splices so, whatever found F.
template <class Access>
void unlink_node(Access mem, gbt_root *root, gbt_node **found_link, gbt_node **last_link,
                 gbt_node *found) noexcept
{
    mem.write(&root->deletions, mem.read(&root->deletions) + 1u);
    mem.write(&root->treeweight, mem.read(&root->treeweight) - 1u);
    /*
     * φ is F's link (found_link), λ is L's (last_link).
     *
     * λ == φ: F has no right child; its left subtree a takes its place.
     * Writes φ.
     *
     *         φ                φ
     *         |                |
     *         F      ---->     a
     *        /
     *       a
     *
     * Otherwise L, the leftmost node of F's right subtree b (no left child),
     * is cut out and takes F's place; r is L's right subtree, P its parent.
     *
     *         φ                        φ
     *         |                        |
     *         F                        L
     *        / \                      / \
     *       a   b                    a   b
     *          /                        /
     *        ...        ---->         ...
     *        /                        /
     *       P                        P
     *      /                        /
     *     L   (λ = P.left)         r
     *      \
     *       r
     *
     * Writes λ (r), L.right (F.right), L.left (F.left), φ (L) in that order.
     * F's children are read only after the first write: when L is F's right
     * child, λ is F.right itself, so L.right receives r rather than L.
     *
     *         φ                φ
     *         |                |
     *         F                L
     *        / \     ---->    / \
     *       a   L            a   r
     *            \
     *             r
     */
    gbt_node *last = mem.read(last_link);
    if (last_link == found_link) {
        mem.write(found_link, mem.read(&found->left));
    } else {
        mem.write(last_link, mem.read(&last->right));
        mem.write(&last->right, mem.read(&mem.read(found_link)->right));
        mem.write(&last->left, mem.read(&mem.read(found_link)->left));
        mem.write(found_link, last);
    }
}

// The global rebuild of invariant 5, run after every deletion: unless
// suspended, when deletions > 10 * treeweight (weight >= 4), rebuilds the
// whole tree and clears deletions. Returns whether it rebuilt.
template <class Access>
bool rebuild_after_deletion(Access mem, gbt_root *root) noexcept
{
    if (mem.read(&root->suspended) != 0)
        return false;
    const auto deletions = static_cast<std::int32_t>(mem.read(&root->deletions));
    const auto weight = static_cast<std::int32_t>(mem.read(&root->treeweight));
    if (weight < 4 || deletions <= 10 * std::int64_t{weight})
        return false;
    perfect_balance(mem, &root->root_node, weight);
    mem.write(&root->deletions, 0);
    return true;
}

// Smallest node of the subtree under `top` that orders strictly after key,
// as a loop that keeps the last node at which the search turned left.
template <class Access, class Order>
gbt_node *next_in_subtree(Access mem, gbt_node *top, const gbt_node *key, Order order)
{
    gbt_node *last_left_turn = nullptr;
    while (top != nullptr) {
        mem.prefetch_children(top);
        const std::int32_t sign = order(top, key);
        if (sign < 0) {
            top = mem.read(&top->right);
        } else if (sign == 0) {
            gbt_node *right = mem.read(&top->right);
            return right != nullptr ? leftmost(mem, right) : last_left_turn;
        } else {
            last_left_turn = top;
            top = mem.read(&top->left);
        }
    }
    return last_left_turn;
}

// Mirror of next_in_subtree.
template <class Access, class Order>
gbt_node *prev_in_subtree(Access mem, gbt_node *top, const gbt_node *key, Order order)
{
    gbt_node *last_right_turn = nullptr;
    while (top != nullptr) {
        mem.prefetch_children(top);
        const std::int32_t sign = order(top, key);
        if (sign > 0) {
            top = mem.read(&top->left);
        } else if (sign == 0) {
            gbt_node *left = mem.read(&top->left);
            return left != nullptr ? rightmost(mem, left) : last_right_turn;
        } else {
            last_right_turn = top;
            top = mem.read(&top->right);
        }
    }
    return last_right_turn;
}

// The first node that does not order before key: the node equal to key,
// where the descent stops, else the last node at which it turned left.
template <class Access, class Order>
gbt_node *next_or_equal(Access mem, gbt_node *top, const gbt_node *key, Order order)
{
    gbt_node *last_left_turn = nullptr;
    while (top != nullptr) {
        mem.prefetch_children(top);
        const std::int32_t sign = order(top, key);
        if (sign < 0) {
            top = mem.read(&top->right);
        } else if (sign == 0) {
            return top;
        } else {
            last_left_turn = top;
            top = mem.read(&top->left);
        }
    }
    return last_left_turn;
}

// Mirror of next_or_equal.
template <class Access, class Order>
gbt_node *prev_or_equal(Access mem, gbt_node *top, const gbt_node *key, Order order)
{
    gbt_node *last_right_turn = nullptr;
    while (top != nullptr) {
        mem.prefetch_children(top);
        const std::int32_t sign = order(top, key);
        if (sign > 0) {
            top = mem.read(&top->left);
        } else if (sign == 0) {
            return top;
        } else {
            last_right_turn = top;
            top = mem.read(&top->right);
        }
    }
    return last_right_turn;
}

// Where an insertion's descent ends: the empty link, its depth, and the
// greatest node that does not order after the new one.
struct insertion_point {
    gbt_node **link;
    gbt_node *candidate;
    std::uint64_t depth;
};

// An insertion that keeps no path (the C calls: a rebuild descends again).
struct no_path {
    void record(std::uint64_t, gbt_node **) noexcept {}
};

// The path of links as the inline route keeps it: 64 slots, a power of two
// at least path_capacity, so that the descent stores every level at
// (depth - 1) & path_mask without a test. Past 64 levels it overwrites
// slots, but a node that deep rebuilds the whole tree and reads no path.
inline constexpr std::uint64_t recorded_path_slots = 64;
inline constexpr std::uint64_t path_mask = recorded_path_slots - 1;
static_assert((recorded_path_slots & path_mask) == 0 && recorded_path_slots >= path_capacity);

struct recorded_path {
    // links[k]: the link through which the node at depth k + 1 is reached.
    gbt_node **links[recorded_path_slots];
    void record(std::uint64_t depth, gbt_node **link) noexcept { links[(depth - 1) & path_mask] = link; }
};

// Two-way descent to an empty link, one order(node, tree node) per level,
// recording each level's link into `path`.
template <class Access, class Order, class Path>
insertion_point insertion_descent(Access mem, gbt_root *root, const gbt_node *node, Order order, Path &path)
{
    gbt_node **link = &root->root_node;
    gbt_node *candidate = nullptr;
    std::uint64_t depth = 1;
    for (gbt_node *n; (n = mem.read(link)) != nullptr; ++depth) {
        path.record(depth, link);
        mem.prefetch_children(n);
        if (order(node, n) < 0) {
            link = &n->left;
        } else {
            candidate = n;
            link = &n->right;
        }
    }
    path.record(depth, link);
    return {link, candidate, depth};
}

// Links `node`, already filled, at the empty `link` at `depth` and counts
// it; true when invariant 4 asks for a rebuild, with the new weight in
// `weight`.
template <class Access>
bool link_counted(Access mem, gbt_root *root, gbt_node *node, gbt_node **link, std::uint64_t depth,
                  std::uint32_t &weight) noexcept
{
    mem.write(link, node);
    weight = mem.read(&root->treeweight) + 1u;
    mem.write(&root->treeweight, weight);
    if (mem.read(&root->suspended) != 0)
        return false;
    if (depth < depth_table_size && min_weight_for_depth[depth] <= static_cast<std::int32_t>(weight))
        return false;
    return true;
}

// gbt_insert: fills node, descends, and on a rebuild descends again to
// record the path (rebuild_scapegoat).
template <class Access, class Order>
gbt_node *insert(Access mem, gbt_root *root, gbt_node *node, Order order)
{
    mem.fill(node);
    no_path unrecorded;
    const insertion_point at = insertion_descent(mem, root, node, order, unrecorded);
    if (at.candidate != nullptr && order(at.candidate, node) == 0)
        return at.candidate;
    std::uint32_t weight;
    if (link_counted(mem, root, node, at.link, at.depth, weight))
        rebuild_scapegoat(mem, root, node, order, at.depth, static_cast<std::int32_t>(weight));
    return node;
}

// insert's tree, node for node, with the path recorded in the one descent:
// a rebuild repeats no comparison, so the comparator is called once per node
// above the new one, then once more for the equality test. All comparisons
// come before the first write (node's own fill included): an Order that
// throws leaves the tree and node as they were.
template <class Access, class Order>
gbt_node *insert_recording_path(Access mem, gbt_root *root, gbt_node *node, Order order)
{
    recorded_path path;
    const insertion_point at = insertion_descent(mem, root, node, order, path);
    const bool duplicate = at.candidate != nullptr && order(at.candidate, node) == 0;
    mem.fill(node);
    if (duplicate)
        return at.candidate;
    std::uint32_t weight;
    if (link_counted(mem, root, node, at.link, at.depth, weight))
        rebuild_on_path(mem, root, path.links, at.depth, static_cast<std::int32_t>(weight));
    return node;
}

template <class Access, class Order>
gbt_node *lookup(Access mem, const gbt_root *root, const gbt_node *key, Order order)
{
    gbt_node *current = mem.read(&root->root_node);
    gbt_node *candidate = nullptr;
    while (current != nullptr) {
        mem.prefetch_children(current);
        if (order(key, current) < 0) {
            current = mem.read(&current->left);
        } else {
            candidate = current;
            current = mem.read(&current->right);
        }
    }
    if (candidate == nullptr)
        return nullptr;
    return order(key, candidate) == 0 ? candidate : nullptr;
}

template <class Access, class Order>
gbt_node *erase(Access mem, gbt_root *root, const gbt_node *key, Order order)
{
    // One descent finds F (the greatest node not after key, by its link) and
    // ends at L, F's in-order successor when the descent went right from F.
    gbt_node **link = &root->root_node;
    gbt_node **found_link = nullptr;
    gbt_node **last_link = nullptr;
    for (gbt_node *n; (n = mem.read(link)) != nullptr;) {
        mem.prefetch_children(n);
        last_link = link;
        if (order(key, n) < 0) {
            link = &n->left;
        } else {
            found_link = link;
            link = &n->right;
        }
    }

    gbt_node *removed = nullptr;
    if (found_link != nullptr) {
        gbt_node *found = mem.read(found_link);
        if (order(found, key) == 0) {
            removed = found;
            unlink_node(mem, root, found_link, last_link, found);
        }
    }
    rebuild_after_deletion(mem, root);
    return removed;
}

// The link to the leftmost node of the subtree whose top `node` is at *link.
template <class Access>
gbt_node **leftmost_link(Access mem, gbt_node **link, gbt_node *node) noexcept
{
    while (gbt_node *left = mem.read(&node->left)) {
        link = &node->left;
        node = left;
    }
    return link;
}

// gbt_delete of the smallest (first) or largest node, found by its link
// without a comparison.
template <class Access>
gbt_node *erase_end(Access mem, gbt_root *root, bool first) noexcept
{
    gbt_node **found_link = &root->root_node;
    gbt_node *found = mem.read(found_link);
    if (found == nullptr)
        return nullptr;
    for (gbt_node *child; (child = mem.read(first ? &found->left : &found->right)) != nullptr;) {
        found_link = first ? &found->left : &found->right;
        found = child;
    }
    // L, as gbt_delete's descent would end: the last node has no right child,
    // so its left subtree takes its place.
    gbt_node **last_link = found_link;
    if (first) {
        if (gbt_node *right = mem.read(&found->right))
            last_link = leftmost_link(mem, &found->right, right);
    }
    unlink_node(mem, root, found_link, last_link, found);
    rebuild_after_deletion(mem, root);
    return found;
}

// In-order successor / predecessor of `node`, which is linked in the tree:
// the leftmost node of its right subtree (rightmost of its left), else the
// nearest ancestor reached from its left (right), found by a descent from the
// top with order(node, tree node). NULL at the end.
template <class Access, class Order>
gbt_node *successor(Access mem, const gbt_root *root, const gbt_node *node, Order order)
{
    if (gbt_node *right = mem.read(&node->right))
        return leftmost(mem, right);
    // The successor is the nearest ancestor holding node in its left subtree.
    gbt_node *candidate = nullptr;
    gbt_node *current = mem.read(&root->root_node);
    while (current != nullptr) {
        mem.prefetch_children(current);
        const std::int32_t sign = order(node, current);
        if (sign < 0) {
            candidate = current;
            current = mem.read(&current->left);
        } else if (sign == 0) {
            break;
        } else {
            current = mem.read(&current->right);
        }
    }
    return candidate;
}

template <class Access, class Order>
gbt_node *predecessor(Access mem, const gbt_root *root, const gbt_node *node, Order order)
{
    if (gbt_node *left = mem.read(&node->left))
        return rightmost(mem, left);
    gbt_node *candidate = nullptr;
    gbt_node *current = mem.read(&root->root_node);
    while (current != nullptr) {
        mem.prefetch_children(current);
        const std::int32_t sign = order(node, current);
        if (sign < 0) {
            current = mem.read(&current->left);
        } else if (sign == 0) {
            break;
        } else {
            candidate = current;
            current = mem.read(&current->right);
        }
    }
    return candidate;
}

} // namespace vorbel::core

#endif
