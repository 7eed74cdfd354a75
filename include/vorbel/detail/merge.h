// Batch operations on whole trees: merge of two trees, split at a key, and
// insertion of a sorted batch. O(n + m) time, no allocation, no recursion.
//
// Each flattens its trees into ascending lists through their own right links,
// merges or cuts the lists, and folds each result into the shape a
// whole-tree rebuild gives (rebuild.h): counters as after a bulk build
// (treeweight = count + 1, deletions = 0, suspended unchanged).
//
// Two routes, as the rebuilds have. The exact route flattens by right
// rotations (flatten_to_vine), merges the vines and folds them (fold_vine),
// every access through mem. Where every record is plain (core.h) the direct
// route merges as it walks both trees in order (relink_walk), threading the
// result into a list with links ahead for fetching, and links each result
// straight into its shape (link_list with skip_list_source): two passes over
// each node, the one that compares and the one that links; with a host it
// checks every record first and writes nothing until it has. Both routes make the same
// comparisons in the same order (merge_walks and merge_array_walk step as
// merge_lists and merge_array do) and leave the same trees.
//
// A small batch into a large tree goes by ordinary insertion instead
// (merge_by_insertion): m insertions cost about m log2(n + m) comparisons
// and touch only their paths, where the linear pass rewrites n + m nodes.
#ifndef VORBEL_DETAIL_MERGE_H
#define VORBEL_DETAIL_MERGE_H

#include <cstdint>

#include "vorbel/detail/bulk_build.h"
#include "vorbel/detail/core.h"
#include "vorbel/detail/rebuild.h"
#include "vorbel/detail/walks.h"

namespace vorbel::core {

// Whether m nodes join a tree of n by insertion rather than by the linear
// pass: m * bit_width(n + m) < 2 (n + m), so that the insertions' comparator
// calls (about m log2(n + m)) stay within about twice the pass's n + m. On
// ordinary memory with a cheap comparator insertion stays faster well past
// that (up to m of n / 3 to n / 2, bench/merge_crossover.cpp): the pass walks
// every node of both trees twice, scattered in memory, where an insertion
// walks one path. An empty tree always takes the pass (the bulk build).
inline bool merge_by_insertion(std::uint64_t n, std::uint64_t m) noexcept
{
    return n != 0 && m * bit_width(n + m) < 2 * (n + m);
}

// Node count of a tree from its counters: 0 for an empty one, whatever its
// treeweight (a zero-filled root record has 0).
template <class Access>
std::uint64_t counted_nodes(Access mem, const gbt_root *root) noexcept
{
    if (mem.read(&root->root_node) == nullptr)
        return 0;
    return std::uint32_t(mem.read(&root->treeweight) - 1u);
}

// The counters of a tree just rebuilt whole from `count` nodes.
template <class Access>
void set_built_counters(Access mem, gbt_root *root, std::int64_t count) noexcept
{
    mem.write(&root->treeweight, static_cast<std::uint32_t>(count + 1));
    mem.write(&root->deletions, 0);
}

inline void report(std::uint32_t *out, std::int64_t value) noexcept
{
    if (out != nullptr)
        *out = static_cast<std::uint32_t>(value);
}

// The end of an output list through right links: `link` is the field the
// next node goes into, `holds` what that field holds now. A link is written
// only where it changes, so a run of nodes that stays together costs reads
// alone.
struct list_end {
    gbt_node **link;
    gbt_node *holds;

