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
// Every field access goes through the access of the call (access/memory_access.h:
// memory_access with a host, direct_access without one), which each routine
// takes as its first argument. No routine allocates or recurses.
#include "tree.h"

#include "trace/trace.h"

namespace vorbel {
namespace {

// min_weight_for_depth[d] = round(2^((d-1)/1.35)) + 1: the least weight of a
// tree in which a node may lie at depth d. Entry 0 is never consulted.
constexpr std::int64_t min_weight_for_depth[] = {
    0,        2,        3,        4,         6,         9,         14,        23,
    37,       62,       103,      171,       285,       475,       793,       1325,
    2213,     3697,     6178,     10322,     17248,     28822,     48161,     80478,
    134481,   224722,   375518,   627502,    1048577,   1752207,   2927996,   4892778,
    8175996,  13662364, 22830269, 38150145,  63750174,  106528682, 178013007, 297465714,
    497075202};
constexpr std::uint64_t depth_table_size = sizeof min_weight_for_depth / sizeof min_weight_for_depth[0];
static_assert(depth_table_size == 41);

// The partial rebuild records the new node's path, one link per level. A node
// at depth 39 or less needs at most 39 links; deeper insertions (possible only
// in trees grown while suspended, or of weight >= 497075202) rebuild the whole
// tree without a path.
constexpr std::uint64_t path_capacity = 40;
constexpr std::uint64_t deepest_partial_rebuild = 39;

// subtree_weight keeps 32 pending right children: enough for any subtree whose
// paths turn left at no more than 32 nodes with two children, which covers
// every subtree of a tree kept balanced (height <= 40). Past that it counts
// the extra right subtree by threading (count_by_threading), which needs no
// stack at all.
constexpr unsigned pending_capacity = 32;

// Reports the first spill of a counting stack within one insertion.
struct spill_report {
    bool reported = false;
    void spill() noexcept
    {
        if (!reported) {
            reported = true;
            trace_stack_overflow();
        }
    }
};

// Node count of the subtree under `top`, in O(1) space whatever its shape:
// an in-order walk that temporarily threads each left subtree's rightmost
// node back to its in-order successor, and removes the thread on the second
// visit. Every link is restored on return. Only for subtrees too deep for the
// pending stack, which only a tree grown while suspended can hold.
template <class Access>
std::int64_t count_by_threading(Access mem, gbt_node *top) noexcept
{
    std::int64_t count = 0;
    gbt_node *current = top;
    while (current != nullptr) {
        gbt_node *left = mem.read(&current->left);
        if (left == nullptr) {
            ++count;
            current = mem.read(&current->right);
            continue;
        }
        gbt_node *predecessor = left;
        gbt_node *next;
        while ((next = mem.read(&predecessor->right)) != nullptr && next != current)
            predecessor = next;
        if (next == nullptr) {
            mem.write(&predecessor->right, current);
            current = left;
        } else {
            mem.write(&predecessor->right, nullptr);
            ++count;
            current = mem.read(&current->right);
        }
    }
    return count;
}

// Weight of the subtree whose top is `top` (1 for NULL), by an iterative
// pre-order walk: a node with a left child counts when the walk steps into
// that child, a node without one when it is visited.
template <class Access>
std::int64_t subtree_weight(Access mem, gbt_node *top, spill_report &report) noexcept
{
    if (top == nullptr)
        return 1;
    std::int64_t count = 1;
    gbt_node *pending[pending_capacity];
    unsigned pending_count = 0;
    gbt_node *current = top;
    for (;;) {
        if (gbt_node *left = mem.read(&current->left)) {
            if (gbt_node *right = mem.read(&current->right)) {
                if (pending_count < pending_capacity) {
                    pending[pending_count++] = right;
                } else {
                    report.spill();
                    count += count_by_threading(mem, right);
                }
            }
            current = left;
            ++count;
            continue;
        }
        ++count;
        current = mem.read(&current->right);
        if (current != nullptr)
            continue;
        if (pending_count == 0)
            return count;
        current = pending[--pending_count];
    }
}

/*
 *         λ                      λ
 *         |                      |
 *         N                      L
 *        / \      right         / \
 *       L   c    ------->      a   N
 *      / \                        / \
 *     a   b                      b   c
 *
 * Writes λ, N.left, L.right in that order.
 */
template <class Access>
void rotate_right(Access mem, gbt_node **link, gbt_node *n, gbt_node *l) noexcept
{
    mem.write(link, l);
    mem.write(&n->left, mem.read(&l->right));
    mem.write(&l->right, n);
}

/*
 *         λ                      λ
 *         |                      |
 *         A                      B
 *        / \       left         / \
 *       a   B    ------->      A   c
 *          / \                / \
 *         b   c              a   b
 *
 * Writes λ, A.right, B.left in that order; returns B.
 */
template <class Access>
gbt_node *rotate_left(Access mem, gbt_node **link, gbt_node *a) noexcept
{
    gbt_node *b = mem.read(&a->right);
    mem.write(link, b);
    mem.write(&a->right, mem.read(&b->left));
    mem.write(&b->left, a);
    return b;
}

// Walks `positions` nodes down the vine from `link`, rotating left wherever
// the accumulator (stepped by `increment`) crosses the threshold, which equals
// the number of positions. With increment <= positions that spreads exactly
// `increment` rotations evenly, the last position always rotating; with a
// larger increment every position rotates.
template <class Access>
void spread_pass(Access mem, gbt_node **link, std::int64_t positions,
                 std::int64_t increment) noexcept
{
    std::int64_t accumulator = 0;
    for (std::int64_t position = 0; position < positions; ++position) {
        gbt_node *node = mem.read(link);
        accumulator += increment;
        if (accumulator >= positions) {
            accumulator -= positions;
            node = rotate_left(mem, link, node);
        }
        link = &node->right;
    }
}

} // namespace

template <class Access>
std::int64_t flatten_to_vine(Access mem, gbt_node **link) noexcept
{
    std::int64_t count = 0;
    gbt_node *node = mem.read(link);
    while (node != nullptr) {
        while (gbt_node *left = mem.read(&node->left)) {
            rotate_right(mem, link, node, left);
            node = left;
        }
        ++count;
        link = &node->right;
        node = mem.read(link);
    }
    return count;
}

template <class Access>
void fold_vine(Access mem, gbt_node **link, std::int64_t weight) noexcept
{
    // p: least power of two above the weight; P = p / 2 <= weight.
    std::int64_t p = 1;
    while (p <= weight)
        p *= 2;
    const std::int64_t full = p / 2;
    if (full != weight) {
        if (p < 4)
            return; // only for a weight below 1
        // Leaf pass: hang the weight - P nodes of the partial last level,
        // spread evenly over the P - 1 positions of the full levels.
        spread_pass(mem, link, full - 1, weight - full);
    }
    if (p < 6)
        return;
    // Compression: each pass halves the vine into a perfect level.
    for (std::int64_t m = full;; m /= 2) {
        const std::int64_t half = m / 2;
        spread_pass(mem, link, half - 1, m - half);
        if (m <= 5)
            return;
    }
}

template <class Access>
void perfect_balance(Access mem, gbt_node **link, std::int64_t weight) noexcept
{
    const std::int64_t count = flatten_to_vine(mem, link);
    if (count == 0)
        return;
    // A weight above the true one would make the passes walk off the vine.
    if (weight > count + 1)
        weight = count + 1;
    fold_vine(mem, link, weight);
}

namespace {

// Whole-tree rebuild for an insertion too deep for the recorded path: exact
// count, no comparator call.
template <class Access>
void rebuild_whole_tree(Access mem, gbt_root *root, spill_report &report) noexcept
{
    const std::int64_t weight = subtree_weight(mem, mem.read(&root->root_node), report);
    perfect_balance(mem, &root->root_node, weight);
}

// Finds and rebuilds the scapegoat of a node that landed at `depth`, too deep
// for the tree's weight.
template <class Access>
void rebuild_scapegoat(Access mem, gbt_root *root, const gbt_node *node,
                       gbt_compare_fn cmp, std::uint64_t depth) noexcept
{
    spill_report report;
    if (depth > deepest_partial_rebuild)
        return rebuild_whole_tree(mem, root, report);

    // path[k] is the link through which the node at depth k + 1 is reached.
    gbt_node **path[path_capacity];
    gbt_node **link = &root->root_node;
    path[0] = link;
    for (std::uint64_t k = 1; k < depth; ++k) {
        gbt_node *n = mem.read(link);
        link = cmp(node, n) < 0 ? &n->left : &n->right;
        path[k] = link;
    }

    std::int64_t weight = 2; // the path side: the new node alone
    gbt_node **child_link = path[depth - 1];
    for (std::uint64_t ancestor_depth = depth - 1; ancestor_depth >= 1; --ancestor_depth) {
        const std::uint64_t height = depth - ancestor_depth + 1;
        gbt_node **ancestor_link = path[ancestor_depth - 1];
        gbt_node *ancestor = mem.read(ancestor_link);
        gbt_node *sibling = child_link == &ancestor->left ? mem.read(&ancestor->right)
                                                          : mem.read(&ancestor->left);
        weight += subtree_weight(mem, sibling, report);
        if (weight < min_weight_for_depth[height])
            return perfect_balance(mem, ancestor_link, weight);
        child_link = ancestor_link;
    }
    // No ancestor qualified: treeweight disagrees with the nodes. Rebuild nothing.
}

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
template <class Access>
gbt_node *next_in_subtree(Access mem, gbt_node *top, const gbt_node *key,
                          gbt_compare_fn cmp) noexcept
{
    gbt_node *last_left_turn = nullptr;
    while (top != nullptr) {
        mem.prefetch_children(top);
        const std::int32_t order = cmp(top, key);
        if (order < 0) {
            top = mem.read(&top->right);
        } else if (order == 0) {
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
template <class Access>
gbt_node *prev_in_subtree(Access mem, gbt_node *top, const gbt_node *key,
                          gbt_compare_fn cmp) noexcept
{
    gbt_node *last_right_turn = nullptr;
    while (top != nullptr) {
        mem.prefetch_children(top);
        const std::int32_t order = cmp(top, key);
        if (order > 0) {
            top = mem.read(&top->left);
        } else if (order == 0) {
            gbt_node *left = mem.read(&top->left);
            return left != nullptr ? rightmost(mem, left) : last_right_turn;
        } else {
            last_right_turn = top;
            top = mem.read(&top->right);
        }
    }
    return last_right_turn;
}

template <class Access>
gbt_node *successor(Access mem, const gbt_root *root, const gbt_node *node,
                    gbt_compare_fn cmp) noexcept
{
    if (gbt_node *right = mem.read(&node->right))
        return leftmost(mem, right);
    // The successor is the nearest ancestor holding node in its left subtree.
    gbt_node *candidate = nullptr;
    gbt_node *current = mem.read(&root->root_node);
    while (current != nullptr) {
        mem.prefetch_children(current);
        const std::int32_t order = cmp(node, current);
        if (order < 0) {
            candidate = current;
            current = mem.read(&current->left);
        } else if (order == 0) {
            break;
        } else {
            current = mem.read(&current->right);
        }
    }
    return candidate;
}

template <class Access>
gbt_node *predecessor(Access mem, const gbt_root *root, const gbt_node *node,
                      gbt_compare_fn cmp) noexcept
{
    if (gbt_node *left = mem.read(&node->left))
        return rightmost(mem, left);
    gbt_node *candidate = nullptr;
    gbt_node *current = mem.read(&root->root_node);
    while (current != nullptr) {
        mem.prefetch_children(current);
        const std::int32_t order = cmp(node, current);
        if (order < 0) {
            current = mem.read(&current->left);
        } else if (order == 0) {
            break;
        } else {
            candidate = current;
            current = mem.read(&current->right);
        }
    }
    return candidate;
}

} // namespace
// The rebuild routines shared with bulk_build.cpp, for both kinds of access.
template std::int64_t flatten_to_vine(memory_access, gbt_node **) noexcept;
template std::int64_t flatten_to_vine(direct_access, gbt_node **) noexcept;
template void fold_vine(memory_access, gbt_node **, std::int64_t) noexcept;
template void fold_vine(direct_access, gbt_node **, std::int64_t) noexcept;
template void perfect_balance(memory_access, gbt_node **, std::int64_t) noexcept;
template void perfect_balance(direct_access, gbt_node **, std::int64_t) noexcept;

} // namespace vorbel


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
    return with_memory_access([=](auto mem) -> gbt_node * {
        mem.fill(node);

        // Two-way descent to an empty link; the candidate is the greatest
        // node that does not order after `node`.
        gbt_node **link = &root->root_node;
        gbt_node *candidate = nullptr;
        std::uint64_t depth = 1;
        for (gbt_node *n; (n = mem.read(link)) != nullptr; ++depth) {
            mem.prefetch_children(n);
            if (cmp(node, n) < 0) {
                link = &n->left;
            } else {
                candidate = n;
                link = &n->right;
            }
        }
        if (candidate != nullptr && cmp(candidate, node) == 0)
            return candidate;

        mem.write(link, node);
        const std::uint32_t weight = mem.read(&root->treeweight) + 1u;
        mem.write(&root->treeweight, weight);
        if (mem.read(&root->suspended) != 0)
            return node;
        if (depth < vorbel::depth_table_size &&
            vorbel::min_weight_for_depth[depth] <= static_cast<std::int32_t>(weight))
            return node;
        vorbel::rebuild_scapegoat(mem, root, node, cmp, depth);
        return node;
    });
}

VORBEL_API gbt_node *gbt_lookup(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) -> gbt_node * {
        gbt_node *current = mem.read(&root->root_node);
        gbt_node *candidate = nullptr;
        while (current != nullptr) {
            mem.prefetch_children(current);
            if (cmp(key, current) < 0) {
                current = mem.read(&current->left);
            } else {
                candidate = current;
                current = mem.read(&current->right);
            }
        }
        if (candidate == nullptr)
            return nullptr;
        return cmp(key, candidate) == 0 ? candidate : nullptr;
    });
}

