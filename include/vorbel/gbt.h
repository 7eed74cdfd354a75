/*
 * libvorbel: ordered sets of caller-owned records in a general balanced tree.
 *
 * The caller embeds a gbt_node (two pointers) in each of its records, owns all
 * memory, and passes the comparator with every call that orders nodes (with a
 * context pointer of its own, if it likes: see "Context comparators"). The
 * library never allocates, keeps no state between calls and validates no
 * argument: every pointer must point to a valid record (NULL is never accepted
 * where a record is expected).
 *
 * Balance: after an insertion lands deeper than 1.35 * log2(treeweight) allows,
 * the lowest too-light ancestor subtree is rebuilt perfectly balanced; after
 * more than 10 * treeweight deletions the whole tree is rebuilt.
 *
 * Comparator contract: cmp(a, b) < 0 when a orders before b, 0 when equal,
 * > 0 otherwise; only the sign and zero-ness are used. Operations differ in
 * argument order, so cmp must be antisymmetric:
 *
 *   operation                    descent calls           final equality call
 *   gbt_insert                   cmp(new, tree node)     cmp(tree node, new)
 *   gbt_delete                   cmp(key, tree node)     cmp(tree node, key)
 *   gbt_lookup                   cmp(key, tree node)     cmp(key, tree node)
 *   gbt_get_next / _prev         cmp(tree node, key)     none
 *   gbt_get_*_or_equal           cmp(tree node, key)     none (stops at equal)
 *   gbt_get_*_threaded           cmp(node, tree node)    none
 *   gbt_cursor_seek              cmp(key, tree node)     none
 *   gbt_build_sorted             cmp(nodes[i], nodes[i+1]) (ordering check)
 *   gbt_merge                    cmp(from node, into node) (see there)
 *   gbt_split                    cmp(key, tree node)     none
 *   gbt_insert_sorted            cmp(nodes[i], nodes[i+1]), then
 *                                cmp(nodes[j], tree node) (see there)
 *   gbt_check                    cmp(prev, next), then cmp(next, prev), for
 *                                each pair adjacent in order; on paths
 *                                longer than 64 nodes also
 *                                cmp(last visited, tree node) (see there)
 *   gbt_delete_first / _last     none
 *   gbt_cursor_delete            none, except: on a cursor without a path
 *                                (depth 0), cmp(node, tree node) per node
 *                                above its node; then, if the deletion set
 *                                off a global rebuild, cmp(successor, tree
 *                                node) per node above the successor
 *   gbt_cursor_next / _prev      none; without a path as gbt_get_*_threaded
 *
 * A descent runs down to an empty link, past a node equal to the key (there
 * is no equality test on the way down): one call per node on that path, at
 * most the tree's height, whatever depth the match lies at, then the final
 * equality call. An insertion that sets off a partial rebuild descends a
 * second time, cmp(new, tree node) per node above the new node.
 *
 * Each _ctx form makes exactly the calls of its plain form, in the same order,
 * as cmp(a, b, context).
 *
 * Threads: operations on one tree must not overlap unless all of them only
 * read (lookup, traversal, cursor positioning and steps, gbt_size,
 * gbt_get_treeweight, gbt_get_root_node, gbt_check). Different trees are
 * independent.
 *
 * Records may also live in a host's transactional region; every field access
 * then goes through the host's accessors (see README, "Memory modes").
 */
#ifndef VORBEL_GBT_H
#define VORBEL_GBT_H

#include <stddef.h>
#include <stdint.h>

#if defined(VORBEL_BUILDING_LIBRARY)
#define VORBEL_API __attribute__((visibility("default")))
#else
#define VORBEL_API
#endif

#define VORBEL_VERSION_MAJOR 1
#define VORBEL_VERSION_MINOR 2
#define VORBEL_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* Node record, embedded by the caller in its own objects. No key, no parent,
 * no balance data: the caller maps a node back to its object. */
typedef struct gbt_node {
    struct gbt_node *left;
    struct gbt_node *right;
} gbt_node;

/* Search-key record: exactly the node layout, embedded in a search object and
 * handed to the comparator; never linked into a tree and never read. */