    template <class Access>
    void append(Access mem, gbt_node *node, gbt_node *next) noexcept
    {
        if (holds != node)
            mem.write(link, node);
        link = &node->right;
        holds = next;
    }
    template <class Access>
    void close(Access mem, gbt_node *rest) noexcept
    {
        if (holds != rest)
            mem.write(link, rest);
    }
};

/*
 * Merges the ascending list at *into_link (through right links) with the one
 * at *from_link: every node of the second joins the first, except those equal
 * to a node of the first, which stay, in order, in the second. One
 * order(from node, into node) per step; each step takes at least one node,
 * and the last list left over joins without a comparison: at most n + m - 1
 * calls. Returns how many stayed.
 *
 *   into:  a1 -> a2 -> a3            into:  a1 -> b1 -> a2 -> a3 -> b3
 *   from:  b1 -> b2 -> b3   ---->    from:  b2          (b2 equal to a2)
 */
template <class Access, class Order>
std::int64_t merge_lists(Access mem, gbt_node **into_link, gbt_node **from_link, Order order)
{
    gbt_node *a = mem.read(into_link);
    gbt_node *b = mem.read(from_link);
    list_end merged{into_link, a};
    list_end kept{from_link, b};
    std::int64_t stayed = 0;
    while (a != nullptr && b != nullptr) {
        const std::int32_t sign = order(b, a);
        if (sign <= 0) {
            gbt_node *const next = mem.read(&b->right);
            if (sign < 0) {
                merged.append(mem, b, next);
                b = next;
                continue;
            }
            kept.append(mem, b, next);
            ++stayed;
            b = next;
        }
        gbt_node *const next = mem.read(&a->right);
        merged.append(mem, a, next);
        a = next;
    }
    merged.close(mem, a != nullptr ? a : b);
    kept.close(mem, nullptr);
    return stayed;
}

/*
 * The same with the ascending array nodes[0..count) as the second list:
 * order(nodes[j], tree node) per step. A node equal to one of the list stays
 * out: it is filled (both links NULL, as gbt_insert leaves a refused node)
 * and moved to nodes[0..refused), in order (refused <= j: no entry is
 * overwritten before it is read). The array's nodes have no links yet: each
 * one linked gets its right link written, and with `clear_left` its left
 * link too (a vine for fold_vine; link_list writes both itself). Returns how
 * many were refused.
 */
template <class Access, class Order>
std::uint32_t merge_array(Access mem, gbt_node **into_link, gbt_node *const *in, gbt_node **out,
                          std::uint32_t count, Order order, bool clear_left)
{
    gbt_node *a = mem.read(into_link);
    list_end merged{into_link, a};
    std::uint32_t refused = 0;
    std::uint32_t j = 0;
    const auto link_new = [&](gbt_node *x) {
        merged.append(mem, x, x); // its right link holds no node yet: always written
        if (clear_left)
            mem.write(&x->left, nullptr);
    };
    while (a != nullptr && j < count) {
        gbt_node *const x = in[j];
        const std::int32_t sign = order(x, a);
        if (sign < 0) {
            link_new(x);
            ++j;
            continue;
        }
        if (sign == 0) {
            mem.fill(x);
            out[refused++] = x;
            ++j;
        }
        gbt_node *const next = mem.read(&a->right);
        merged.append(mem, a, next);
        a = next;
    }
    for (; j < count; ++j)
        link_new(in[j]);
    merged.close(mem, a);
    return refused;
}

// Threads the tree under *link (plain records) into a list after `anchor`,
// ending in NULL; returns its node count.
inline std::int64_t thread_tree(gbt_node **link, gbt_node &anchor) noexcept
{
    std::int64_t count = 0;
    thread_subtree<no_watch>(*link, &anchor, count, nullptr)->right = nullptr;
    return count;
}

// ---- Direct route: walks fused with the merge ----------------------------------

/*
 * An in-order walk of a tree on plain records that is about to be relinked
 * whole, so that its nodes need not be threaded into a list first: the merge
 * takes them straight from the walks. advance() reads the current node's right
 * link before the caller overwrites it; a pending ancestor's links are read
 * before it becomes current. Past walk_capacity pending ancestors the rest
 * go on a stack through their left links (read already, relinked later):
 *
 *     pending[0 .. walk_capacity)   then   stack ---> C ---> B ---> NULL  (left links)
 */
class relink_walk {
public:
    explicit relink_walk(gbt_node *top) noexcept { node_ = top != nullptr ? descend(top) : nullptr; }

    gbt_node *current() const noexcept { return node_; }
    std::int64_t visited() const noexcept { return visited_; }

    void advance() noexcept
    {
        ++visited_;
        gbt_node *const right = node_->right;
        node_ = right != nullptr ? descend(right) : pop();
    }

private:
    gbt_node *descend(gbt_node *node) noexcept
    {
        while (gbt_node *const left = node->left) {
            // The right side comes after the whole left subtree: time enough
            // for its miss.
            __builtin_prefetch(node->right);
            if (depth_ < walk_capacity) VORBEL_DETAIL_LIKELY {
                pending_[depth_++] = node;
            } else {
                node->left = stack_;
                stack_ = node;
            }
            node = left;
        }
        // And its own right side comes after the comparisons it takes part in.
        __builtin_prefetch(node->right);
        return node;
    }
    gbt_node *pop() noexcept
    {
        if (gbt_node *const node = stack_) VORBEL_DETAIL_UNLIKELY {
            stack_ = node->left;
            return node;
        }
        return depth_ != 0 ? pending_[--depth_] : nullptr;
    }

