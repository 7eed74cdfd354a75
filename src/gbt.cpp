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
// This file holds the walks (descents for insertion, lookup, deletion and the
// neighbour searches, the threaded steps, deletion at either end) and the C
// entry points; the rebuilds of invariants 4 and 5 are rebuild.cpp's. Every
// field access goes through the access of the call and every comparison
// through its order (tree.h states what each provides), which each routine
// takes as arguments. Each entry point that compares has a plain and a _ctx
// form, two instantiations of one routine. No routine allocates or recurses.
#include "tree.h"

namespace vorbel {
namespace {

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

// Smallest node of the subtree under `top` that orders strictly after key,
// as a loop that keeps the last node at which the search turned left.
template <class Access, class Order>
gbt_node *next_in_subtree(Access mem, gbt_node *top, const gbt_node *key, Order order) noexcept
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
gbt_node *prev_in_subtree(Access mem, gbt_node *top, const gbt_node *key, Order order) noexcept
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
gbt_node *next_or_equal(Access mem, gbt_node *top, const gbt_node *key, Order order) noexcept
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
gbt_node *prev_or_equal(Access mem, gbt_node *top, const gbt_node *key, Order order) noexcept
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

template <class Access, class Order>
gbt_node *insert(Access mem, gbt_root *root, gbt_node *node, Order order) noexcept
{
    mem.fill(node);

    // Two-way descent to an empty link; the candidate is the greatest node
    // that does not order after `node`.
    gbt_node **link = &root->root_node;
    gbt_node *candidate = nullptr;
    std::uint64_t depth = 1;
    for (gbt_node *n; (n = mem.read(link)) != nullptr; ++depth) {
        mem.prefetch_children(n);
        if (order(node, n) < 0) {
            link = &n->left;
        } else {
            candidate = n;
            link = &n->right;
        }
    }
    if (candidate != nullptr && order(candidate, node) == 0)
        return candidate;

    mem.write(link, node);
    const std::uint32_t weight = mem.read(&root->treeweight) + 1u;
    mem.write(&root->treeweight, weight);
    if (mem.read(&root->suspended) != 0)
        return node;
    if (depth < depth_table_size && min_weight_for_depth[depth] <= static_cast<std::int32_t>(weight))
        return node;
    rebuild_scapegoat(mem, root, node, order, depth, static_cast<std::int32_t>(weight));
    return node;
}

template <class Access, class Order>
gbt_node *lookup(Access mem, const gbt_root *root, const gbt_node *key, Order order) noexcept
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
gbt_node *erase(Access mem, gbt_root *root, const gbt_node *key, Order order) noexcept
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

} // namespace

template <class Access, class Order>
gbt_node *successor(Access mem, const gbt_root *root, const gbt_node *node, Order order) noexcept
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
gbt_node *predecessor(Access mem, const gbt_root *root, const gbt_node *node, Order order) noexcept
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

// The threaded steps and the deletion's parts, shared with cursor.cpp.
template gbt_node *successor(memory_access, const gbt_root *, const gbt_node *, plain_order) noexcept;
template gbt_node *successor(direct_access, const gbt_root *, const gbt_node *, plain_order) noexcept;
template gbt_node *successor(memory_access, const gbt_root *, const gbt_node *, context_order) noexcept;
template gbt_node *successor(direct_access, const gbt_root *, const gbt_node *, context_order) noexcept;
template gbt_node *predecessor(memory_access, const gbt_root *, const gbt_node *, plain_order) noexcept;
template gbt_node *predecessor(direct_access, const gbt_root *, const gbt_node *, plain_order) noexcept;
template gbt_node *predecessor(memory_access, const gbt_root *, const gbt_node *, context_order) noexcept;
template gbt_node *predecessor(direct_access, const gbt_root *, const gbt_node *, context_order) noexcept;
template void unlink_node(memory_access, gbt_root *, gbt_node **, gbt_node **, gbt_node *) noexcept;
template void unlink_node(direct_access, gbt_root *, gbt_node **, gbt_node **, gbt_node *) noexcept;
template bool rebuild_after_deletion(memory_access, gbt_root *) noexcept;
template bool rebuild_after_deletion(direct_access, gbt_root *) noexcept;

} // namespace vorbel

using vorbel::context_order;
using vorbel::plain_order;
using vorbel::with_memory_access;