typedef struct gbt_node gbt_lookup_node;

/* Root record: a tree is one root record plus the nodes linked from it.
 * Callers may treat it as opaque storage of gbt_sizeof_root() bytes. */
typedef struct gbt_root {
    gbt_node *root_node; /* top node; NULL for an empty tree */
    uint32_t treeweight; /* number of nodes + 1 */
    uint32_t deletions;  /* successful deletions since the last global rebuild */
    uint32_t suspended;  /* 0: rebalancing active; nonzero: suspended */
} gbt_root;

/* Negative, zero or positive as a orders before, equal to or after b. */
typedef int32_t (*gbt_compare_fn)(const gbt_node *a, const gbt_node *b);

/* Context comparators (since 1.1). The same, with the context the caller
 * passed to the call, handed on unchanged on every call: for an order that
 * depends on state of the caller's (a collation, a table the records index)
 * without a global. Every call that takes a gbt_compare_fn has a _ctx form
 * taking (gbt_compare_ctx_fn cmp, void *context) as its last two parameters;
 * it behaves exactly as the plain form with cmp(a, b) read as
 * cmp(a, b, context). The library never reads or writes *context. */
typedef int32_t (*gbt_compare_ctx_fn)(const gbt_node *a, const gbt_node *b, void *context);

#if defined(__cplusplus)
static_assert(sizeof(gbt_root) == 24 && offsetof(gbt_root, treeweight) == 8 &&
                  offsetof(gbt_root, deletions) == 12 && offsetof(gbt_root, suspended) == 16,
              "gbt_root layout");
static_assert(sizeof(gbt_node) == 16 && offsetof(gbt_node, right) == 8, "gbt_node layout");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(gbt_root) == 24 && offsetof(gbt_root, treeweight) == 8 &&
                   offsetof(gbt_root, deletions) == 12 && offsetof(gbt_root, suspended) == 16,
               "gbt_root layout");
_Static_assert(sizeof(gbt_node) == 16 && offsetof(gbt_node, right) == 8, "gbt_node layout");
#endif

/* ---- Records and counters ---------------------------------------------- */

/* Makes root an empty, active tree (root_node, treeweight, deletions,
 * suspended written in that order). */
VORBEL_API void gbt_root_init(gbt_root *root);
/* Zero-fills a node (both children NULL). gbt_insert does this itself. */
VORBEL_API void gbt_node_init(gbt_node *node);
/* Zero-fills a search-key record. */
VORBEL_API void gbt_lookup_node_init(gbt_lookup_node *key);
/* Size of gbt_root in bytes: 24. */
VORBEL_API uint32_t gbt_sizeof_root(void);
/* Number of nodes: treeweight - 1 (unsigned 32-bit). */
VORBEL_API uint32_t gbt_size(const gbt_root *root);
/* treeweight: number of nodes + 1. */
VORBEL_API uint32_t gbt_get_treeweight(const gbt_root *root);
/* Top node, or NULL for an empty tree. */
VORBEL_API gbt_node *gbt_get_root_node(const gbt_root *root);
/* Switches both balancing rules off. Rebuilds nothing. */
VORBEL_API void gbt_suspend_rebalancing(gbt_root *root);
/* Switches both balancing rules on again. Rebuilds nothing: call
 * gbt_perfect_balance_root(root, gbt_get_treeweight(root)) afterwards. */
VORBEL_API void gbt_resume_rebalancing(gbt_root *root);

/* ---- Rebuilding --------------------------------------------------------- */

/* Rebuilds the whole tree perfectly balanced in place (no comparator calls),
 * also while suspended. weight should be gbt_get_treeweight(root); a larger
 * value is treated as the true weight, a smaller one w folds the w - 1
 * smallest nodes and leaves the rest a right chain. Counters are untouched;
 * an empty tree is left as it is. */
VORBEL_API void gbt_perfect_balance_root(gbt_root *root, int64_t weight);

/* ---- Insertion, lookup, deletion ---------------------------------------- */

/* Links node (its previous children are cleared first, in every case) and
 * returns it; if a node comparing equal is present, returns that node and
 * changes no link or counter. May rebuild a subtree. */
