// Internal routines shared by the tree's translation units:
//
//   rebuild.cpp  the rebuild engine: vine flattening and folding,
//                perfect_balance, subtree counting, the scapegoat search
//   gbt.cpp      the walks (descents, neighbours, threaded steps) and the
//                C entry points of the tree
//   cursor.cpp   in-order cursors
//   bulk_build.cpp  gbt_build_sorted
//
// Each routine is a template over the access of the call and, where it
// compares, over the order of the call; the file that defines it explicitly
// instantiates it for memory_access and direct_access (and for plain_order and
// context_order).
#ifndef VORBEL_SRC_TREE_H
#define VORBEL_SRC_TREE_H

#include <cstdint>
#include <limits>

#include "access/memory_access.h"
#include "vorbel/gbt.h"

namespace vorbel {

// ---- Access requirements ------------------------------------------------------
//
// An Access is the one way a routine touches a record field. The two types
// (access/memory_access.h) are memory_access, for a process with a host, and
// direct_access, for one without. An Access is a small value, passed by value
// and copied freely; it is made once per exported operation by
// with_memory_access, and every routine that operation runs gets that same
// value. A routine never calls an exported function: that would make a second
// Access and ask the host for its context a second time.
//
// An Access type provides these const noexcept members:
//
//   gbt_node *read(gbt_node *const *field)
//   std::uint32_t read(const std::uint32_t *field)
//       Returns the field's current value, including every write this
//       operation made to it: a plain load, or one call of the host's read
//       accessor.
//
//   void write(gbt_node **field, gbt_node *value)
//   void write(std::uint32_t *field, std::uint32_t value)
//       Stores value in the field: a plain store, or one call of the host's
//       write accessor.
//
//   void fill(gbt_node *record)
//       Sets both children of a 16-byte record (a node or a lookup node) to
//       NULL as one access: a host sees one fill, not two writes.
//
//   void prefetch(gbt_node *const *link)
//       A hint that the node `link` holds is needed soon. Writes nothing and
//       never calls a host accessor: it loads the link only where read()
//       would load it directly, and otherwise does nothing. Prefetches change
//       no result and no host call.
//
//   void prefetch_children(const gbt_node *node)
//       prefetch(&node->left), then prefetch(&node->right).
//
//   bool plain(gbt_node *const *field)
//   bool plain(const gbt_node *record)
//       Whether read() and write() of the field (of both links of the
//       record) are a plain load and store in this call, calling no
//       accessor. Reads nothing. Always true for direct_access.
//
// Each read, write and fill is exactly one access, made where the routine
// makes it. The sequence a routine spells out is therefore the sequence a
// host observes, and part of the routine's behaviour: a routine that reads a
// field again rather than reusing a value does so on purpose.
//
// The one exception is the direct route of the rebuilds (rebuild.cpp): where
// every record a rebuild touches is plain, no host can observe its reads and
// writes, only the tree it leaves, and the rebuild may reach the same tree a
// shorter way. With a host it checks each record before it reads it and
// writes nothing until it has checked all of them; on a record that is not
// plain it returns with nothing called and nothing written, and the routine
// takes its exact route. Without one (an Access whose always_plain is true)
// it may write as it reads.
//
//   static constexpr bool always_plain
//       Whether plain() is true of every field: direct_access.

// ---- Order requirements -------------------------------------------------------
//
// An Order is the one way a routine compares two nodes: a small value, made
// once per exported operation from the caller's comparator and passed by
// value to every routine that operation runs, like its Access. It provides
//
//   std::int32_t operator()(const gbt_node *a, const gbt_node *b) const noexcept
//       One call of the caller's comparator on (a, b), returning its result.
//
// plain_order serves the plain entry points (gbt_compare_fn), context_order
// their _ctx forms (gbt_compare_ctx_fn and the caller's context, passed on
// unchanged). One routine serves both: the call inlines to the same single
// indirect call the routine made before it took an Order.
struct plain_order {
    gbt_compare_fn cmp;
    std::int32_t operator()(const gbt_node *a, const gbt_node *b) const noexcept { return cmp(a, b); }
};

struct context_order {
    gbt_compare_ctx_fn cmp;
    void *context;
    std::int32_t operator()(const gbt_node *a, const gbt_node *b) const noexcept
    {
        return cmp(a, b, context);
    }
};

// ---- Depth bound --------------------------------------------------------------

// The deepest a node lies in a tree kept balanced (every insertion made with
// rebalancing active, or rebuilt since): an insertion deeper than the depth
// table has rows for always rebuilds, a rebuild leaves every node of the
// rebuilt subtree shallower than the new node landed, and a deletion moves no
// node down. A tree grown while suspended has no bound until it is rebuilt.
// Every path the library keeps is this long: the insertion's path of links
// and a cursor's path of nodes.
inline constexpr std::uint32_t max_balanced_depth = 40;

// A cursor holds the whole path to any node of a tree kept balanced, so only
// trees grown while suspended make it fall back to threaded steps.
static_assert(GBT_CURSOR_PATH_CAPACITY == max_balanced_depth);
// The whole-tree rebuild, the fallback for insertions too deep for a partial
// one, leaves a height of ceil(log2(weight)) <= 32 for any 32-bit weight.
static_assert(std::numeric_limits<std::uint32_t>::digits <= max_balanced_depth);

// min_weight_for_depth[d] = round(2^((d-1)/1.35)) + 1: the least weight of a
// tree in which a node may lie at depth d. One row for each depth 0 to
// max_balanced_depth; entry 0 is never consulted. Signed 64-bit: weights are
// compared with it as signed values.
// clang-format off
inline constexpr std::int64_t min_weight_for_depth[] = {
    0,        2,        3,        4,         6,         9,         14,        23,
    37,       62,       103,      171,       285,       475,       793,       1325,
    2213,     3697,     6178,     10322,     17248,     28822,     48161,     80478,
    134481,   224722,   375518,   627502,    1048577,   1752207,   2927996,   4892778,
    8175996,  13662364, 22830269, 38150145,  63750174,  106528682, 178013007, 297465714,
    497075202};
// clang-format on
inline constexpr std::uint64_t depth_table_size =
    sizeof min_weight_for_depth / sizeof min_weight_for_depth[0];
static_assert(depth_table_size == max_balanced_depth + 1);
// The bound comes from the table's length, not from the weights: the last
// row admits its depth in a tree of (signed) 32-bit weight.
static_assert(min_weight_for_depth[max_balanced_depth] <= std::numeric_limits<std::int32_t>::max());

// ---- Rebuild engine (rebuild.cpp) ---------------------------------------------

// Right-rotates the subtree at `link` into a vine (ascending right chain, no
// left children); returns its node count.
template <class Access>
std::int64_t flatten_to_vine(Access mem, gbt_node **link) noexcept;

// Folds the vine at `link` into the perfectly balanced shape for `weight`
// (node count + 1) by left rotations. `weight` must not exceed the vine's
// length + 1; a smaller weight folds that many nodes and leaves the rest a
// right chain below the largest folded node.
template <class Access>
void fold_vine(Access mem, gbt_node **link, std::int64_t weight) noexcept;

// Rebuilds the subtree at `link` perfectly balanced, in place. A weight above
// the subtree's true weight is lowered to it; an empty subtree is left alone.
template <class Access>
void perfect_balance(Access mem, gbt_node **link, std::int64_t weight) noexcept;

// Links `count` >= 1 nodes, given in ascending order, into the shape that
// fold_vine gives them with weight count + 1, and returns its top. Plain
// stores, each node's two links written once: only for records the caller
// has found plain.
gbt_node *link_perfect_shape(gbt_node *const *nodes, std::int64_t count) noexcept;

// After `node` was linked at `depth` into a tree too light for that depth:
// finds the lowest ancestor whose subtree is too light for its height (the
// scapegoat) and rebuilds it perfectly balanced, or rebuilds the whole tree
// when the node lies too deep for the recorded path. order repeats the
// insertion's descent.
template <class Access, class Order>
void rebuild_scapegoat(Access mem, gbt_root *root, const gbt_node *node, Order order, std::uint64_t depth,
                       std::int64_t tree_weight) noexcept;

// ---- Walks (gbt.cpp) ----------------------------------------------------------

// In-order successor / predecessor of `node`, which is linked in the tree:
// the leftmost node of its right subtree (rightmost of its left), else the
// nearest ancestor reached from its left (right), found by a descent from the
// top with order(node, tree node). NULL at the end.
template <class Access, class Order>
gbt_node *successor(Access mem, const gbt_root *root, const gbt_node *node, Order order) noexcept;
template <class Access, class Order>
gbt_node *predecessor(Access mem, const gbt_root *root, const gbt_node *node, Order order) noexcept;

// ---- Deletion (gbt.cpp) -------------------------------------------------------

// Removes F, the node at *found_link, counting the deletion (deletions + 1,
// treeweight - 1) before it relinks: F's in-order successor L, the node at
// *last_link, takes F's place; when last_link == found_link (F has no right
// child) F's left subtree does. last_link is the link to the leftmost node of
// F's right subtree otherwise. Every deletion splices so, whatever found F.
template <class Access>
void unlink_node(Access mem, gbt_root *root, gbt_node **found_link, gbt_node **last_link,
                 gbt_node *found) noexcept;

// The global rebuild of invariant 5 (gbt.cpp), run after every deletion:
// unless suspended, when deletions > 10 * treeweight (weight >= 4), rebuilds
// the whole tree and clears deletions. Returns whether it rebuilt.
template <class Access>
bool rebuild_after_deletion(Access mem, gbt_root *root) noexcept;

} // namespace vorbel

#endif
