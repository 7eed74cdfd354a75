// The core's vocabulary: what an Access and an Order provide, the plain
// field access, and the depth bound with its table.
//
// The core (this folder) is the tree's routines, written once as templates
// over an Access and an Order: libvorbel.so compiles them for its C calls,
// and the C++ front compiles them into its user's code with the comparator
// inline. It is installed for the front's sake and makes no promise of its
// own: programs include vorbel/gbt.h or vorbel/gbt.hpp. Everything here is
// in namespace vorbel::core.
//
// Terms: a link is the address of a child-pointer field (a node's left or
// right, or the root record's root_node, which is the root record's own
// address). The weight of a subtree is its node count + 1. The top node has
// depth 1.
#ifndef VORBEL_DETAIL_CORE_H
#define VORBEL_DETAIL_CORE_H

#include <cstdint>
#include <limits>

#include "vorbel/gbt.h"

// [[likely]] and [[unlikely]] are C++20. The library compiles the core as
// C++20; the C++ front compiles it in its user's mode, C++17 at least, where
// the attributes are an extension (clang -Wpedantic warns of each one).
#if __cplusplus >= 202002L
#define VORBEL_DETAIL_LIKELY [[likely]]
#define VORBEL_DETAIL_UNLIKELY [[unlikely]]
#else
#define VORBEL_DETAIL_LIKELY
#define VORBEL_DETAIL_UNLIKELY
#endif

namespace vorbel::core {

// ---- Access requirements ------------------------------------------------------
//
// An Access is the one way a routine touches a record field. The library
// has two: memory_access, for a process with a host, and direct_access, for
// one without; the C++ front compiled into a program without a host has a
// third (plain_fields with no trace). An Access is a small value, passed by
// value and copied freely; it is made once per operation, and every routine
// that operation runs gets that same value. A routine never calls an
// exported function: that would make a second Access and ask the host for
// its context a second time.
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
// The one exception is the direct route of the rebuilds (rebuild.h): where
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
//
//   static void trace_stack_overflow() noexcept
//       Emits the library's one trace message (a counting stack ran out),
//       or does nothing where the process has no trace service.

// ---- Order requirements -------------------------------------------------------
//
// An Order is the one way a routine compares two nodes: a small value, made
// once per operation from the caller's comparator and passed by value to
// every routine that operation runs, like its Access. It provides
//
//   std::int32_t operator()(const gbt_node *a, const gbt_node *b) const
//       One call of the caller's comparator on (a, b), returning its result
//       (only its sign and zero-ness matter). It may throw only where the
//       caller's code compiles the routine (the C++ front's inline route):
//       every routine that compares makes all its comparisons before its
//       first write to a tree, so an exception leaves the tree as it was.
//       The exceptions are merge and insert_sorted (merge.h), which compare
//       as they relink: the front runs them inline only with an Order that
//       cannot throw.
//
//   plain_order / context_order stored() const noexcept
//       The comparator as a cursor keeps it for its threaded steps: a C
//       function pointer (and context).
//
// plain_order serves the plain entry points (gbt_compare_fn), context_order
// their _ctx forms (gbt_compare_ctx_fn and the caller's context, passed on
// unchanged). One routine serves both: the call inlines to the same single
// indirect call the routine made before it took an Order.
struct plain_order {
    gbt_compare_fn cmp;
    std::int32_t operator()(const gbt_node *a, const gbt_node *b) const noexcept { return cmp(a, b); }
    plain_order stored() const noexcept { return *this; }
};

struct context_order {
    gbt_compare_ctx_fn cmp;
    void *context;
    std::int32_t operator()(const gbt_node *a, const gbt_node *b) const noexcept
    {
        return cmp(a, b, context);
    }
    context_order stored() const noexcept { return *this; }
};

// ---- Bit operations -------------------------------------------------------------

// <bit>'s, for 64-bit words: the core compiles as C++17 too (the C++ front).
// Each zero test folds away where the compiler knows the word is not zero.
constexpr unsigned countr_zero(std::uint64_t x) noexcept
{
    return x == 0 ? 64u : static_cast<unsigned>(__builtin_ctzll(x));
}
constexpr unsigned countr_one(std::uint64_t x) noexcept { return countr_zero(~x); }
constexpr unsigned bit_width(std::uint64_t x) noexcept
{
    return x == 0 ? 0u : 64u - static_cast<unsigned>(__builtin_clzll(x));
}
constexpr std::uint64_t bit_floor(std::uint64_t x) noexcept
{
    return x == 0 ? 0 : std::uint64_t{1} << (bit_width(x) - 1);
}
static_assert(countr_one(0b0111) == 3 && countr_zero(0b1000) == 3 && bit_width(5) == 3 && bit_floor(5) == 4);

// ---- Plain field access ---------------------------------------------------------

// The fields of records no host mediates: plain loads and stores, no test.
// An Access without a host derives from it and adds its trace.
struct plain_fields {
    static constexpr bool always_plain = true;

    gbt_node *read(gbt_node *const *field) const noexcept { return *field; }
    std::uint32_t read(const std::uint32_t *field) const noexcept { return *field; }
    void write(gbt_node **field, gbt_node *value) const noexcept { *field = value; }
    void write(std::uint32_t *field, std::uint32_t value) const noexcept { *field = value; }
    void fill(gbt_node *record) const noexcept
    {
        record->left = nullptr;
        record->right = nullptr;
    }
    void prefetch(gbt_node *const *link) const noexcept { __builtin_prefetch(*link); }
    void prefetch_children(const gbt_node *node) const noexcept
    {
        prefetch(&node->left);
        prefetch(&node->right);
    }
    bool plain(gbt_node *const *) const noexcept { return true; }
    bool plain(const gbt_node *) const noexcept { return true; }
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

} // namespace vorbel::core

#endif