VORBEL_API gbt_node *gbt_insert(gbt_root *root, gbt_node *node, gbt_compare_fn cmp);
VORBEL_API gbt_node *gbt_insert_ctx(gbt_root *root, gbt_node *node, gbt_compare_ctx_fn cmp, void *context);
/* The node equal to key, or NULL. key is only handed to cmp. */
VORBEL_API gbt_node *gbt_lookup(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp);
VORBEL_API gbt_node *gbt_lookup_ctx(const gbt_root *root, const gbt_node *key, gbt_compare_ctx_fn cmp,
                                    void *context);
/* Unlinks and returns the node equal to key, or NULL. The removed node's
 * child pointers are left stale. May rebuild the whole tree, even when
 * nothing was removed.
 *
 * Every deletion, by key or by position, makes the same change for the same
 * node: deletions + 1, treeweight - 1, then F (the node) is spliced out: the
 * leftmost node of F's right subtree takes F's place, or, when F has no right
 * child, F's left subtree does. Then, unless rebalancing is suspended, the
 * whole tree is rebuilt when deletions > 10 * treeweight (deletions reset). */
VORBEL_API gbt_node *gbt_delete(gbt_root *root, const gbt_node *key, gbt_compare_fn cmp);
VORBEL_API gbt_node *gbt_delete_ctx(gbt_root *root, const gbt_node *key, gbt_compare_ctx_fn cmp,
                                    void *context);
/* Unlink and return the smallest / largest node exactly as gbt_delete of it
 * would, without a comparator; NULL, with nothing changed, for an empty tree.
 * Since 1.1. */
VORBEL_API gbt_node *gbt_delete_first(gbt_root *root);
VORBEL_API gbt_node *gbt_delete_last(gbt_root *root);

/* ---- Ordered traversal -------------------------------------------------- */

/* Smallest / largest node, or NULL for an empty tree. */
VORBEL_API gbt_node *gbt_get_first(const gbt_root *root);
VORBEL_API gbt_node *gbt_get_last(const gbt_root *root);
/* Smallest node strictly after key / largest strictly before key, or NULL.
 * key need not be in the tree. */
VORBEL_API gbt_node *gbt_get_next(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp);
VORBEL_API gbt_node *gbt_get_next_ctx(const gbt_root *root, const gbt_node *key, gbt_compare_ctx_fn cmp,
                                      void *context);
VORBEL_API gbt_node *gbt_get_prev(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp);
VORBEL_API gbt_node *gbt_get_prev_ctx(const gbt_root *root, const gbt_node *key, gbt_compare_ctx_fn cmp,
                                      void *context);
/* Inclusive bounds: the first node that does not order before key (the node
 * equal to key if there is one, else gbt_get_next's) / the last node that
 * does not order after key; NULL if there is none. One descent, ending early
 * at a node equal to key. Since 1.1. */
VORBEL_API gbt_node *gbt_get_next_or_equal(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp);
VORBEL_API gbt_node *gbt_get_next_or_equal_ctx(const gbt_root *root, const gbt_node *key,
                                               gbt_compare_ctx_fn cmp, void *context);
VORBEL_API gbt_node *gbt_get_prev_or_equal(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp);
VORBEL_API gbt_node *gbt_get_prev_or_equal_ctx(const gbt_root *root, const gbt_node *key,
                                               gbt_compare_ctx_fn cmp, void *context);
/* In-order successor / predecessor of node, which must be linked in the tree;
 * NULL at the end. Descends from the top only when node has no right (left)
 * child. */
VORBEL_API gbt_node *gbt_get_next_threaded(const gbt_root *root, const gbt_node *node, gbt_compare_fn cmp);
VORBEL_API gbt_node *gbt_get_next_threaded_ctx(const gbt_root *root, const gbt_node *node,
                                               gbt_compare_ctx_fn cmp, void *context);
VORBEL_API gbt_node *gbt_get_prev_threaded(const gbt_root *root, const gbt_node *node, gbt_compare_fn cmp);
VORBEL_API gbt_node *gbt_get_prev_threaded_ctx(const gbt_root *root, const gbt_node *node,
                                               gbt_compare_ctx_fn cmp, void *context);

