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
//
// Each rebuild has two routes to the same tree. The exact route above is the
// one a host observes, access for access. Where every record it would touch
// is plain (tree.h), the direct route runs instead, with no vine and no
// rotation: the climb collects the subtree's nodes in order while it counts
// them (run_collector), and perfect_shape_builder links each node straight
// into its final place, block by block, where the exact route rotates most
// nodes twice and walks the vine once per level. A subtree too large to
// collect is walked a second time. The direct route checks every record
// before it reads it and writes nothing before it has counted them all, so
// at the first record that is not plain it gives up with nothing written and
// the exact route runs.
#include "tree.h"

#include <bit>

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

// The direct walks give up on a path that turns left more than walk_capacity
// times, or (descending) right. A subtree whose paths turn left at no more
// than 32 nodes turns left at no more than 32 nodes with two children, so
// subtree_weight would not spill on it and the exact route would not have
// traced: the direct route traces nothing. A tree kept balanced turns 33
// times one way on a path only from 22830268 nodes on (a node at depth 34 or
// more, min_weight_for_depth[34]); such a subtree takes the exact route.
constexpr unsigned walk_capacity = pending_capacity;

// In-order walk of the subtree under `top` on plain records: visit(node) for
// each node, in ascending order (descending when `descending`). Each node's
// links are read before its visit and never after it, so the visit may
// relink the node it is given and every node visited before it. Returns
// false, part way, at the first record that is not plain or at a path with
// too many turns, before reading it; a walk that ran to the end once runs to
// the end again on the same subtree.
template <bool descending, class Access, class Visit>
bool walk_in_order(Access mem, gbt_node *top, Visit &&visit) noexcept
{
    const auto first_side = [](gbt_node *node) { return descending ? node->right : node->left; };
    const auto second_side = [](gbt_node *node) { return descending ? node->left : node->right; };
    if (top == nullptr)
        return true;
    // The ancestors whose second side is still to come; an ascending walk
    // turned left at each of them. A descending walk counts its left turns
    // apart: those of the current node, and those above each pending one.
    gbt_node *pending[walk_capacity];
    unsigned pending_turns[descending ? walk_capacity : 1];
    unsigned pending_count = 0;
    unsigned left_turns = 0;
    gbt_node *node = top;
    for (;;) {
        // Down the first side of a subtree not yet walked.
        if (!mem.plain(node)) [[unlikely]]
            return false;
        while (gbt_node *next = first_side(node)) {
            if (pending_count == walk_capacity || !mem.plain(next)) [[unlikely]]
                return false;
            if constexpr (descending)
                pending_turns[pending_count] = left_turns;
            pending[pending_count++] = node;
            node = next;
        }
        // Visit node, and every pending ancestor whose second side is
        // empty, up to the next second side.
        for (;;) {
            gbt_node *next = second_side(node);
            visit(node);
            if (next != nullptr) {
                if constexpr (descending) {
                    if (++left_turns > walk_capacity) [[unlikely]]
                        return false;
                }
                node = next;
                break;
            }
            if (pending_count == 0)
                return true;
            node = pending[--pending_count];
            if constexpr (descending)
                left_turns = pending_turns[pending_count];
        }
    }
}

// Node count of the subtree under `top`, or -1 where walk_in_order gives up.
template <class Access>
std::int64_t plain_count(Access mem, gbt_node *top) noexcept
{
    std::int64_t count = 0;
    return walk_in_order<false>(mem, top, [&](gbt_node *) { ++count; }) ? count : -1;
}

/*
 * The shape fold_vine gives n nodes, linked directly. With weight W = n + 1,
 * P the largest power of two not above W, F = P - 1 and D = W - P (D < P):
 *
 * The F nodes of the full levels form a perfect tree. Numbered f = 1 .. F in
 * order, node f has height ctz(f), and for a height h > 0 the children
 * f - 2^(h-1) and f + 2^(h-1); P / 2 is the top.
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
 * Blocks. The positions f = j 2^b + 1 .. (j + 1) 2^b - 1 (b = block_bits)
 * with their last-level nodes form a subtree of their own whose in-order run
 * is contiguous; the full-level node (j + 1) 2^b after it, the separator,
 * lies higher, and the last-level node before the separator, if any, is the
 * right child of the block's last node and ends its run. A block is linked in
 * two passes over a buffer of its run (link_block); the block tops and the
 * separators, one node in 2^b, then form a perfect tree of their own
 * (upper_links). A tree of F < 2^b is one block without separator.
 */