extern "C" {

VORBEL_API void gbt_root_init(gbt_root *root)
{
    with_memory_access([=](auto mem) {
        mem.write(&root->root_node, nullptr);
        mem.write(&root->treeweight, 1);
        mem.write(&root->deletions, 0);
        mem.write(&root->suspended, 0);
    });
}

VORBEL_API void gbt_node_init(gbt_node *node)
{
    with_memory_access([=](auto mem) { mem.fill(node); });
}

VORBEL_API void gbt_lookup_node_init(gbt_lookup_node *key)
{
    with_memory_access([=](auto mem) { mem.fill(key); });
}

VORBEL_API uint32_t gbt_sizeof_root(void) { return sizeof(gbt_root); }

VORBEL_API uint32_t gbt_size(const gbt_root *root)
{
    return with_memory_access([=](auto mem) { return mem.read(&root->treeweight) - 1u; });
}

VORBEL_API uint32_t gbt_get_treeweight(const gbt_root *root)
{
    return with_memory_access([=](auto mem) { return mem.read(&root->treeweight); });
}

VORBEL_API gbt_node *gbt_get_root_node(const gbt_root *root)
{
    return with_memory_access([=](auto mem) { return mem.read(&root->root_node); });
}

VORBEL_API void gbt_suspend_rebalancing(gbt_root *root)
{
    with_memory_access([=](auto mem) { mem.write(&root->suspended, 1); });
}

VORBEL_API void gbt_resume_rebalancing(gbt_root *root)
{
    with_memory_access([=](auto mem) { mem.write(&root->suspended, 0); });
}

VORBEL_API void gbt_perfect_balance_root(gbt_root *root, int64_t weight)
{
    with_memory_access([=](auto mem) { vorbel::perfect_balance(mem, &root->root_node, weight); });
}

VORBEL_API gbt_node *gbt_insert(gbt_root *root, gbt_node *node, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) { return vorbel::insert(mem, root, node, plain_order{cmp}); });
}

VORBEL_API gbt_node *gbt_insert_ctx(gbt_root *root, gbt_node *node, gbt_compare_ctx_fn cmp, void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::insert(mem, root, node, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_lookup(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) { return vorbel::lookup(mem, root, key, plain_order{cmp}); });
}

VORBEL_API gbt_node *gbt_lookup_ctx(const gbt_root *root, const gbt_node *key, gbt_compare_ctx_fn cmp,
                                    void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::lookup(mem, root, key, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_delete(gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) { return vorbel::erase(mem, root, key, plain_order{cmp}); });
}

VORBEL_API gbt_node *gbt_delete_ctx(gbt_root *root, const gbt_node *key, gbt_compare_ctx_fn cmp,
                                    void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::erase(mem, root, key, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_delete_first(gbt_root *root)
{
    return with_memory_access([=](auto mem) { return vorbel::erase_end(mem, root, true); });
}

VORBEL_API gbt_node *gbt_delete_last(gbt_root *root)
{
    return with_memory_access([=](auto mem) { return vorbel::erase_end(mem, root, false); });
}

VORBEL_API gbt_node *gbt_get_first(const gbt_root *root)
{
    return with_memory_access([=](auto mem) -> gbt_node * {
        gbt_node *top = mem.read(&root->root_node);
        return top != nullptr ? vorbel::leftmost(mem, top) : nullptr;
    });
}

VORBEL_API gbt_node *gbt_get_last(const gbt_root *root)
{
    return with_memory_access([=](auto mem) -> gbt_node * {
        gbt_node *top = mem.read(&root->root_node);
        return top != nullptr ? vorbel::rightmost(mem, top) : nullptr;
    });
}

VORBEL_API gbt_node *gbt_get_next(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) {
        return vorbel::next_in_subtree(mem, mem.read(&root->root_node), key, plain_order{cmp});
    });
}

VORBEL_API gbt_node *gbt_get_next_ctx(const gbt_root *root, const gbt_node *key, gbt_compare_ctx_fn cmp,
                                      void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::next_in_subtree(mem, mem.read(&root->root_node), key, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_get_prev(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) {
        return vorbel::prev_in_subtree(mem, mem.read(&root->root_node), key, plain_order{cmp});
    });
}

VORBEL_API gbt_node *gbt_get_prev_ctx(const gbt_root *root, const gbt_node *key, gbt_compare_ctx_fn cmp,
                                      void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::prev_in_subtree(mem, mem.read(&root->root_node), key, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_get_next_or_equal(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) {
        return vorbel::next_or_equal(mem, mem.read(&root->root_node), key, plain_order{cmp});
    });
}

VORBEL_API gbt_node *gbt_get_next_or_equal_ctx(const gbt_root *root, const gbt_node *key,
                                               gbt_compare_ctx_fn cmp, void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::next_or_equal(mem, mem.read(&root->root_node), key, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_get_prev_or_equal(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) {
        return vorbel::prev_or_equal(mem, mem.read(&root->root_node), key, plain_order{cmp});
    });
}

VORBEL_API gbt_node *gbt_get_prev_or_equal_ctx(const gbt_root *root, const gbt_node *key,
                                               gbt_compare_ctx_fn cmp, void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::prev_or_equal(mem, mem.read(&root->root_node), key, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_get_next_threaded(const gbt_root *root, const gbt_node *node, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) { return vorbel::successor(mem, root, node, plain_order{cmp}); });
}

VORBEL_API gbt_node *gbt_get_next_threaded_ctx(const gbt_root *root, const gbt_node *node,
                                               gbt_compare_ctx_fn cmp, void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::successor(mem, root, node, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_get_prev_threaded(const gbt_root *root, const gbt_node *node, gbt_compare_fn cmp)
{
    return with_memory_access(
        [=](auto mem) { return vorbel::predecessor(mem, root, node, plain_order{cmp}); });
}

VORBEL_API gbt_node *gbt_get_prev_threaded_ctx(const gbt_root *root, const gbt_node *node,
                                               gbt_compare_ctx_fn cmp, void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::predecessor(mem, root, node, context_order{cmp, context});
    });
}

} // extern "C"