/* ---- Cursors -------------------------------------------------------------
 *
 * A cursor keeps the path from the top node to its node, so stepping costs
 * amortized O(1) child reads and no comparator call. Place it anywhere (stack,
 * object in ordinary memory); it owns nothing. Any insertion, deletion or rebuild of the tree
 * invalidates every cursor on it: position it again before further use.
 *
 * While rebalancing is active no node lies deeper than 40 (the depth table
 * admits no deeper node for any 32-bit weight, and deeper insertions rebuild
 * the whole tree), so GBT_CURSOR_PATH_CAPACITY nodes always suffice. On a
 * deeper tree (grown while suspended) a cursor whose node lies beyond the
 * capacity steps with gbt_get_next_threaded / gbt_get_prev_threaded and the
 * comparator given at positioning, until it is positioned again.
 *
 * Layout 1.1: cmp_ctx and context are appended after path[]; the earlier
 * fields keep their offsets. The plain positioning calls (gbt_cursor_first,
 * _last, _seek) never read or write the appended fields, nor do the steps and
 * gbt_cursor_delete of a cursor they positioned: a program built against 1.0,
 * whose cursors end at path[], keeps working with this library. The _ctx
 * positioning calls store cmp_ctx and context (and NULL in cmp) and mark the
 * cursor so in position; steps then compare with cmp_ctx and context.
 */
#define GBT_CURSOR_PATH_CAPACITY 40

typedef struct gbt_cursor {
    const gbt_root *root;
    gbt_compare_fn cmp;
    gbt_node *node;    /* current node; NULL when past either end */
    uint32_t depth;    /* nodes in path[], path[depth - 1] == node; 0: no path */
    uint32_t position; /* internal: on a node, before the first, after the last;
                          bit 8 set when positioned by a _ctx call */
    uint64_t turns;    /* internal: which child each path entry is */
    gbt_node *path[GBT_CURSOR_PATH_CAPACITY];
    /* Since 1.1, kept by the _ctx positioning calls only. */
    gbt_compare_ctx_fn cmp_ctx;
    void *context;
} gbt_cursor;

/* The 1.0 layout ends at path[] (360 bytes); 1.1 appends 16. */
#if defined(__cplusplus)
static_assert(offsetof(gbt_cursor, node) == 16 && offsetof(gbt_cursor, position) == 28 &&
                  offsetof(gbt_cursor, turns) == 32 && offsetof(gbt_cursor, path) == 40 &&
                  offsetof(gbt_cursor, cmp_ctx) == 360 && sizeof(gbt_cursor) == 376,
              "gbt_cursor layout");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(offsetof(gbt_cursor, node) == 16 && offsetof(gbt_cursor, position) == 28 &&
                   offsetof(gbt_cursor, turns) == 32 && offsetof(gbt_cursor, path) == 40 &&
                   offsetof(gbt_cursor, cmp_ctx) == 360 && sizeof(gbt_cursor) == 376,
               "gbt_cursor layout");
#endif

/* Position at the smallest / largest node and return it; NULL (and past the
 * end) for an empty tree. cmp is kept for the deep-tree fallback. */
VORBEL_API gbt_node *gbt_cursor_first(gbt_cursor *cursor, const gbt_root *root, gbt_compare_fn cmp);
VORBEL_API gbt_node *gbt_cursor_first_ctx(gbt_cursor *cursor, const gbt_root *root, gbt_compare_ctx_fn cmp,
                                          void *context);
VORBEL_API gbt_node *gbt_cursor_last(gbt_cursor *cursor, const gbt_root *root, gbt_compare_fn cmp);
VORBEL_API gbt_node *gbt_cursor_last_ctx(gbt_cursor *cursor, const gbt_root *root, gbt_compare_ctx_fn cmp,
                                         void *context);
/* Position at the first node that does not order before key (lower bound) and
 * return it, or NULL (past the end) when every node orders before key. One
 * descent: cmp(key, tree node) per level, as gbt_lookup's descent. cmp is
 * kept like the others' and must also order two linked nodes; after seeking
 * with a comparator that only reads a key first, store a node comparator in
 * cursor->cmp (after a _ctx seek: cursor->cmp_ctx, and its context in
 * cursor->context) before stepping or deleting. */