// 2^9 full-level positions per block: a partial rebuild of up to 1024 nodes
// (every one up to height 14, min_weight_for_depth[14] = 793) is collected
// whole and linked from its run, and the buffer costs a rebuild 8 KiB of
// stack.
constexpr unsigned block_bits = 9;
// A block's run (2^b - 1 full-level nodes, at most 2^b last-level ones) and
// its separator.
constexpr unsigned shape_buffer_capacity = 2u << block_bits;
// Records ahead of the bulk build's writes: far enough to cover a miss on
// scattered records.
constexpr std::uint64_t prefetch_distance = 8;

// The perfect tree over block tops (odd positions) and separators (even
// positions), linked as they arrive in order. A block top keeps its links.
class upper_links {
public:
    explicit upper_links(std::uint64_t top_position) noexcept : top_position_(top_position) {}

    void push(gbt_node *element, bool separator) noexcept
    {
        const auto height = static_cast<unsigned>(std::countr_zero(position_));
        if (separator) {
            element->left = latest_[height - 1];
            element->right = nullptr; // until its right child arrives
        }
        if ((position_ >> (height + 1)) & 1)
            latest_[height + 1]->right = element;
        latest_[height] = element;
        if (position_ == top_position_)
            top_ = element;
        ++position_;
    }
    gbt_node *top() const noexcept { return top_; }

private:
    const std::uint64_t top_position_;
    std::uint64_t position_ = 1;
    gbt_node *top_ = nullptr;
    // The latest element of each height, written before it is read: a
    // position's height is at most 63 and its parent's slot one above.
    gbt_node *latest_[65];
};

class perfect_shape_builder {
public:
    // count < 2^32: f D fits in 64 bits. `buffer` holds shape_buffer_capacity
    // nodes while nodes are pushed one at a time, and the second pass of
    // push_all_from.
    perfect_shape_builder(std::uint64_t count, gbt_node **buffer) noexcept
        : buffer_(buffer), height_(static_cast<unsigned>(std::countr_zero(std::bit_floor(count + 1)))),
          full_((std::uint64_t{1} << height_) - 1), leaves_(count + 1 - (full_ + 1)),
          block_full_(height_ <= block_bits ? full_ : (std::uint64_t{1} << block_bits) - 1),
          blocks_(height_ <= block_bits ? 1 : std::uint64_t{1} << (height_ - block_bits)), upper_(blocks_)
    {
        begin_block();
    }

    // The next node, in ascending order.
    void push(gbt_node *node) noexcept
    {
        buffer_[filled_++] = node;
        if (filled_ == run_)
            finish_block(buffer_, buffer_);
    }

    // All `count` nodes at once, in ascending order in `nodes`, which serves
    // as the buffer and is overwritten.
    void push_all(gbt_node **nodes) noexcept
    {
        while (block_ < blocks_) {
            gbt_node **run = nodes;
            nodes += run_;
            finish_block(run, run);
        }
    }

    // All `count` nodes at once from an array that stays as it is; the
    // buffer holds each block's second pass. Records are prefetched ahead of
    // their writes, for nodes scattered in memory.
    void push_all_from(gbt_node *const *nodes) noexcept
    {
        while (block_ < blocks_) {
            gbt_node *const *run = nodes;
            nodes += run_;
            finish_block<true>(run, buffer_);
        }
    }

    gbt_node *top() const noexcept { return blocks_ == 1 ? single_top_ : upper_.top(); }

private:
    // floor(f D / F): the last-level nodes before full-level node f + 1.
    std::uint64_t leaves_up_to(std::uint64_t f) const noexcept
    {
        return leaves_ == 0 ? 0 : f * leaves_ / full_;
    }

    void begin_block() noexcept
    {
        filled_ = 0;
        if (blocks_ == 1) {
            run_ = full_ + leaves_;
            return;
        }
        const std::uint64_t first = block_ << block_bits; // full-level nodes before the block
        const bool last = block_ + 1 == blocks_;
        const std::uint64_t end = last ? full_ : first + (std::uint64_t{1} << block_bits);
        run_ = end - first + leaves_up_to(end) - leaves_up_to(first);
    }

