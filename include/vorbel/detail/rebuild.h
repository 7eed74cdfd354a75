// Rebuild engine: perfect balancing in place, and the partial rebuild that
// follows an insertion too deep for the tree's weight.
//
// A rebuild right-rotates a subtree into a vine (flatten_to_vine), then folds
// the vine by evenly spread left rotations (fold_vine), all in place: no
// allocation, no recursion, no comparator call. The resulting shape depends
// on the node count alone.
//
// The scapegoat search climbs the new node's path (recorded by the
// insertion's own descent in the C++ front's inline route, by a second
// descent in the C calls), counting each sibling subtree (subtree_weight), until an
// ancestor's subtree is too light for its height. Its working storage is
// fixed and local: a path of max_balanced_depth links and a counting stack of
// pending_capacity nodes.
//
// Each rebuild has two routes to the same tree. The exact route above is the
// one a host observes, access for access. Where every record it would touch
// is plain (core.h), the direct route runs instead, with no vine and no
// rotation: the nodes, threaded in order into a list through their own right
// links (thread_subtree), are linked straight into their final places in one
// pass (link_shape), where the exact route rotates most nodes twice and
// walks the vine once per level. In a process without a host the scapegoat
// search threads each sibling as it counts it, one walk of every node,
// wherever the scapegoat is certain before it is found; otherwise it counts
// first, checking every record, and threads once it has found it, so that at
// the first record that is not plain it gives up with nothing written and
// the exact route runs.
#ifndef VORBEL_DETAIL_REBUILD_H
#define VORBEL_DETAIL_REBUILD_H

#include <cstdint>

#include "vorbel/detail/core.h"