VORBEL_API gbt_node *gbt_cursor_seek(gbt_cursor *cursor, const gbt_root *root, const gbt_node *key,
                                     gbt_compare_fn cmp);
VORBEL_API gbt_node *gbt_cursor_seek_ctx(gbt_cursor *cursor, const gbt_root *root, const gbt_node *key,
                                         gbt_compare_ctx_fn cmp, void *context);
/* Step to the next / previous node and return it; NULL past the last / before
 * the first. Stepping back from past the last gives the last node, forward
 * from before the first gives the first. */
VORBEL_API gbt_node *gbt_cursor_next(gbt_cursor *cursor);
VORBEL_API gbt_node *gbt_cursor_prev(gbt_cursor *cursor);
/* The current node, or NULL when past either end. */
VORBEL_API gbt_node *gbt_cursor_node(const gbt_cursor *cursor);
/* Unlinks the current node exactly as gbt_delete of it would (same counters,
 * same splice, same global rebuild) and returns it; NULL, with nothing
 * changed, when the cursor is past either end. The tree the cursor was
 * positioned on must be writable. Leaves the cursor on the removed node's
 * successor, or past the last node, positioned as by the call that positioned
 * it (plain or _ctx) and ready to step either way: gbt_cursor_prev then gives
 * the removed node's predecessor. Other cursors on the tree are invalid.
 * Compares only as the table at the top says, with the comparator kept in
 * the cursor. Since 1.1. */
VORBEL_API gbt_node *gbt_cursor_delete(gbt_cursor *cursor);

/* ---- Bulk build ---------------------------------------------------------- */

typedef enum gbt_build_result {
    GBT_BUILD_OK = 0,
    GBT_BUILD_NOT_EMPTY = 1,     /* root holds nodes: nothing written */
    GBT_BUILD_NOT_ASCENDING = 2, /* nodes not strictly ascending: nothing written */
    GBT_BUILD_TOO_MANY = 3       /* count above GBT_BUILD_MAX_COUNT: nothing written */
} gbt_build_result;

/* treeweight is compared as a signed 32-bit value. */
#define GBT_BUILD_MAX_COUNT 0x7ffffffeu

/* Links nodes[0..count) (ascending) into the empty tree at root, in O(count)
 * with no allocation: exactly the tree gbt_perfect_balance_root would give,
 * treeweight = count + 1, deletions = 0, suspended unchanged. With cmp, first
 * checks cmp(nodes[i], nodes[i + 1]) < 0 for every i (count - 1 calls)
 * before writing anything; with cmp NULL the order is trusted. */
VORBEL_API gbt_build_result gbt_build_sorted(gbt_root *root, gbt_node *const *nodes, uint32_t count,
                                             gbt_compare_fn cmp);
VORBEL_API gbt_build_result gbt_build_sorted_ctx(gbt_root *root, gbt_node *const *nodes, uint32_t count,
                                                 gbt_compare_ctx_fn cmp, void *context);

/* ---- Merge, split and sorted batches (since 1.2) ---------------------------
 *
 * Whole-tree operations in O(n + m) with no allocation and no recursion: the
 * trees are flattened in place into ascending lists through their own links,
 * the lists merged or cut, and each result rebuilt into the shape
 * gbt_perfect_balance_root gives (gbt_build_sorted's), with treeweight =
 * count + 1 and deletions = 0; suspended is left as it is on every tree.
 * Any other outcome than GBT_BATCH_OK writes nothing (*moved / *refused
 * excepted). The output counts *moved and *refused (either may be NULL) are
 * written in ordinary memory, never through a host's accessors; like
 * nodes[], they must not be records of a host's region. Every record field
 * goes through the host's accessors as in every other call, and within a
 * transaction an aborted call leaves every tree as it was.
 *
 * A batch small against the tree it joins goes by ordinary insertion instead:
 * when m * bit_width(n + m) < 2 (n + m) for m nodes joining a tree of n > 0
 * (bit_width(x) = floor(log2 x) + 1; about m < 2n / log2 n), each node is
 * inserted exactly as gbt_insert inserts it, in ascending order, and the
 * receiving tree keeps its counters as those insertions leave them (it is
 * not rebuilt whole).
 * Comparator calls on that route: exactly those of the gbt_insert calls
 * (per node: one per level of its descent, the equality call, and a second
 * descent where it sets off a partial rebuild).
 *
 * Refusals, tested in this order: GBT_BATCH_SAME_TREE (merge, split), then
 * GBT_BATCH_NOT_EMPTY (split), GBT_BATCH_TOO_MANY (merge, insert_sorted:
 * the two counts, from treeweight, add up to more than GBT_BUILD_MAX_COUNT,
 * whatever the duplicates), GBT_BATCH_NOT_ASCENDING (insert_sorted). None
 * calls the comparator, but the ordering check of insert_sorted.
 */
