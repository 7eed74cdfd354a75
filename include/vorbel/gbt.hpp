/*
 * libvorbel, C++ interface: a typed, header-only front over gbt.h.
 *
 *   struct item { long key; vorbel::hook hook; };
 *   vorbel::tree<item, &item::hook, vorbel::key_of<&item::key>> set;
 *   set.insert(a);                      // std::pair<iterator, bool>
 *   if (set.contains(42)) set.erase(42);
 *   for (item &i : set) ...             // ascending
 *
 * The tree stores no copies and never allocates or frees: elements are the
 * caller's records, linked through their hook: a vorbel::hook (whose state
 * checked mode follows) or a bare gbt_node, as a member (&T::member) or as
 * a base class (vorbel::base_hook). A record belongs to the tree from a
 * successful insert until it is erased (or the tree is cleared) and must
 * stay at its address meanwhile; it is linked where it is, so every linking
 * operation takes it non-const.
 *
 * Ordering, the third template argument:
 *  - a comparator on records, `bool operator()(const T&, const T&) const`
 *    ("less"; up to two calls per comparison) or returning a signed integer
 *    or, in C++20, std::strong_ordering / std::weak_ordering (three-way; one
 *    call); std::partial_ordering is refused. With is_transparent it also
 *    takes other search keys, called as (key, record) and (record, key);
 *  - a key extractor, vorbel::key_of<&T::key> (or of a function taking
 *    const T&), optionally with a key comparator; it also offers
 *    heterogeneous lookup by key (find(42), erase(42)).
 * A stateless ordering (an empty type, default-constructible or, like a
 * lambda's closure type before C++20, trivially copy-constructible) becomes
 * at compile time the plain C comparator the library calls, one function per
 * tree type whose address is a constant. One with state is stored in the
 * tree object, given to its constructor as for std::set, and reaches the
 * library as the context of the _ctx calls.
 *
 * Routes (vorbel/gbt/route.hpp): in a process without a host, each
 * operation runs the library's own routines (vorbel/detail/) compiled here,
 * with the comparator inline; in a process with a host, or for a tree type
 * given vorbel::through_library, it is the C call of gbt.h, which reaches
 * records through the host's accessors. The trees are the same node for
 * node. Inline, a comparator's exception reaches the caller with the tree as
 * it was before the call, and members are noexcept exactly when the
 * comparator is; through the library it cannot cross the C library and ends
 * the process through the misuse handler, with the operation's name
 * ("vorbel: insert: the comparator threw; comparators must not throw").
 *
 * Iterators are bidirectional and stand on gbt_cursor: a step costs amortized
 * O(1) child reads and no comparator call. They survive every change made
 * through the same tree object that does not remove their own element: the
 * tree object counts its changes, and an iterator that sees a count other than
 * the one its path was taken at finds its element again (one descent) on its
 * next step. Changes made elsewhere (the C calls, another tree_ref on the same
 * root) are not seen: position the iterators again after those.
 *
 * Checked mode: define VORBEL_CHECKED to 1 before the include (the CMake
 * package does so in the Debug configuration) and misuse that would corrupt
 * a tree is caught before anything changes: a record inserted while linked,
 * a linked record moved, copied or destroyed (vorbel::hook), erasure through
 * a tree of another tree's record or iterator. A misuse calls the handler of
 * set_misuse_handler, which by default prints one line and aborts. With 2,
 * every modifying call is also preceded and followed by gbt_check of the
 * whole tree (slow: for tests). Undefined or 0, nothing of it is compiled:
 * the same code as a header without checked mode. A tree whose hook is a
 * bare gbt_node gets a compile-time warning in checked mode, since much of
 * the misuse goes unseen there; VORBEL_BARE_HOOK_OK, defined before the
 * include, silences it.
 *
 * Nothing here throws but a comparator's exception passed on; the header
 * works with -fno-exceptions -fno-rtti.
 * Requires C++17 and the Itanium C++ ABI (GCC, Clang).
 */
#ifndef VORBEL_GBT_HPP
#define VORBEL_GBT_HPP

#include "gbt.h"

// One clear diagnostic instead of pages of errors from the C++17 code below.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "vorbel/gbt.hpp needs C++17 or later (-std=c++17); C code includes vorbel/gbt.h"
#else

// The parts, in this order: each builds on those before it.
// Checked mode's level, the misuse handler, the namespace of each mode.
#include "gbt/config.hpp"
// vorbel::hook, vorbel::base_hook; record <-> node.
#include "gbt/hook.hpp"
// Orderings: vorbel::key_of, comparator adaptation, the C comparators.
#include "gbt/compare.hpp"
// The two routes of an operation: inline, or through the C calls.
#include "gbt/route.hpp"
// A tree object's operations on either route, and its change count.
#include "gbt/tree_core.hpp"
// Iterators.
#include "gbt/iterator.hpp"
// vorbel::tree, vorbel::tree_ref, bulk_load_guard.
#include "gbt/tree.hpp"

#undef VORBEL_DETAIL_MODE_BEGIN
#undef VORBEL_DETAIL_MODE_END

#endif /* C++17 */
#endif /* VORBEL_GBT_HPP */