    // The block whose run is run[0 .. run_ - 1], with pass 2 over `even`
    // (which may be the run itself).
    template <bool prefetching = false>
    void finish_block(gbt_node *const *run, gbt_node **even) noexcept
    {
        const bool last = block_ + 1 == blocks_;
        gbt_node *top = link_block<prefetching>(run, even, !last);
        if (blocks_ == 1) {
            single_top_ = top;
        } else {
            upper_.push(top, false);
            if (!last)
                upper_.push(run[run_ - 1], true);
        }
        ++block_;
        if (block_ < blocks_)
            begin_block();
    }

    /*
     * Links the block whose run is run[0 ..]. Pass 1 takes the full-level
     * nodes four at a time, g = 4m + 1 .. 4m + 4 with the last-level nodes
     * before them (l1 .. l4, each present where the accumulator wraps):
     *
     *                  n2            n4: linked by pass 2
     *                /    \
     *             n1        n3
     *            /  \      /  \
     *          l1    l2  l3    l4
     *
     * and moves the even ones to the front, E(g / 2) = even[g / 2 - 1]: in
     * place when `even` is `run`, as that index never passes the read index.
     * The block ends with 4m + 1 .. 4m + 3 (its count is 2^h - 1, h >= 2), or
     * is a single node.
     * Pass 2 links the nodes of height 2 and more by perfect-tree numbering
     * over E. Returns the block's top; with a separator, the last-level node
     * before it (if any) is the right child of the block's last node.
     */
    template <bool prefetching>
    gbt_node *link_block(gbt_node *const *run, gbt_node **even, bool separator) noexcept
    {
        // Numbered from 1, without forming a pointer before `even`.
        const auto E = [even](std::uint64_t k) -> gbt_node *& { return even[k - 1]; };
        gbt_node none; // the links of an absent last-level node
        std::uint64_t read = 0;
        std::uint64_t acc = accumulator_;
        // Every run index is `read` at some call below, so prefetching from
        // both covers each record once; clamped to the block's run.
        const auto ahead = [&]() {
            if constexpr (prefetching) {
                const std::uint64_t at =
                    read + prefetch_distance < run_ ? read + prefetch_distance : run_ - 1;
                __builtin_prefetch(run[at], 1);
            }
        };
        // The last-level node before the next full-level one, or NULL.
        const auto leaf = [&]() -> gbt_node * {
            ahead();
            acc += leaves_;
            const std::uint64_t wraps = acc >= full_ ? 1 : 0;
            acc -= full_ & (0 - wraps);
            gbt_node *const candidate = run[read]; // that node or the next one
            read += wraps;
            gbt_node *const present = wraps != 0 ? candidate : nullptr;
            gbt_node *const linked = wraps != 0 ? candidate : &none;
            linked->left = nullptr;
            linked->right = nullptr;
            return present;
        };
        const auto full_level = [&]() {
            ahead();
            return run[read++];
        };

        if (block_full_ == 1) {
            gbt_node *const l1 = leaf();
            gbt_node *const n1 = full_level();
            n1->left = l1;
            n1->right = nullptr;
            accumulator_ = acc;
            return n1;
        }
        const std::uint64_t quads = block_full_ / 4;
        for (std::uint64_t m = 0; m < quads; ++m) {
            gbt_node *const l1 = leaf();
            gbt_node *const n1 = full_level();
            gbt_node *const l2 = leaf();
            gbt_node *const n2 = full_level();
            gbt_node *const l3 = leaf();
            gbt_node *const n3 = full_level();
            gbt_node *const l4 = leaf();
            gbt_node *const n4 = full_level();
            n1->left = l1;
            n1->right = l2;
            n2->left = n1;
            n2->right = n3;
            n3->left = l3;
            n3->right = l4;
            E(2 * m + 1) = n2;
            E(2 * m + 2) = n4;
        }
        gbt_node *const l1 = leaf();
        gbt_node *const n1 = full_level();
        gbt_node *const l2 = leaf();
        gbt_node *const n2 = full_level();
        gbt_node *const l3 = leaf();
        gbt_node *const n3 = full_level();
        n1->left = l1;
        n1->right = l2;
        n2->left = n1;
        n2->right = n3;
        n3->left = l3;
        n3->right = separator ? leaf() : nullptr;
        E(2 * quads + 1) = n2;
        accumulator_ = acc;

        const std::uint64_t count = 2 * quads + 1; // E(1 .. count), 2^(h-1) - 1
        const std::uint64_t middle = (count + 1) / 2;
        for (std::uint64_t half = 1; half < middle; half *= 2) {
            for (std::uint64_t k = 2 * half; k <= count; k += 4 * half) {
                E(k)->left = E(k - half);
                E(k)->right = E(k + half);
            }
        }
        return E(middle);
    }