typedef enum gbt_batch_result {
    GBT_BATCH_OK = 0,
    GBT_BATCH_NOT_EMPTY = 1,     /* split: upper holds nodes: nothing written */
    GBT_BATCH_NOT_ASCENDING = 2, /* insert_sorted: nodes not strictly ascending: nothing written */
    GBT_BATCH_TOO_MANY = 3,      /* the result could pass GBT_BUILD_MAX_COUNT: nothing written */
    GBT_BATCH_SAME_TREE = 4      /* merge/split of a tree with itself: nothing written */
} gbt_batch_result;

/* Moves every node of from into into, except those equal to a node of into,
 * which stay in from (as std::set::merge leaves them). *moved = nodes moved.
 * An empty from writes nothing. Otherwise both trees come out perfectly
 * balanced with fresh counters, except on the insertion route (above), where
 * into is as the insertions leave it and from (the refused nodes) is rebuilt
 * perfectly balanced with fresh counters.
 * Comparator calls: cmp(from node, into node), at most n + m - 1 for n nodes
 * in into and m in from on the linear route (none when into is empty); the
 * insertion route's above. */
VORBEL_API gbt_batch_result gbt_merge(gbt_root *into, gbt_root *from, gbt_compare_fn cmp, uint32_t *moved);
VORBEL_API gbt_batch_result gbt_merge_ctx(gbt_root *into, gbt_root *from, gbt_compare_ctx_fn cmp,
                                          void *context, uint32_t *moved);
/* Moves every node of from that does not order before key into the empty
 * tree upper (GBT_BATCH_NOT_EMPTY, nothing written, if upper holds a node).
 * Both trees come out perfectly balanced with fresh counters, also when no
 * node moves. *moved = nodes moved. key is only handed to cmp.
 * Comparator calls: cmp(key, tree node) once per level of one descent of
 * from (at most its height), all before the first write. */
VORBEL_API gbt_batch_result gbt_split(gbt_root *from, gbt_root *upper, const gbt_node *key, gbt_compare_fn cmp,
                                      uint32_t *moved);
VORBEL_API gbt_batch_result gbt_split_ctx(gbt_root *from, gbt_root *upper, const gbt_node *key,
                                          gbt_compare_ctx_fn cmp, void *context, uint32_t *moved);
/* Links nodes[0..count) (strictly ascending) into the tree at root, empty or
 * not; a node equal to one already in the tree is refused: the refused ones
 * are moved, in order, to nodes[0..*refused) and left unlinked with both
 * children NULL (as gbt_insert leaves a refused node); the rest of nodes[]
 * is left unspecified. Every node's links are written. Into an empty tree
 * this is gbt_build_sorted (*refused = 0). The tree comes out perfectly
 * balanced with fresh counters, except on the insertion route (above).
 * Comparator calls: first cmp(nodes[i], nodes[i + 1]) for every i (count - 1
 * calls) before anything is written; then, into a tree of n nodes, on the
 * linear route cmp(nodes[j], tree node), at most n + count - 1; the
 * insertion route's above. */
VORBEL_API gbt_batch_result gbt_insert_sorted(gbt_root *root, gbt_node **nodes, uint32_t count,
                                              gbt_compare_fn cmp, uint32_t *refused);
