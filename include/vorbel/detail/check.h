// gbt_check: one in-order walk that reads the tree, writes nothing, calls
// the comparator on every pair of nodes adjacent in order, and keeps its
// working storage fixed (no allocation, no recursion) whatever the tree's
// shape.
//
// Invariants of the walk, with `last` the node it visited most recently and
// the path the nodes from the top down to the current node:
//  1. The path store's entries E[0] .. E[count - 1] are the path above the
//     current node, E[i] at depth i + 1, each with the direction the path
//     turns there and `above`, the position of the deepest left turn above
//     it. A left turn is an ancestor still to be visited, a right turn one
//     already visited. `deepest_left` is the deepest left turn of the path.
//  2. The next node in order is the leftmost node under `arrival` when there
//     is one (the right child of `last`), otherwise E[deepest_left]; then
//     `last` lies at position count, at the end of the path.
//  3. Level k of the store holds E[p] for the multiples p of 64^k in
//     [valid_from[k], count), in slot (p / 64^k) mod 64: level 0 keeps the
//     deepest 64 entries, each level above every 64th entry of the span of
//     the level below, and the top level never wraps, so it always holds
//     E[0].
//  4. An entry that no level holds is found again from the nearest held one
//     above it, E[v], by descending toward `last` with cmp(last, node): a
//     negative result turns left, a positive one right. The descent ends at
//     the nearest held entry below, E[w] (or at `last` itself, w = count),
//     which it must meet after exactly w - v steps; otherwise the links and
//     cmp disagree. It thus passes only entries that no level held, each
//     dropped by a store 64 places deeper on its level: the whole walk costs
//     a small multiple of the tree's size in reads and comparator calls.
//  5. No descent along left links passes a node twice: each one runs Brent's
//     cycle detection (O(1) space).
//
// A tree kept balanced has no path longer than max_balanced_depth (40)
// nodes, so only trees grown with rebalancing suspended ever need
// invariant 4.
//
// Every field access goes through the access of the call, as everywhere in
// the library.
#ifndef VORBEL_DETAIL_CHECK_H
#define VORBEL_DETAIL_CHECK_H

#include "vorbel/detail/core.h"

namespace vorbel::core {

// ---- The depth that rebalancing admits --------------------------------------

// The deepest depth the insertion's table admits at `weight`, 0 below
// weight 2. treeweight + deletions keeps the weight each node was admitted
// for, since a deletion moves no node down.
inline std::uint64_t admitted_depth(std::int64_t weight) noexcept
{
    std::uint64_t depth = 0;
    while (depth < max_balanced_depth && min_weight_for_depth[depth + 1] <= weight)
        ++depth;
    return depth;
}

// ---- Cycle detection ----------------------------------------------------------

// Brent's algorithm along one descent: the saved node moves to the current
// one each time the steps since its last move reach the next power of two,
// so a cycle of length L entered after M steps is found within about
// 2 max(M, L) + L steps, in O(1) space.
class cycle_guard {
public:
    explicit cycle_guard(const gbt_node *start) noexcept : saved_(start) {}

    // The descent's next node (never NULL): true when it was passed before.
    bool closes_cycle(const gbt_node *node) noexcept
    {
        if (node == saved_)
            return true;
        if (++steps_ == power_) {
            saved_ = node;
            power_ *= 2;
            steps_ = 0;
        }
        return false;
    }

private:
    const gbt_node *saved_;
    std::uint64_t power_ = 1;
    std::uint64_t steps_ = 0;
};

// ---- The path ---------------------------------------------------------------------

// Level 0 holds 64 entries: more than the longest path of a tree kept
// balanced, so such trees never need a descent to find one again.
inline constexpr unsigned ring_bits = 6;
inline constexpr std::uint64_t ring_size = std::uint64_t{1} << ring_bits;
static_assert(ring_size >= max_balanced_depth);
// The path holds pending left turns (at most treeweight - 1 < 2^32: the walk
// stops pushing there) and visited right turns (at most as many), so
// positions stay below 2^33 and six levels (spans up to 64^6 = 2^36) never
// wrap at the top.
inline constexpr unsigned level_count = (33 + ring_bits - 1) / ring_bits;
static_assert(level_count * ring_bits >= 33);

inline constexpr std::uint64_t spacing(unsigned level) noexcept
{
    return std::uint64_t{1} << (level * ring_bits);
}

// Marks "no left turn above".
inline constexpr std::uint64_t none = ~std::uint64_t{0} >> 1;

struct entry {
    gbt_node *node;
    std::uint64_t above; // position of the deepest left turn above, or `none`
    bool left;           // the path turns left here: the node is still to be visited
};

// The path at decreasing resolution (invariant 3): 6 x 64 entries of 16
// bytes, about 6 KiB.
class path_store {
public:
    std::uint64_t size() const noexcept { return count_; }
    void clear() noexcept
    {
        count_ = 0;
        for (auto &from : valid_from_)
            from = 0;
    }
    void push(const entry &e) noexcept { store(count_++, e); }
    // Drops E[n] and below.
    void truncate(std::uint64_t n) noexcept { count_ = n; }