    gbt_node **const buffer_;
    const unsigned height_;          // log2(P)
    const std::uint64_t full_;       // F
    const std::uint64_t leaves_;     // D
    const std::uint64_t block_full_; // full-level nodes per block
    const std::uint64_t blocks_;
    std::uint64_t block_ = 0;       // the current block
    std::uint64_t run_ = 0;         // its run, with the separator
    std::uint64_t filled_ = 0;      // of it in buffer_
    std::uint64_t accumulator_ = 0; // f D mod F before the current block
    gbt_node *single_top_ = nullptr;
    upper_links upper_;
};

// perfect_balance on plain records; false where the exact route must run,
// with nothing written.
template <class Access>
bool perfect_balance_direct(Access mem, gbt_node **link, std::int64_t weight) noexcept
{
    if (!mem.plain(link))
        return false;
    gbt_node *const top = *link;
    const std::int64_t count = plain_count(mem, top);
    if (count <= 0)
        return count == 0;
    if (count > std::int64_t{UINT32_MAX})
        return false;
    // The weight - 1 smallest nodes folded, the rest a right chain below the
    // largest of them, as fold_vine leaves a vine longer than its weight.
    const std::int64_t folded = weight <= 1 ? 0 : weight - 1 < count ? weight - 1 : count;
    gbt_node *buffer[shape_buffer_capacity];
    perfect_shape_builder shape(static_cast<std::uint64_t>(folded), buffer);
    std::int64_t seen = 0;
    gbt_node *last = nullptr;  // of the chain
    gbt_node *first = nullptr; // of the chain
    walk_in_order<false>(mem, top, [&](gbt_node *node) {
        if (seen++ < folded) {
            shape.push(node);
            return;
        }
        node->left = nullptr;
        if (last != nullptr)
            last->right = node;
        else
            first = node;
        last = node;
    });
    if (last != nullptr)
        last->right = nullptr;
    if (folded == 0) {
        *link = first;
        return true;
    }
    gbt_node *const folded_top = shape.top();
    if (first != nullptr) {
        gbt_node *largest = folded_top;
        while (largest->right != nullptr)
            largest = largest->right;
        largest->right = first;
    }
    *link = folded_top;
    return true;
}

// The nodes of a partial rebuild in order, collected while the climb counts
// them: the climb adds below (right of) each level it passes on the new
// node's left, above it on its right, so the run grows at both ends; a full
// end moves the run to the other one. When the run no longer fits it is
// dropped, and the rebuild walks the subtree again.
class run_collector {
public:
    explicit run_collector(gbt_node *added) noexcept
    {
        front_ = back_ = shape_buffer_capacity / 2;
        nodes_[back_++] = added;
    }
    bool dropped() const noexcept { return dropped_; }
    std::uint64_t size() const noexcept { return back_ - front_; }
    gbt_node **run() noexcept { return nodes_ + front_; }
    gbt_node **buffer() noexcept { return nodes_; }

    void prepend(gbt_node *node) noexcept
    {
        if (front_ == 0) [[unlikely]] {
            if (!make_room(false))
                return;
        }
        nodes_[--front_] = node;
    }
    void append(gbt_node *node) noexcept
    {
        if (back_ == shape_buffer_capacity) [[unlikely]] {
            if (!make_room(true))
                return;
        }
        nodes_[back_++] = node;
    }

private:
    // Moves the run to the far end from the side that is full.
    bool make_room(bool at_back) noexcept
    {
        const unsigned length = back_ - front_;
        if (dropped_ || length == shape_buffer_capacity) {
            // Both ends full from now on: every later node is dropped too.
            dropped_ = true;
            front_ = 0;
            back_ = shape_buffer_capacity;
            return false;
        }
        const unsigned to = at_back ? 0 : shape_buffer_capacity - length;
        __builtin_memmove(nodes_ + to, nodes_ + front_, length * sizeof nodes_[0]);
        front_ = to;
        back_ = to + length;
        return true;
    }