    gbt_node *pending_[walk_capacity];
    unsigned depth_ = 0;
    gbt_node *stack_ = nullptr;
    gbt_node *node_;
    std::int64_t visited_ = 0;
};

// Records ahead of the shape linking: the distance of the skip links.
inline constexpr unsigned skip_distance = 8;

/*
 * An ascending list being built through right links, each node's left link
 * pointing skip_distance nodes on (the last skip_distance nodes' left links
 * hold what they held), so that the shape linking, walking the list, can
 * fetch ahead of it:
 *
 *     n0 -> n1 -> ... -> n8 -> n9 ->        right links
 *      \________________/^                  n0.left = n8, n1.left = n9, ...
 */
struct skip_list_end {
    gbt_node *tail;
    gbt_node *recent[skip_distance];
    std::uint64_t count = 0;

    void append(gbt_node *node) noexcept
    {
        tail->right = node;
        tail = node;
        gbt_node *&slot = recent[count % skip_distance];
        if (count >= skip_distance)
            slot->left = node;
        slot = node;
        ++count;
    }
    // Ends the list; the last nodes' skip links, which point nowhere yet, are
    // cleared.
    void close() noexcept
    {
        tail->right = nullptr;
        for (std::uint64_t k = 0; k < count && k < skip_distance; ++k)
            recent[k]->left = nullptr;
    }
};

// A list source for link_shape that fetches skip_distance nodes ahead
// through the skip links, read before link_shape writes the node's links.
struct skip_list_source : list_source {
    gbt_node *take() noexcept
    {
        gbt_node *const node = next;
        __builtin_prefetch(node->left, 1);
        next = node->right;
        return node;
    }
};

/*
 * merge_lists on plain records, walking both trees in order as it merges:
 * the same comparisons in the same order, every node of both touched once
 * before the shape linking. The merged list ends at into_head, the nodes
 * that stay at from_head, both ending in NULL. Returns how many stayed.
 */
template <class Order>
std::int64_t merge_walks(gbt_node *into_top, gbt_node *from_top, skip_list_end &merged, gbt_node *&kept_first,
                         std::int64_t &na, std::int64_t &nb, Order order)
{
    relink_walk a(into_top);
    relink_walk b(from_top);
    gbt_node kept_anchor;
    gbt_node *kept = &kept_anchor;
    std::int64_t stayed = 0;
    gbt_node *x;
    gbt_node *y;
    while ((x = a.current()) != nullptr && (y = b.current()) != nullptr) {
        const std::int32_t sign = order(y, x);
        if (sign <= 0) {
            b.advance();
            if (sign < 0) {
                merged.append(y);
                continue;
            }
            kept->right = y;
            kept = y;
            ++stayed;
        }
        a.advance();
        merged.append(x);
    }
    for (; (x = a.current()) != nullptr; a.advance())
        merged.append(x);
    for (; (y = b.current()) != nullptr; b.advance())
        merged.append(y);
    merged.close();
    kept->right = nullptr;
    kept_first = kept_anchor.right;
    na = a.visited();
    nb = b.visited();
    return stayed;
}

// merge_array on plain records, walking the tree in order as it merges
// (merge_walks): the same comparisons, the same refusals at nodes[0 ..
// refused). Sets na to the tree's node count; returns how many were refused.
template <class Order>
std::uint32_t merge_array_walk(gbt_node *top, skip_list_end &merged, gbt_node **nodes, std::uint32_t count,
                               std::int64_t &na, Order order)
{
    relink_walk a(top);
    std::uint32_t refused = 0;
    std::uint32_t j = 0;
    for (gbt_node *y; (y = a.current()) != nullptr && j < count;) {
        gbt_node *const x = nodes[j];
        const std::int32_t sign = order(x, y);
        if (sign < 0) {
            merged.append(x);
            ++j;
            continue;
        }
        if (sign == 0) {
            plain_fields{}.fill(x);
            nodes[refused++] = x;
            ++j;
        }
        a.advance();
        merged.append(y);
    }
    for (; j < count; ++j)
        merged.append(nodes[j]);
    for (gbt_node *y; (y = a.current()) != nullptr; a.advance())
        merged.append(y);
    merged.close();
    na = a.visited();
    return refused;
}

// Whether the direct route may run on the trees at these roots: every
// record plain, checked by a walk that only reads where a host may mediate.
template <class Access>
bool plain_trees(Access mem, gbt_root *a, gbt_root *b) noexcept
{
    if (!mem.plain(&a->root_node) || (b != nullptr && !mem.plain(&b->root_node)))
        return false;
    if constexpr (!Access::always_plain) {
        if (plain_count(mem, a->root_node) < 0)
            return false;
        if (b != nullptr && plain_count(mem, b->root_node) < 0)
            return false;
    }
    return true;
}

// ---- Merge ------------------------------------------------------------------

// The insertion route of merge: from flattened, then each of its nodes in
// order inserted into `into` as the C call gbt_insert inserts it (Recording:
// as the inline route's insertion, which records its path in one descent).
// A refused node is filled by the insertion and stays in from, which is
// rebuilt perfectly balanced from them. Returns how many moved.
template <bool Recording, class Access, class Order>
std::int64_t merge_by_inserting(Access mem, gbt_root *into, gbt_root *from, Order order)
{
    flatten_to_vine(mem, &from->root_node);
    gbt_node *next = mem.read(&from->root_node);
    list_end kept{&from->root_node, next};
    std::int64_t moved = 0;
    std::int64_t stayed = 0;
    while (next != nullptr) {
        gbt_node *const x = next;
        next = mem.read(&x->right);
        gbt_node *const present =
            Recording ? insert_recording_path(mem, into, x, order) : insert(mem, into, x, order);
        if (present == x) {
            ++moved;
        } else {
            kept.append(mem, x, nullptr);
            ++stayed;
        }
    }
    kept.close(mem, nullptr);
    perfect_balance(mem, &from->root_node, stayed + 1);
    set_built_counters(mem, from, stayed);
    return moved;
}

// The linear route of merge: both trees flattened, the lists merged, each
// rebuilt whole. Returns how many moved.
template <class Access, class Order>
std::int64_t merge_linear(Access mem, gbt_root *into, gbt_root *from, Order order)
{
    std::int64_t na;
    std::int64_t nb;
    std::int64_t stayed;
    if (plain_trees(mem, into, from)) {
        gbt_node into_list;
        skip_list_end merged{&into_list, {}};
        gbt_node *kept;
        stayed = merge_walks(into->root_node, from->root_node, merged, kept, na, nb, order);
        link_list<skip_list_source>(&into->root_node, into_list.right, na + nb - stayed,
                                    na + nb - stayed + 1);
        link_list(&from->root_node, kept, stayed, stayed + 1);
    } else {
        na = flatten_to_vine(mem, &into->root_node);
        nb = flatten_to_vine(mem, &from->root_node);
        stayed = merge_lists(mem, &into->root_node, &from->root_node, order);
        fold_vine(mem, &into->root_node, na + nb - stayed + 1);
        fold_vine(mem, &from->root_node, stayed + 1);
    }
    set_built_counters(mem, into, na + nb - stayed);
    set_built_counters(mem, from, stayed);
    return nb - stayed;
}

// gbt_merge: moves every node of `from` into `into` but those equal to one of
// into's, which stay in from. Refusals write nothing. Comparisons:
// order(from node, into node).
template <bool Recording = false, class Access, class Order>
gbt_batch_result merge(Access mem, gbt_root *into, gbt_root *from, Order order, std::uint32_t *moved)
{
    report(moved, 0);
    if (into == from)
        return GBT_BATCH_SAME_TREE;
    const std::uint64_t n = counted_nodes(mem, into);
    const std::uint64_t m = counted_nodes(mem, from);
    if (n + m > GBT_BUILD_MAX_COUNT)
        return GBT_BATCH_TOO_MANY;
    if (m == 0)
        return GBT_BATCH_OK;
    report(moved, merge_by_insertion(n, m) ? merge_by_inserting<Recording>(mem, into, from, order)
                                           : merge_linear(mem, into, from, order));
    return GBT_BATCH_OK;
}

// ---- Split ------------------------------------------------------------------

// gbt_split: every node of `from` that does not order before key moves to the
// empty tree `upper`; both are rebuilt perfectly balanced. One read-only
// descent finds the first node that moves, order(key, tree node) per level,
// before anything is written; the rest is by identity.
template <class Access, class Order>
gbt_batch_result split(Access mem, gbt_root *from, gbt_root *upper, const gbt_node *key, Order order,
                       std::uint32_t *moved)
{
    report(moved, 0);
    if (from == upper)
        return GBT_BATCH_SAME_TREE;
    if (mem.read(&upper->root_node) != nullptr)
        return GBT_BATCH_NOT_EMPTY;
    gbt_node *first_moved = nullptr;
    for (gbt_node *n = mem.read(&from->root_node); n != nullptr;) {
        mem.prefetch_children(n);
        if (order(key, n) <= 0) {
            first_moved = n;
            n = mem.read(&n->left);
        } else {
            n = mem.read(&n->right);
        }
    }

    std::int64_t total;
    std::int64_t lower = 0;
    if (plain_trees(mem, from, upper)) {
        // One walk threads both parts, each with its own skip links.
        relink_walk walk(from->root_node);
        gbt_node lower_list;
        gbt_node upper_list;
        skip_list_end lower_end{&lower_list, {}};
        skip_list_end upper_end{&upper_list, {}};
        gbt_node *x;
        for (; (x = walk.current()) != first_moved; walk.advance())
            lower_end.append(x);
        for (; x != nullptr; x = walk.current()) {
            walk.advance();
            upper_end.append(x);
        }
        lower_end.close();
        upper_end.close();
        lower = static_cast<std::int64_t>(lower_end.count);
        total = lower + static_cast<std::int64_t>(upper_end.count);
        link_list<skip_list_source>(&from->root_node, lower_list.right, lower, lower + 1);
        link_list<skip_list_source>(&upper->root_node, upper_list.right, total - lower, total - lower + 1);
    } else {
        total = flatten_to_vine(mem, &from->root_node);
        gbt_node **link = &from->root_node;
        for (gbt_node *n; (n = mem.read(link)) != first_moved; link = &n->right)
            ++lower;
        if (first_moved != nullptr) {
            mem.write(link, nullptr);
            mem.write(&upper->root_node, first_moved);
        }
        fold_vine(mem, &from->root_node, lower + 1);
        fold_vine(mem, &upper->root_node, total - lower + 1);
    }
    set_built_counters(mem, from, lower);
    set_built_counters(mem, upper, total - lower);
    report(moved, total - lower);
    return GBT_BATCH_OK;
}

// ---- Insertion of a sorted batch ----------------------------------------------

// The insertion route of insert_sorted: each node inserted as gbt_insert
// inserts it (Recording: as the inline route's insertion); the refused ones
// to the front of nodes[]. Returns how many were refused.
template <bool Recording, class Access, class Order>
std::uint32_t insert_each(Access mem, gbt_root *root, gbt_node **nodes, std::uint32_t count, Order order)
{
    std::uint32_t out = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        gbt_node *const x = nodes[i];
        gbt_node *const present =
            Recording ? insert_recording_path(mem, root, x, order) : insert(mem, root, x, order);
        if (present != x)
            nodes[out++] = x;
    }
    return out;
}