VORBEL_API gbt_batch_result gbt_insert_sorted_ctx(gbt_root *root, gbt_node **nodes, uint32_t count,
                                                  gbt_compare_ctx_fn cmp, void *context, uint32_t *refused);

/* ---- Checking -------------------------------------------------------------
 *
 * For callers who suspect a comparator that is not a strict order, or a tree
 * damaged by writes outside the library: one in-order walk of the whole tree
 * against cmp. It only reads (through the host's accessors where they apply,
 * like every operation), allocates nothing, does not recurse, and uses a
 * fixed 6.5 KiB of stack whatever the tree's shape (chains of 10^7 nodes
 * included).
 *
 * The walk stops at the first fault it meets:
 *  - GBT_CHECK_CYCLE: it comes back to a node it has passed: a child link
 *    leading back up, or two links to one subtree. A descent along child
 *    links that never ends is found by Brent's cycle detection.
 *  - GBT_CHECK_ORDER, GBT_CHECK_DUPLICATE: two nodes adjacent in order must
 *    give cmp(prev, next) < 0 and cmp(next, prev) > 0; 0 in either order is
 *    a duplicate, a wrong sign a fault of order. A node out of order that
 *    the walk has visited before is reported as a cycle instead (to tell,
 *    the walk runs again up to that node).
 *  - GBT_CHECK_WEIGHT: treeweight - 1 nodes visited and more linked (found
 *    when the walk reaches one too many), or fewer at the end.
 *
 * A tree with no fault may still get one warning:
 *  - GBT_CHECK_DEPTH: rebalancing is active (suspended == 0) and a node lies
 *    deeper than the insertion admits for the weight treeweight + deletions
 *    (see the balance rule above; deletions never move a node down). The
 *    library never leaves a tree so, but a caller can: by resuming
 *    rebalancing without gbt_perfect_balance_root, or by rebuilding with a
 *    weight below the true one. Every operation stays correct; only the
 *    depth bound is lost until the next global rebuild.
 *
 * Comparator calls: 2 (n - 1) for n nodes while no path is longer than 64
 * nodes, which holds in every tree kept balanced (no node deeper than 40).
 * On longer paths (trees grown while suspended) the walk keeps the deepest
 * 64 nodes of its path and every 64th, 4096th, ... node above them; a node
 * it no longer keeps is found again by descending from the nearest kept one
 * above, with cmp(last visited, tree node) per level, and that descent must
 * meet the path again where the walk left it (else GBT_CHECK_ORDER). The
 * total stays a small multiple of n: a left chain of 10^7 nodes takes about
 * 5 calls per node. After an order fault the second walk makes those
 * descents again, but no pair comparison.
 */
typedef enum gbt_check_result {
    GBT_CHECK_OK = 0,
    GBT_CHECK_ORDER = 1,     /* two nodes adjacent in order are in the wrong order by cmp */
    GBT_CHECK_DUPLICATE = 2, /* two distinct nodes compare equal */
    GBT_CHECK_WEIGHT = 3,    /* treeweight is not the number of linked nodes + 1 */
    GBT_CHECK_CYCLE = 4,     /* a node reached twice: a cycle or a shared subtree */
    GBT_CHECK_DEPTH = 16     /* warning only: a node deeper than rebalancing admits */
} gbt_check_result;

/* GBT_CHECK_OK, or the code of the first fault found, else GBT_CHECK_DEPTH
 * if that warning applies. Since 1.1. */
VORBEL_API gbt_check_result gbt_check(const gbt_root *root, gbt_compare_fn cmp);
VORBEL_API gbt_check_result gbt_check_ctx(const gbt_root *root, gbt_compare_ctx_fn cmp, void *context);

/* ---- Trace module -------------------------------------------------------- */

/* Module id given by the host's trace service; 0 until registration. */
VORBEL_API extern uint16_t g_vorbel_trace_module_id;
/* Registers the module "vorbel" with the host's trace service and returns the
 * service's result; -1 when the process has no trace service. */
VORBEL_API int vorbel_trace_init(void);

#ifdef __cplusplus
}
#endif

#endif /* VORBEL_GBT_H */