    gbt_node *nodes_[shape_buffer_capacity];
    unsigned front_, back_;
    bool dropped_ = false;
};

// The scapegoat search and its rebuild on plain records, after the second
// descent recorded `path` (as in rebuild_scapegoat). The same weights, the
// same scapegoat, the same tree; false where the exact route must run, with
// nothing written.
template <class Access>
bool rebuild_scapegoat_direct(Access mem, gbt_node **const *path, std::uint64_t depth) noexcept
{
    // The climb, lowest level first: each ancestor, whether the new node lies
    // in its right subtree, and its other child.
    gbt_node *ancestors[path_capacity];
    gbt_node *siblings[path_capacity];
    bool from_right[path_capacity];
    unsigned levels = 0;

    gbt_node **child_link = path[depth - 1];
    if (!mem.plain(child_link))
        return false;
    gbt_node *const added = *child_link;
    if (!mem.plain(added))
        return false;
    run_collector collected(added);
    std::int64_t weight = 2; // the path side: the new node alone
    for (std::uint64_t ancestor_depth = depth - 1; ancestor_depth >= 1; --ancestor_depth) {
        const std::uint64_t height = depth - ancestor_depth + 1;
        gbt_node **ancestor_link = path[ancestor_depth - 1];
        if (!mem.plain(ancestor_link))
            return false;
        gbt_node *ancestor = *ancestor_link;
        if (!mem.plain(ancestor))
            return false;
        const bool right = child_link != &ancestor->left;
        gbt_node *sibling = right ? ancestor->left : ancestor->right;
        // In order, the level's nodes come before the run when the new node
        // lies right of the ancestor (sibling, ancestor), else after it
        // (ancestor, sibling).
        std::int64_t count = -1;
        if (!collected.dropped()) {
            const std::uint64_t before = collected.size();
            bool walked;
            if (right) {
                collected.prepend(ancestor);
                walked = walk_in_order<true>(mem, sibling, [&](gbt_node *node) { collected.prepend(node); });
            } else {
                collected.append(ancestor);
                walked = walk_in_order<false>(mem, sibling, [&](gbt_node *node) { collected.append(node); });
            }
            if (!walked)
                return false;
            if (!collected.dropped())
                count = static_cast<std::int64_t>(collected.size() - before) - 1;
        }
        if (count < 0) {
            count = plain_count(mem, sibling);
            if (count < 0)
                return false;
        }
        ancestors[levels] = ancestor;
        siblings[levels] = sibling;
        from_right[levels] = right;
        ++levels;
        weight += count + 1;
        if (weight >= min_weight_for_depth[height]) {
            child_link = ancestor_link;
            continue;
        }
        const auto count_all = static_cast<std::uint64_t>(weight - 1);
        if (!collected.dropped()) {
            perfect_shape_builder shape(count_all, collected.buffer());
            shape.push_all(collected.run());
            *ancestor_link = shape.top();
            return true;
        }
        // Too many to collect: a second walk, in order (the levels the new
        // node lies right of from the top, the new node, the levels it lies
        // left of from the bottom).
        perfect_shape_builder shape(count_all, collected.buffer());
        const auto push = [&](gbt_node *node) { shape.push(node); };
        for (unsigned k = levels; k-- > 0;) {
            if (from_right[k]) {
                walk_in_order<false>(mem, siblings[k], push);
                shape.push(ancestors[k]);
            }
        }
        shape.push(added);
        for (unsigned k = 0; k < levels; ++k) {
            if (!from_right[k]) {
                shape.push(ancestors[k]);
                walk_in_order<false>(mem, siblings[k], push);
            }
        }
        *ancestor_link = shape.top();
        return true;
    }
    return true; // no ancestor qualified, as in the exact route
}

} // namespace

gbt_node *link_perfect_shape(gbt_node *const *nodes, std::int64_t count) noexcept
{
    gbt_node *buffer[shape_buffer_capacity];
    perfect_shape_builder shape(static_cast<std::uint64_t>(count), buffer);
    shape.push_all_from(nodes);
    return shape.top();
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

template <class Access>
void perfect_balance(Access mem, gbt_node **link, std::int64_t weight) noexcept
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
    if (rebuild_scapegoat_direct(mem, path, depth))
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