// The linear route: the tree flattened, merged with the array, rebuilt
// whole. Returns how many were refused.
template <class Access, class Order>
std::uint32_t insert_linear(Access mem, gbt_root *root, gbt_node **nodes, std::uint32_t count, Order order)
{
    std::int64_t na;
    std::uint32_t out;
    if (plain_trees(mem, root, nullptr) && all_plain(mem, root, nodes, count)) {
        gbt_node list;
        skip_list_end merged{&list, {}};
        out = merge_array_walk(root->root_node, merged, nodes, count, na, order);
        const std::int64_t total = na + count - out;
        link_list<skip_list_source>(&root->root_node, list.right, total, total + 1);
    } else {
        na = flatten_to_vine(mem, &root->root_node);
        out = merge_array(mem, &root->root_node, nodes, nodes, count, order, true);
        fold_vine(mem, &root->root_node, na + count - out + 1);
    }
    set_built_counters(mem, root, na + count - out);
    return out;
}

// gbt_insert_sorted: links nodes[0..count), strictly ascending (checked
// first, count - 1 calls of order(nodes[i], nodes[i + 1])), into the tree;
// a node equal to one in the tree is refused, filled, and moved to
// nodes[0..*refused). Comparisons after the check: order(new node, tree
// node). Refusals write nothing.
template <bool Recording = false, class Access, class Order>
gbt_batch_result insert_sorted(Access mem, gbt_root *root, gbt_node **nodes, std::uint32_t count, Order order,
                               std::uint32_t *refused)
{
    report(refused, 0);
    const std::uint64_t n = counted_nodes(mem, root);
    if (n + count > GBT_BUILD_MAX_COUNT)
        return GBT_BATCH_TOO_MANY;
    for (std::uint32_t i = 1; i < count; ++i)
        if (order(nodes[i - 1], nodes[i]) >= 0)
            return GBT_BATCH_NOT_ASCENDING;
    if (count == 0)
        return GBT_BATCH_OK;
    if (n == 0) {
        build_sorted(mem, root, nodes, count, order, false);
        return GBT_BATCH_OK;
    }
    report(refused, merge_by_insertion(n, count) ? insert_each<Recording>(mem, root, nodes, count, order)
                                                 : insert_linear(mem, root, nodes, count, order));
    return GBT_BATCH_OK;
}

} // namespace vorbel::core

#endif