    // E[p] into `out`, if some level holds it.
    bool get(std::uint64_t p, entry &out) const noexcept
    {
        for (unsigned k = 0; k < level_count && (p & (spacing(k) - 1)) == 0; ++k) {
            if (p >= valid_from_[k] && p < count_) {
                const auto s = slot(k, p);
                out = {nodes_[k][s], turns_[k][s] >> 1, (turns_[k][s] & 1) != 0};
                return true;
            }
        }
        return false;
    }
    // The deepest held position above p (0 < p < size(); the top level
    // holds position 0).
    std::uint64_t held_above(std::uint64_t p) const noexcept
    {
        std::uint64_t best = 0;
        for (unsigned k = 0; k < level_count; ++k) {
            const std::uint64_t a = (p - 1) & ~(spacing(k) - 1);
            if (a >= valid_from_[k] && a > best)
                best = a;
        }
        return best;
    }
    // The shallowest held position below p, or size() when none is.
    std::uint64_t held_below(std::uint64_t p) const noexcept
    {
        std::uint64_t best = count_;
        for (unsigned k = 0; k < level_count; ++k) {
            const std::uint64_t from = p + 1 > valid_from_[k] ? p + 1 : valid_from_[k];
            const std::uint64_t b = (from + spacing(k) - 1) & ~(spacing(k) - 1);
            if (b < best)
                best = b;
        }
        return best;
    }

    // Stores E[p] on each level whose spacing divides p. Either p == size()
    // (a push), or p is one of the positions of a descent that finds an
    // entry again, stored in increasing order and followed by a truncation
    // to that entry: every level then holds a contiguous run of its
    // multiples again.
    void store(std::uint64_t p, const entry &e) noexcept
    {
        for (unsigned k = 0; k < level_count && (p & (spacing(k) - 1)) == 0; ++k) {
            const auto s = slot(k, p);
            nodes_[k][s] = e.node;
            turns_[k][s] = e.above << 1 | (e.left ? 1 : 0);
            // The slot held E[p - 64 * spacing], which the level now lacks.
            std::uint64_t from = valid_from_[k] < p ? valid_from_[k] : p;
            const std::uint64_t span = ring_size * spacing(k);
            if (p >= span && from < p - span + spacing(k))
                from = p - span + spacing(k);
            valid_from_[k] = from;
        }
    }

private:
    static std::uint64_t slot(unsigned k, std::uint64_t p) noexcept
    {
        return (p >> (k * ring_bits)) & (ring_size - 1);
    }

    gbt_node *nodes_[level_count][ring_size];
    std::uint64_t turns_[level_count][ring_size]; // above << 1 | left
    std::uint64_t valid_from_[level_count] = {};
    std::uint64_t count_ = 0;
};

// ---- The walk -------------------------------------------------------------------

struct visit {
    gbt_node *node;
    std::uint64_t position; // depth - 1
};

template <class Access, class Order>
class inorder_walk {
public:
    // `budget`: treeweight - 1, the most nodes the tree may hold.
    inorder_walk(Access mem, Order order, gbt_node *top, std::int64_t budget) noexcept
        : mem_(mem), order_(order), budget_(budget)
    {
        restart(top);
    }

    void restart(gbt_node *top) noexcept
    {
        path_.clear();
        arrival_ = top;
        last_ = nullptr;
        deepest_left_ = none;
        pending_ = 0;
        visits_ = 0;
        overflowed_ = false;
        fault_ = GBT_CHECK_OK;
    }

    // The next node in order; false at the end, or on a fault found on the
    // way (fault()).
    bool next(visit &out) noexcept
    {
        if (arrival_ != nullptr)
            return descend(out);
        const std::uint64_t q = deepest_left_;
        if (q == none)
            return false;
        entry e{};
        if (!path_.get(q, e) && !find_again(q, e))
            return false;
        if (!e.left)
            return fail(GBT_CHECK_ORDER); // found again as a right turn
        path_.truncate(q);
        deepest_left_ = e.above;
        --pending_;
        out = {e.node, q};
        return true;
    }

    // The caller has visited `v`: the walk goes on in its right subtree.
    void visited(const visit &v) noexcept
    {
        last_ = v.node;
        ++visits_;
        arrival_ = mem_.read(&v.node->right);
        if (arrival_ != nullptr && !overflowed_)
            path_.push({v.node, deepest_left_, false});
    }

    std::int64_t visits() const noexcept { return visits_; }
    // More nodes were reached than the budget admits: the walk went on to
    // the next node in order without keeping the path, and must stop after
    // visiting it.
    bool overflowed() const noexcept { return overflowed_; }
    gbt_check_result fault() const noexcept { return fault_; }

private:
    bool fail(gbt_check_result fault) noexcept
    {
        fault_ = fault;
        return false;
    }