VORBEL_API gbt_node *gbt_delete(gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) -> gbt_node * {
        // One descent finds F (the greatest node not after key, by its link)
        // and ends at L, F's in-order successor when the descent went right
        // from F.
        gbt_node **link = &root->root_node;
        gbt_node **found_link = nullptr;
        gbt_node **last_link = nullptr;
        for (gbt_node *n; (n = mem.read(link)) != nullptr;) {
            mem.prefetch_children(n);
            last_link = link;
            if (cmp(key, n) < 0) {
                link = &n->left;
            } else {
                found_link = link;
                link = &n->right;
            }
        }

        gbt_node *removed = nullptr;
        if (found_link != nullptr) {
            gbt_node *found = mem.read(found_link);
            if (cmp(found, key) == 0) {
                removed = found;
                mem.write(&root->deletions, mem.read(&root->deletions) + 1u);
                mem.write(&root->treeweight, mem.read(&root->treeweight) - 1u);
                gbt_node *last = mem.read(last_link);
                if (last_link == found_link) {
                    // F has no right child: its left subtree takes its place.
                    mem.write(found_link, mem.read(&found->left));
                } else {
                    // L (no left child) replaces F. F's right is read only
                    // after L is cut out: when L was F's right child, that
                    // read yields L's old right subtree rather than L itself.
                    mem.write(last_link, mem.read(&last->right));
                    mem.write(&last->right, mem.read(&mem.read(found_link)->right));
                    mem.write(&last->left, mem.read(&mem.read(found_link)->left));
                    mem.write(found_link, last);
                }
            }
        }

        if (mem.read(&root->suspended) != 0)
            return removed;
        const auto deletions = static_cast<std::int32_t>(mem.read(&root->deletions));
        const auto weight = static_cast<std::int32_t>(mem.read(&root->treeweight));
        if (weight < 4 || deletions <= 10 * std::int64_t{weight})
            return removed;
        vorbel::perfect_balance(mem, &root->root_node, weight);
        mem.write(&root->deletions, 0);
        return removed;
    });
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
        return vorbel::next_in_subtree(mem, mem.read(&root->root_node), key, cmp);
    });
}

VORBEL_API gbt_node *gbt_get_prev(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) {
        return vorbel::prev_in_subtree(mem, mem.read(&root->root_node), key, cmp);
    });
}

VORBEL_API gbt_node *gbt_get_next_threaded(const gbt_root *root, const gbt_node *node,
                                           gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) { return vorbel::successor(mem, root, node, cmp); });
}

VORBEL_API gbt_node *gbt_get_prev_threaded(const gbt_root *root, const gbt_node *node,
                                           gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) { return vorbel::predecessor(mem, root, node, cmp); });
}

} // extern "C"