namespace vorbel::core {

// The partial rebuild records the new node's path, one link per level: a node
// at depth d needs d links. It is made for a new node at depth 39 or less, one
// level short of the bound. A node landing at depth 40 in a tree too light for
// it, and any deeper one (below a node at depth 40, which weights of 497075202
// and more admit, or in a tree grown while suspended), rebuilds the whole tree
// without a path.
inline constexpr std::uint64_t path_capacity = max_balanced_depth;
inline constexpr std::uint64_t deepest_partial_rebuild = path_capacity - 1;
static_assert(deepest_partial_rebuild <= path_capacity, "path[depth - 1] holds the new node");
static_assert(deepest_partial_rebuild < depth_table_size, "heights up to depth have a row");

// subtree_weight keeps 32 pending right children: enough for any subtree whose
// paths turn left at no more than 32 nodes with two children, which covers
// every subtree of a tree kept balanced (height <= 40). Past that it counts
// the extra right subtree by threading (count_by_threading), which needs no
// stack at all.
inline constexpr unsigned pending_capacity = 32;

// Reports the first spill of a counting stack within one insertion, through
// the trace of the call's Access.
struct spill_report {
    void (*emit)() noexcept;
    bool reported = false;
    void spill() noexcept
    {
        if (!reported) {
            reported = true;
            emit();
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
void spread_pass(Access mem, gbt_node **link, std::int64_t positions, std::int64_t increment) noexcept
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

// ---- Direct route -------------------------------------------------------------

// The counting walk gives up on a path that turns left more than
// walk_capacity times. A subtree whose paths turn left at no more than 32
// nodes turns left at no more than 32 nodes with two children, so
// subtree_weight would not spill on it and the exact route would not have
// traced. A tree kept balanced turns 33 times one way on a path only from
// 22830268 nodes on (a node at depth 34 or more, min_weight_for_depth[34]).
inline constexpr unsigned walk_capacity = pending_capacity;

// Node count of the subtree under `top` on plain records, by an in-order
// walk that only reads; -1, part way, at the first record that is not plain
// or at a path with too many left turns, before reading it.
template <class Access>
std::int64_t plain_count(Access mem, gbt_node *top) noexcept
{
    if (top == nullptr)
        return 0;
    gbt_node *pending[walk_capacity]; // ancestors whose right side is still to come
    unsigned pending_count = 0;
    std::int64_t count = 0;
    gbt_node *node = top;
    for (;;) {
        if (!mem.plain(node)) VORBEL_DETAIL_UNLIKELY
            return -1;
        while (gbt_node *next = node->left) {
            if (pending_count == walk_capacity || !mem.plain(next)) VORBEL_DETAIL_UNLIKELY
                return -1;
            pending[pending_count++] = node;
            node = next;
        }
        for (;;) {
            ++count;
            if (gbt_node *next = node->right) {
                node = next;
                break;
            }
            if (pending_count == 0)
                return count;
            node = pending[--pending_count];
        }
    }
}

// The trace of subtree_weight on a walk that has no counting stack to
// spill: subtree_weight spills at a 33rd pending right child, that is on a
// path that turns left at 33 nodes with two children. The threading walk
// keeps its pending ancestors (the nodes it turned left at) and reports their
// number; only beyond pending_capacity of them does this count the ones with
// a right child, which keep their right links until they are visited.
class turn_watch {
public:
    explicit turn_watch(spill_report &report) noexcept : report_(report) {}

    // `stack` (linked through left links) has just grown to `depth` nodes.
    [[gnu::cold]] void deeper(const gbt_node *stack, unsigned depth) noexcept
    {
        if (report_.reported)
            return;
        if (depth == pending_capacity + 1) {
            turns_ = 0;
            for (const gbt_node *n = stack; n != nullptr; n = n->left)
                turns_ += n->right != nullptr;
        } else {
            turns_ += stack->right != nullptr;
        }
        if (turns_ > pending_capacity)
            report_.spill();
    }
    // `node` leaves a stack that held more than pending_capacity nodes.
    [[gnu::cold]] void shallower(const gbt_node *node) noexcept { turns_ -= node->right != nullptr; }

private:
    spill_report &report_;
    unsigned turns_ = 0; // valid while the stack holds more than pending_capacity nodes
};

// No watch: for walks the exact route would not trace on.
struct no_watch {
    static constexpr bool watching = false;
};
struct watching_turns : turn_watch {
    using turn_watch::turn_watch;
    static constexpr bool watching = true;
};

/*
 * The threading walk past walk_capacity pending ancestors, from `node` with
 * the rest of them in `stack`, `depth` of them: the same walk with the stack
 * linked through the pending nodes' left links, which it has read and no
 * longer needs, so its depth has no bound:
 *
 *        stack ---> C ---> B ---> A ---> NULL      (left links)
 *
 *              A              the walk at D, having turned left at A, B, C:
 *             / \             they keep their right links until they are
 *            B   a            visited
 *           / \
 *          C   b
 *         /
 *        D
 */
template <class Watch>
[[gnu::noinline]] gbt_node *thread_deep(gbt_node *node, gbt_node *stack, unsigned depth, gbt_node *tail,
                                        std::int64_t &count, Watch *watch) noexcept
{
    for (;;) {
        while (gbt_node *left = node->left) {
            node->left = stack;
            stack = node;
            ++depth;
            if constexpr (Watch::watching) {
                if (depth > pending_capacity)
                    watch->deeper(stack, depth);
            }
            node = left;
        }
        for (;;) {
            tail->right = node;
            tail = node;
            ++count;
            if (gbt_node *right = node->right) {
                node = right;
                break;
            }
            if (stack == nullptr)
                return tail;
            node = stack;
            stack = node->left;
            if constexpr (Watch::watching) {
                if (depth > pending_capacity)
                    watch->shallower(node);
            }
            --depth;
        }
    }
}

/*
 * Threads the subtree under `top` into an ascending list through the nodes'
 * right links, after `tail`, and returns the list's last node (`tail` itself
 * for an empty subtree, whose right link is left alone). Adds the node count
 * to `count`. One pass: each node is appended when it is visited, after its
 * right link was read, and the predecessor's right link it overwrites was
 * read before. Left links keep stale values (thread_deep's stack), which the
 * shape linking overwrites.
 *
 * Every record must be plain, and the subtree's shape is lost: only for a
 * subtree that is rebuilt whatever the walk finds. With a turn_watch, traces
 * where subtree_weight would.
 */
// Most walks stay within walk_capacity pending ancestors: an array holds
// them, with no write to their links and no turn count, and only a deeper
// path moves them into thread_deep's linked stack.
template <class Watch>
gbt_node *thread_subtree(gbt_node *top, gbt_node *tail, std::int64_t &count, Watch *watch) noexcept
{
    if (top == nullptr)
        return tail;
    gbt_node *pending[walk_capacity]; // the ancestors the walk turned left at
    unsigned depth = 0;
    std::int64_t visited = 0;
    gbt_node *node = top;
    for (;;) {
        while (gbt_node *left = node->left) {
            if (depth == walk_capacity) VORBEL_DETAIL_UNLIKELY {
                // The pending ancestors move to the records' own links.
                gbt_node *stack = nullptr;
                for (unsigned k = 0; k < depth; ++k) {
                    pending[k]->left = stack;
                    stack = pending[k];
                }
                count += visited;
                return thread_deep(node, stack, depth, tail, count, watch);
            }
            pending[depth++] = node;
            node = left;
        }
        for (;;) {
            tail->right = node;
            tail = node;
            ++visited;
            if (gbt_node *right = node->right) {
                node = right;
                break;
            }
            if (depth == 0) {
                count += visited;
                return tail;
            }
            node = pending[--depth];
        }
    }
}

/*
 * The shape fold_vine gives n nodes, linked directly from the nodes in
 * ascending order. With weight W = n + 1, P the largest power of two not
 * above W, F = P - 1 and D = W - P (D < P):
 *
 * The F nodes of the full levels form a perfect tree. Numbered f = 1 .. F in
 * order, node f has height ctz(f); for a height h > 0 its children are
 * f - 2^(h-1) and f + 2^(h-1), and P / 2 is the top. Node f is the right
 * child of its parent when bit h + 1 of f is set.
 *
 * The D nodes of the last level are spread as the leaf pass of fold_vine
 * spreads its rotations: one lies directly before full-level node f wherever
 * floor(f D / F) steps up, found by an accumulator that gains D per
 * full-level node and wraps at F. It is the left child of f when f is odd,
 * else the right child of f - 1. W = 12 (P = 8, D = 4: before f = 2, 4, 6,
 * 7), nodes by rank, full-level number after the '/':
 *
 *                       6/4
 *                 /            \
 *             3/2                9/6
 *            /    \            /     \
 *         1/1     4/3       7/5      11/7
 *            \       \         \     /
 *             2       5         8   10
 *
 * One pass in order: each node's links are written once, from the node
 * itself or from a later one (a right child links itself to its parent, the
 * latest node one level up; a parent takes the latest node one level down as
 * its left child). Source provides take(), the next node; the pass writes
 * only nodes it has taken.
 */
template <class Source>
gbt_node *link_shape(Source &source, std::uint64_t count) noexcept
{
    const std::uint64_t full = bit_floor(count + 1) - 1; // F = 2^levels - 1
    const std::uint64_t leaves = count - full;           // D
    const auto levels = static_cast<unsigned>(bit_width(full));
    std::uint64_t accumulator = 0;
    // The last-level node before the next full-level one, or NULL.
    // Without a branch: where the accumulator wraps is spread like a
    // Bresenham line, which a branch predictor guesses no better than a
    // coin. The next node is always there (a full-level node follows).
    gbt_node none;
    const auto leaf = [&]() -> gbt_node * {
        accumulator += leaves;
        const bool wraps = accumulator >= full;
        accumulator -= wraps ? full : 0;
        gbt_node *const candidate = source.take_if(wraps);
        gbt_node *const linked = wraps ? candidate : &none;
        linked->left = nullptr;
        linked->right = nullptr;
        return wraps ? candidate : nullptr;
    };
    if (full == 1) {
        gbt_node *const l1 = leaf();
        gbt_node *const n1 = source.take();
        n1->left = l1;
        n1->right = nullptr;
        return n1;
    }
    // Four full-level nodes g - 3 .. g at a time (g = 4, 8, ...), with the
    // last-level nodes before them (l1 .. l4, where the accumulator wraps):
    //
    //                  n2            n4: height 2 or more, linked through
    //                /    \             latest[], the latest full-level
    //             n1        n3          node of each height (below 64)
    //            /  \      /  \      l: last level
    //          l1    l2  l3    l4
    //
    // n2 (number g - 2, height 1) is the right child of the n4 before it
    // when bit 2 of g is clear, else the left child of its own n4. F ends
    // with g - 3 .. g - 1 (g = F + 1): the last n2 has no n4.
    gbt_node *latest[64];
    for (std::uint64_t g = 4;; g += 4) {
        gbt_node *const l1 = leaf();
        gbt_node *const n1 = source.take();
        n1->left = l1;
        n1->right = leaf();
        gbt_node *const n2 = source.take();
        gbt_node *const l3 = leaf();
        gbt_node *const n3 = source.take();
        n3->left = l3;
        n2->left = n1;
        n2->right = n3;
        if ((g & 4) == 0)
            latest[2]->right = n2;
        latest[1] = n2;
        if (g > full) {
            n3->right = nullptr;
            break;
        }
        n3->right = leaf();
        gbt_node *const n4 = source.take();
        const auto height = static_cast<unsigned>(countr_zero(g));
        n4->left = latest[height - 1];
        if ((g >> (height + 1)) & 1)
            latest[height + 1]->right = n4;
        latest[height] = n4;
    }
    return latest[levels - 1];
}

// Sources for link_shape.
struct list_source {
    gbt_node *next; // a list through right links
    gbt_node *take() noexcept
    {
        gbt_node *const node = next;
        next = node->right;
        return node;
    }
    // The next node, taken only when `taking`.
    gbt_node *take_if(bool taking) noexcept
    {
        gbt_node *const node = next;
        gbt_node *const after = node->right;
        next = taking ? after : node;
        return node;
    }
};

// Records ahead of the bulk build's writes: far enough to cover a miss on
// scattered records.
inline constexpr std::uint64_t prefetch_distance = 8;

struct array_source {
    gbt_node *const *nodes;
    std::uint64_t last; // index of the last node
    std::uint64_t read = 0;
    gbt_node *take() noexcept
    {
        __builtin_prefetch(nodes[read + prefetch_distance < last ? read + prefetch_distance : last], 1);
        return nodes[read++];
    }
    gbt_node *take_if(bool taking) noexcept
    {
        gbt_node *const node = nodes[read];
        read += taking ? 1 : 0;
        return node;
    }
};

// The subtree under *link rebuilt from the ascending list `first` of its
// `count` nodes, as perfect_balance with `weight` leaves it: the weight - 1
// smallest nodes folded, the rest a right chain below the largest of them.
// The list ends with a NULL right link. Source reads the list (list_source,
// or one that also fetches ahead).
template <class Source = list_source>
void link_list(gbt_node **link, gbt_node *first, std::int64_t count, std::int64_t weight) noexcept
{
    const std::int64_t folded = weight <= 1 ? 0 : weight - 1 < count ? weight - 1 : count;
    Source source{first};
    gbt_node *const top = folded > 0 ? link_shape(source, static_cast<std::uint64_t>(folded)) : nullptr;
    gbt_node *const chain = source.next; // the nodes not folded
    if (chain == nullptr) {
        *link = top;
        return;
    }
    for (gbt_node *node = chain; node != nullptr; node = node->right)
        node->left = nullptr;
    if (top == nullptr) {
        *link = chain;
        return;
    }
    gbt_node *largest = top;
    while (largest->right != nullptr)
        largest = largest->right;
    largest->right = chain;
    *link = top;
}

// perfect_balance on plain records; false where the exact route must run,
// with nothing written. With a host, every record is checked by a first
// walk before the threading walk writes; without one, the threading walk is
// the only one.
template <class Access>
bool perfect_balance_direct(Access mem, gbt_node **link, std::int64_t weight) noexcept
{
    if (!mem.plain(link))
        return false;
    gbt_node *const top = *link;
    if constexpr (!Access::always_plain) {
        if (plain_count(mem, top) < 0)
            return false;
    }
    if (top == nullptr)
        return true;
    gbt_node anchor;
    std::int64_t count = 0;
    thread_subtree<no_watch>(top, &anchor, count, nullptr)->right = nullptr;
    link_list(link, anchor.right, count, weight);
    return true;
}

/*
 * One level of the climb: the ancestor and its other subtree join the run,
 * the ascending list of the nodes below the ancestor on the new node's side.
 * In order they come before the run when the new node lies right of the
 * ancestor, after it otherwise:
 *
 *      sibling nodes, ancestor, run         run, ancestor, sibling nodes
 *
 * Returns the sibling's node count.
 */
struct run_list {
    gbt_node *first;
    gbt_node *last;

    template <class Watch>
    std::int64_t add_level(gbt_node *ancestor, gbt_node *sibling, bool from_right, Watch *watch) noexcept
    {
        std::int64_t count = 0;
        if (from_right) {
            ancestor->right = first;
            gbt_node anchor;
            thread_subtree(sibling, &anchor, count, watch)->right = ancestor;
            first = sibling != nullptr ? anchor.right : ancestor;
        } else {
            last->right = ancestor;
            last = thread_subtree(sibling, ancestor, count, watch);
        }
        return count;
    }
};

// The scapegoat search and its rebuild on plain records, after the second
// descent recorded `path` (as in rebuild_scapegoat). The same weights, the
// same scapegoat, the same tree; false where the exact route must run, with
// nothing written.
//
// Without a host, and with `tree_weight` (the tree's weight as insertion
// counted it) such that the top qualifies (below), the climb threads each
// sibling into the run as it counts it: one walk of every node. Otherwise
// it counts first, checking every record, and threads the levels once the
// scapegoat is found.
template <class Access>
bool rebuild_scapegoat_direct(Access mem, gbt_node **const *path, std::uint64_t depth, spill_report &report,
                              std::int64_t tree_weight) noexcept
{
    gbt_node **child_link = path[depth - 1];
    if (!mem.plain(child_link))
        return false;
    gbt_node *const added = *child_link;
    if (!mem.plain(added))
        return false;
    run_list run{added, added};

    // Threading as the climb counts writes before the scapegoat is known, so
    // it needs one to be sure: the top qualifies when the whole tree weighs
    // less than the depth's entry. The tree weighs tree_weight, or one more
    // in a root record that was zero-filled instead of initialised; a weight
    // one below the entry, and one that is not positive, leave it open.
    bool threading = false;
    if constexpr (Access::always_plain)
        threading = tree_weight > 0 && tree_weight + 1 < min_weight_for_depth[depth];
    watching_turns watch(report);

    // Counted levels not yet threaded, lowest first.
    gbt_node *ancestors[path_capacity];
    gbt_node *siblings[path_capacity];
    bool from_right[path_capacity];
    unsigned levels = 0;

    std::int64_t weight = 2; // the path side: the new node alone
    for (std::uint64_t ancestor_depth = depth - 1; ancestor_depth >= 1; --ancestor_depth) {
        const std::uint64_t height = depth - ancestor_depth + 1;
        gbt_node **ancestor_link = path[ancestor_depth - 1];
        if (!mem.plain(ancestor_link))
            return false;
        gbt_node *const ancestor = *ancestor_link;
        if (!mem.plain(ancestor))
            return false;
        const bool right = child_link != &ancestor->left;
        gbt_node *const sibling = right ? ancestor->left : ancestor->right;
        std::int64_t count;
        if (threading) {
            count = run.add_level(ancestor, sibling, right, &watch);
        } else {
            count = plain_count(mem, sibling);
            if (count < 0)
                return false;
            ancestors[levels] = ancestor;
            siblings[levels] = sibling;
            from_right[levels] = right;
            ++levels;
        }
        weight += count + 1;
        if (weight >= min_weight_for_depth[height]) {
            child_link = ancestor_link;
            continue;
        }
        for (unsigned k = 0; k < levels; ++k)
            run.add_level<no_watch>(ancestors[k], siblings[k], from_right[k], nullptr);
        run.last->right = nullptr;
        link_list(ancestor_link, run.first, weight - 1, weight);
        return true;
    }
    // No ancestor qualified. Counting first, nothing is written, as in the
    // exact route. Threading, the top was sure to qualify unless tree_weight
    // is off by more than a zero-filled root record makes it: the tree is
    // already flattened, so it is rebuilt whole, every node kept.
    if (threading) {
        run.last->right = nullptr;
        link_list(path[0], run.first, weight - 1, weight);
    }
    return true;
}

inline gbt_node *link_perfect_shape(gbt_node *const *nodes, std::int64_t count) noexcept
{
    array_source source{nodes, static_cast<std::uint64_t>(count) - 1};
    return link_shape(source, static_cast<std::uint64_t>(count));
}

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

// Out of line wherever it is compiled: a rebuild is rare beside the walks
// that call it, and would crowd their loops.
template <class Access>
[[gnu::noinline]] void perfect_balance(Access mem, gbt_node **link, std::int64_t weight) noexcept
{
    if (perfect_balance_direct(mem, link, weight))
        return;
    const std::int64_t count = flatten_to_vine(mem, link);
    if (count == 0)
        return;
    // A weight above the true one would make the passes walk off the vine.
    if (weight > count + 1)
        weight = count + 1;
    fold_vine(mem, link, weight);
}

// Whole-tree rebuild for an insertion too deep for the recorded path: exact
// count, no comparator call.
template <class Access>
void rebuild_whole_tree(Access mem, gbt_root *root, spill_report &report) noexcept
{
    const std::int64_t weight = subtree_weight(mem, mem.read(&root->root_node), report);
    perfect_balance(mem, &root->root_node, weight);
}

// After a node was linked at `depth` into a tree too light for that depth,
// through the links in `path` (path[k] the link through which the node at
// depth k + 1 is reached; only path[0] .. path[depth - 1], and only for depth
// <= deepest_partial_rebuild, are read): finds the lowest ancestor whose
// subtree is too light for its height (the scapegoat) and rebuilds it
// perfectly balanced, or rebuilds the whole tree when the node lies too deep
// for a path. `tree_weight` is the tree's weight as the insertion counted
// it. No comparator call.
template <class Access>
[[gnu::noinline]] void rebuild_on_path(Access mem, gbt_root *root, gbt_node **const *path,
                                       std::uint64_t depth, std::int64_t tree_weight) noexcept
{
    spill_report report{&Access::trace_stack_overflow};
    if (depth > deepest_partial_rebuild)
        return rebuild_whole_tree(mem, root, report);
    if (rebuild_scapegoat_direct(mem, path, depth, report, tree_weight))
        return;

    std::int64_t weight = 2; // the path side: the new node alone
    gbt_node **child_link = path[depth - 1];
    for (std::uint64_t ancestor_depth = depth - 1; ancestor_depth >= 1; --ancestor_depth) {
        const std::uint64_t height = depth - ancestor_depth + 1;
        gbt_node **ancestor_link = path[ancestor_depth - 1];
        gbt_node *ancestor = mem.read(ancestor_link);
        gbt_node *sibling =
            child_link == &ancestor->left ? mem.read(&ancestor->right) : mem.read(&ancestor->left);
        weight += subtree_weight(mem, sibling, report);
        if (weight < min_weight_for_depth[height])
            return perfect_balance(mem, ancestor_link, weight);
        child_link = ancestor_link;
    }
    // No ancestor qualified: treeweight disagrees with the nodes. Rebuild nothing.
}

// rebuild_on_path for an insertion that kept no path (the C calls): order
// repeats the insertion's descent to record it, one call per node above
// `node`.
template <class Access, class Order>
[[gnu::noinline]] void rebuild_scapegoat(Access mem, gbt_root *root, const gbt_node *node, Order order,
                                         std::uint64_t depth, std::int64_t tree_weight)
{
    gbt_node **path[path_capacity];
    if (depth <= deepest_partial_rebuild) {
        gbt_node **link = &root->root_node;
        path[0] = link;
        for (std::uint64_t k = 1; k < depth; ++k) {
            gbt_node *n = mem.read(link);
            link = order(node, n) < 0 ? &n->left : &n->right;
            path[k] = link;
        }
    }
    rebuild_on_path(mem, root, path, depth, tree_weight);
}

} // namespace vorbel::core

#endif
