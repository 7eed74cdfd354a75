// Rebuild engine: perfect balancing in place, and the partial rebuild that
// follows an insertion too deep for the tree's weight.
//
// A rebuild right-rotates a subtree into a vine (flatten_to_vine), then folds
// the vine by evenly spread left rotations (fold_vine), all in place: no
// allocation, no recursion, no comparator call. The resulting shape depends
// on the node count alone.
//
// The scapegoat search repeats the insertion's descent to record the path,
// then climbs it, counting each sibling subtree (subtree_weight), until an
// ancestor's subtree is too light for its height. Its working storage is
// fixed and local: a path of max_balanced_depth links and a counting stack of
// pending_capacity nodes.
#include "tree.h"

#include "trace/trace.h"

namespace vorbel {
namespace {

// The partial rebuild records the new node's path, one link per level: a node
// at depth d needs d links. It is made for a new node at depth 39 or less, one
// level short of the bound. A node landing at depth 40 in a tree too light for
// it, and any deeper one (below a node at depth 40, which weights of 497075202
// and more admit, or in a tree grown while suspended), rebuilds the whole tree
// without a path.
constexpr std::uint64_t path_capacity = max_balanced_depth;
constexpr std::uint64_t deepest_partial_rebuild = path_capacity - 1;
static_assert(deepest_partial_rebuild <= path_capacity, "path[depth - 1] holds the new node");
static_assert(deepest_partial_rebuild < depth_table_size, "heights up to depth have a row");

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

} // namespace

template <class Access, class Order>
void rebuild_scapegoat(Access mem, gbt_root *root, const gbt_node *node, Order order,
                       std::uint64_t depth) noexcept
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
        link = order(node, n) < 0 ? &n->left : &n->right;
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

template std::int64_t flatten_to_vine(memory_access, gbt_node **) noexcept;
template std::int64_t flatten_to_vine(direct_access, gbt_node **) noexcept;
template void fold_vine(memory_access, gbt_node **, std::int64_t) noexcept;
template void fold_vine(direct_access, gbt_node **, std::int64_t) noexcept;
template void perfect_balance(memory_access, gbt_node **, std::int64_t) noexcept;
template void perfect_balance(direct_access, gbt_node **, std::int64_t) noexcept;
template void rebuild_scapegoat(memory_access, gbt_root *, const gbt_node *, plain_order,
                                std::uint64_t) noexcept;
template void rebuild_scapegoat(direct_access, gbt_root *, const gbt_node *, plain_order,
                                std::uint64_t) noexcept;
template void rebuild_scapegoat(memory_access, gbt_root *, const gbt_node *, context_order,
                                std::uint64_t) noexcept;
template void rebuild_scapegoat(direct_access, gbt_root *, const gbt_node *, context_order,
                                std::uint64_t) noexcept;

} // namespace vorbel