    // Down the left links from `arrival`, pushing every node left behind.
    bool descend(visit &out) noexcept
    {
        gbt_node *node = arrival_;
        arrival_ = nullptr;
        cycle_guard guard(node);
        while (gbt_node *left = mem_.read(&node->left)) {
            if (!overflowed_) {
                // Visited, pending and this node: all distinct, all counted
                // by treeweight.
                if (visits_ + pending_ + 1 > budget_) {
                    overflowed_ = true;
                } else {
                    const std::uint64_t position = path_.size();
                    path_.push({node, deepest_left_, true});
                    deepest_left_ = position;
                    ++pending_;
                }
            }
            node = left;
            if (guard.closes_cycle(node))
                return fail(GBT_CHECK_CYCLE);
        }
        out = {node, path_.size()};
        return true;
    }

    // E[p] again, from the nearest held entry above (invariant 4).
    bool find_again(std::uint64_t p, entry &out) noexcept
    {
        const std::uint64_t v = path_.held_above(p);
        const std::uint64_t w = path_.held_below(p);
        entry anchor{};
        entry end{};
        path_.get(v, anchor);
        if (w < path_.size())
            path_.get(w, end);
        else
            end.node = last_;
        std::uint64_t above = anchor.left ? v : anchor.above;
        gbt_node *node = mem_.read(anchor.left ? &anchor.node->left : &anchor.node->right);
        for (std::uint64_t j = v + 1;; ++j) {
            if (node == nullptr)
                return fail(GBT_CHECK_ORDER); // cmp leads off the path
            if (j == w)
                return node == end.node || fail(GBT_CHECK_ORDER);
            if (node == last_)
                return fail(GBT_CHECK_CYCLE); // `last` reached above its place
            const std::int32_t order = order_(last_, node);
            if (order == 0)
                return fail(GBT_CHECK_DUPLICATE);
            const entry e{node, above, order < 0};
            path_.store(j, e);
            if (j == p)
                out = e;
            if (order < 0)
                above = j;
            node = mem_.read(order < 0 ? &node->left : &node->right);
        }
    }

    Access mem_;
    Order order_;
    std::int64_t budget_;
    path_store path_;
    gbt_node *arrival_ = nullptr;
    gbt_node *last_ = nullptr;
    std::uint64_t deepest_left_ = none;
    std::int64_t pending_ = 0;
    std::int64_t visits_ = 0;
    bool overflowed_ = false;
    gbt_check_result fault_ = GBT_CHECK_OK;
};

// Both argument orders, as the operations use both: cmp(previous, next) < 0
// and cmp(next, previous) > 0.
template <class Order>
gbt_check_result order_fault(Order order, const gbt_node *previous, const gbt_node *next) noexcept
{
    const std::int32_t forward = order(previous, next);
    if (forward > 0)
        return GBT_CHECK_ORDER;
    if (forward == 0)
        return GBT_CHECK_DUPLICATE;
    const std::int32_t backward = order(next, previous);
    if (backward == 0)
        return GBT_CHECK_DUPLICATE;
    return backward < 0 ? GBT_CHECK_ORDER : GBT_CHECK_OK;
}

// Whether `node` is among the first `count` nodes in order: the walk again
// from the start, which repeats the first one step for step. Only after an
// order fault, to tell a node reached twice from a misplaced one.
template <class Access, class Order>
bool met_before(inorder_walk<Access, Order> &walk, gbt_node *top, std::int64_t count,
                const gbt_node *node) noexcept
{
    walk.restart(top);
    visit v{};
    for (std::int64_t i = 0; i < count && walk.next(v); ++i) {
        if (v.node == node)
            return true;
        walk.visited(v);
    }
    return false;
}

template <class Access, class Order>
gbt_check_result check_tree(Access mem, const gbt_root *root, Order order) noexcept
{
    gbt_node *top = mem.read(&root->root_node);
    const std::int64_t treeweight = mem.read(&root->treeweight);
    const std::int64_t deletions = mem.read(&root->deletions);
    const bool active = mem.read(&root->suspended) == 0;
    const std::int64_t budget = treeweight - 1;
    const std::uint64_t deepest = active ? admitted_depth(treeweight + deletions) : ~std::uint64_t{0};

    inorder_walk<Access, Order> walk(mem, order, top, budget);
    const gbt_node *previous = nullptr;
    bool too_deep = false;
    visit v{};
    while (walk.next(v)) {
        if (previous != nullptr) {
            if (v.node == previous)
                return GBT_CHECK_CYCLE;
            if (const gbt_check_result fault = order_fault(order, previous, v.node); fault != GBT_CHECK_OK)
                return met_before(walk, top, walk.visits(), v.node) ? GBT_CHECK_CYCLE : fault;
        }
        if (walk.visits() + 1 > budget || walk.overflowed())
            return GBT_CHECK_WEIGHT;
        too_deep = too_deep || v.position >= deepest; // depth position + 1
        walk.visited(v);
        previous = v.node;
    }
    if (walk.fault() != GBT_CHECK_OK)
        return walk.fault();
    if (walk.visits() != budget)
        return GBT_CHECK_WEIGHT;
    return too_deep ? GBT_CHECK_DEPTH : GBT_CHECK_OK;
}

} // namespace vorbel::core

#endif
