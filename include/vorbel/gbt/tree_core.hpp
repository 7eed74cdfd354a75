/*
 * libvorbel, C++ interface: tree_core, the tree object's comparator and
 * change count, which runs each operation of the tree and its iterators on
 * its route: the library's core compiled inline, or the C call.
 *
 * A part of vorbel/gbt.hpp, the header users include; it needs the parts
 * before it there, and alone it stops with one #error.
 */
#ifndef VORBEL_GBT_TREE_CORE_HPP
#define VORBEL_GBT_TREE_CORE_HPP

#ifndef VORBEL_GBT_HPP
#error "vorbel/gbt/tree_core.hpp is a part of vorbel/gbt.hpp: include <vorbel/gbt.hpp>"
#else

#include <cstdint>
#include <type_traits>

#include "../detail/bulk_build.h"
#include "../detail/core.h"
#include "../detail/cursor.h"
#include "../detail/merge.h"
#include "../detail/walks.h"

namespace vorbel {
VORBEL_DETAIL_MODE_BEGIN

using build_result = gbt_build_result;

template <class Traits, class Holder>
class basic_tree;
class bulk_load_guard;

namespace detail {

// Changes made through one tree object. Never 0, which marks an iterator
// without a path. Each object counts for itself: a copy starts afresh, and
// an assignment or a move is a change of both objects.
class change_count {
public:
    change_count() = default;
    change_count(const change_count &) noexcept {}
    change_count(change_count &&other) noexcept { other.bump(); }
    change_count &operator=(const change_count &) noexcept
    {
        bump();
        return *this;
    }
    change_count &operator=(change_count &&other) noexcept
    {
        bump();
        other.bump();
        return *this;
    }
    std::uint64_t value() const noexcept { return value_; }
    void bump() noexcept { ++value_; } // 64 bits: never wraps in practice

private:
    std::uint64_t value_ = 1;
};

// An Order of the core (vorbel/detail/core.h) for the inline route: F on
// the tree's comparator object, called directly, so that the compiler sees
// the caller's comparator and an exception of it passes on. A cursor it
// positions keeps the C comparator of op::cursor, as the library route's
// cursors do.
template <class Traits, typename Traits::ordering F>
struct inline_order {
    const typename Traits::compare_type *compare;

    std::int32_t operator()(const gbt_node *a, const gbt_node *b) const { return F(*compare, a, b); }
    auto stored() const noexcept
    {
        if constexpr (Traits::stateless)
            return core::plain_order{&Traits::template plain<&Traits::nodes>};
        else
            return core::context_order{&Traits::template with_context<&Traits::nodes>,
                                       const_cast<void *>(static_cast<const void *>(compare))};
    }
};

// A tree object's comparator and change count, and its operations on the
// route each one takes (gbt/route.hpp): the core compiled here with an
// inline_order, or the C call in the plain or the _ctx form. Both leave the
// same tree and the same cursor. Members that compare are not noexcept:
// the tree's own members say whether an exception can pass.
template <class Traits>
class tree_core : private compare_store<typename Traits::compare_type> {
    using Compare = typename Traits::compare_type;
    using store = compare_store<Compare>;
    using ordering = typename Traits::ordering;
    static constexpr bool stateless = Traits::stateless;

public:
    tree_core() = default;
    explicit tree_core(const Compare &c) noexcept(std::is_nothrow_copy_constructible_v<Compare>) : store(c) {}

    const Compare &compare() const noexcept { return store::get(); }
    void *context() const noexcept { return const_cast<void *>(static_cast<const void *>(&compare())); }
    std::uint64_t changes() const noexcept { return changes_.value(); }
    void changed() noexcept { changes_.bump(); }
    void swap(tree_core &other) noexcept
    {
        store::swap(other);
        changed();
        other.changed();
    }

    // Whether this operation runs inline: the tree type allows it and the
    // process has no host.
    static bool inline_now() noexcept
    {
        if constexpr (Traits::may_inline)
            return unhosted();
        else
            return false;
    }
    template <ordering F>
    inline_order<Traits, F> order() const noexcept
    {
        return {&compare()};
    }

    // The front's own comparator calls (final equality tests): an exception
    // passes on where the operation runs inline, and ends the process with
    // a report naming O where it runs through the library.
    template <op O, class Call>
    static std::int32_t call(const Call &c)
    {
        if (inline_now())
            return c();
        return guarded(op_name(O), c);
    }

    // Each call takes the operation it serves (see op), named in the report
    // of a comparator that throws inside the library.
    template <ordering F, op O>
    gbt_node *insert(gbt_root *root, gbt_node *node) const
    {
        if (inline_now())
            return core::insert_recording_path(inline_access{}, root, node, order<F>());
        if constexpr (stateless)
            return gbt_insert(root, node, &Traits::template plain<F, O>);
        else
            return gbt_insert_ctx(root, node, &Traits::template with_context<F, O>, context());
    }
    // Insertion next to a hint: after the last node (end() as hint), or
    // before the node of a cursor with its path. NULL when the hint is wrong
    // or the route is the library's, which takes no hint: nothing written.
    gbt_node *insert_after_last(gbt_root *root, gbt_node *node) const
    {
        if (!inline_now())
            return nullptr;
        return core::insert_after_last(inline_access{}, root, node, order<&Traits::nodes>());
    }
    gbt_node *insert_before(gbt_root *root, const gbt_cursor *cursor, gbt_node *node) const
    {
        if (!inline_now())
            return nullptr;
        return core::insert_before(inline_access{}, root, cursor, node, order<&Traits::nodes>());
    }
    template <ordering F, op O>
    gbt_node *lookup(const gbt_root *root, const gbt_node *key) const
    {
        if (inline_now())
            return core::lookup(inline_access{}, root, key, order<F>());
        if constexpr (stateless)
            return gbt_lookup(root, key, &Traits::template plain<F, O>);
        else
            return gbt_lookup_ctx(root, key, &Traits::template with_context<F, O>, context());
    }
    template <ordering F, op O>
    gbt_node *erase(gbt_root *root, const gbt_node *key) const
    {
        if (inline_now())
            return core::erase(inline_access{}, root, key, order<F>());
        if constexpr (stateless)
            return gbt_delete(root, key, &Traits::template plain<F, O>);
        else
            return gbt_delete_ctx(root, key, &Traits::template with_context<F, O>, context());
    }
    gbt_node *first(gbt_cursor *cursor, const gbt_root *root) const noexcept
    {
        if (inline_now())
            return core::position_at_end(inline_access{}, cursor, root, order<&Traits::nodes>(), true);
        if constexpr (stateless)
            return gbt_cursor_first(cursor, root, &Traits::template plain<&Traits::nodes>);
        else
            return gbt_cursor_first_ctx(cursor, root, &Traits::template with_context<&Traits::nodes>,
                                        context());
    }
    gbt_node *last(gbt_cursor *cursor, const gbt_root *root) const noexcept
    {
        if (inline_now())
            return core::position_at_end(inline_access{}, cursor, root, order<&Traits::nodes>(), false);
        if constexpr (stateless)
            return gbt_cursor_last(cursor, root, &Traits::template plain<&Traits::nodes>);
        else
            return gbt_cursor_last_ctx(cursor, root, &Traits::template with_context<&Traits::nodes>,
                                       context());
    }
    // The cursor keeps its comparator for steps past its path and for
    // deletion at it, which compare two records: a key comparator must not
    // stay behind.
    template <ordering F, op O>
    gbt_node *seek(gbt_cursor *cursor, const gbt_root *root, const gbt_node *key) const
    {
        if (inline_now())
            return core::seek(inline_access{}, cursor, root, key, order<F>());
        if constexpr (stateless) {
            gbt_node *found = gbt_cursor_seek(cursor, root, key, &Traits::template plain<F, O>);
            cursor->cmp = &Traits::template plain<&Traits::nodes>;
            return found;
        } else {
            gbt_node *found =
                gbt_cursor_seek_ctx(cursor, root, key, &Traits::template with_context<F, O>, context());
            cursor->cmp_ctx = &Traits::template with_context<&Traits::nodes>;
            return found;
        }
    }
    // find's descent: gbt_lookup's calls, the cursor on the candidate (the
    // node gbt_lookup tests for equality), which it returns.
    template <class K>
    gbt_node *seek_candidate(gbt_cursor *cursor, const gbt_root *root, const key_probe<K> &probe) const
    {
        if (inline_now())
            return core::seek_candidate(inline_access{}, cursor, root, &probe.node,
                                        order<&Traits::template key_first<K>>());
        seek<&Traits::template find_first<K>, op::find>(cursor, root, &probe.node);
        return const_cast<gbt_node *>(probe.candidate);
    }
    // A seek that never passes an exception on, for iterators finding their
    // element again (their steps are noexcept): the library's call, whose
    // guard names O, on either route.
    template <op O>
    gbt_node *seek_guarded(gbt_cursor *cursor, const gbt_root *root, const gbt_node *key) const noexcept
    {
        if constexpr (stateless) {
            gbt_node *found = gbt_cursor_seek(cursor, root, key, &Traits::template plain<&Traits::nodes, O>);
            cursor->cmp = &Traits::template plain<&Traits::nodes>;
            return found;
        } else {
            gbt_node *found = gbt_cursor_seek_ctx(
                cursor, root, key, &Traits::template with_context<&Traits::nodes, O>, context());
            cursor->cmp_ctx = &Traits::template with_context<&Traits::nodes>;
            return found;
        }
    }
    // The comparator a positioned cursor keeps, for operation O: a deletion
    // at the cursor names its own operation, then gives op::cursor's back.
    template <op O>
    static void name_cursor(gbt_cursor &cursor) noexcept
    {
        if constexpr (stateless)
            cursor.cmp = &Traits::template plain<&Traits::nodes, O>;
        else
            cursor.cmp_ctx = &Traits::template with_context<&Traits::nodes, O>;
    }
#if VORBEL_DETAIL_CHECKED >= 2
    gbt_check_result check(const gbt_root *root, const char *operation) const noexcept
    {
        const typename Traits::named_order named{&compare(), operation};
        return gbt_check_ctx(root, &Traits::checking, const_cast<void *>(static_cast<const void *>(&named)));
    }
#endif
    // The library's bulk build with its ordering check.
    build_result build_checked(gbt_root *root, gbt_node *const *nodes, std::uint32_t count) const noexcept
    {
        if constexpr (stateless)
            return gbt_build_sorted(root, nodes, count,
                                    &Traits::template plain<&Traits::nodes, op::assign_sorted>);
        else
            return gbt_build_sorted_ctx(root, nodes, count,
                                        &Traits::template with_context<&Traits::nodes, op::assign_sorted>,
                                        context());
    }

    // Merge, split and sorted batches. Merge and the sorted batch compare as
    // they relink (detail/merge.h): inline only with a comparator that cannot
    // throw, else the C call, whose guard ends the process on a throw. The
    // split compares only before its first write: inline wherever the
    // operations are.
    static constexpr bool batch_inline = Traits::nothrow;
    gbt_batch_result merge(gbt_root *into, gbt_root *from, std::uint32_t *moved) const noexcept
    {
        if constexpr (batch_inline) {
            if (inline_now())
                return core::merge<true>(inline_access{}, into, from, order<&Traits::nodes>(), moved);
        }
        if constexpr (stateless)
            return gbt_merge(into, from, &Traits::template plain<&Traits::nodes, op::merge>, moved);
        else
            return gbt_merge_ctx(into, from, &Traits::template with_context<&Traits::nodes, op::merge>,
                                 context(), moved);
    }
    gbt_batch_result insert_sorted(gbt_root *root, gbt_node **nodes, std::uint32_t count,
                                   std::uint32_t *refused) const noexcept
    {
        if constexpr (batch_inline) {
            if (inline_now())
                return core::insert_sorted<true>(inline_access{}, root, nodes, count, order<&Traits::nodes>(),
                                                 refused);
        }
        if constexpr (stateless)
            return gbt_insert_sorted(root, nodes, count,
                                     &Traits::template plain<&Traits::nodes, op::insert_sorted>, refused);
        else
            return gbt_insert_sorted_ctx(root, nodes, count,
                                         &Traits::template with_context<&Traits::nodes, op::insert_sorted>,
                                         context(), refused);
    }
    template <ordering F>
    gbt_batch_result split(gbt_root *from, gbt_root *upper, const gbt_node *key, std::uint32_t *moved) const
    {
        if (inline_now())
            return core::split(inline_access{}, from, upper, key, order<F>(), moved);
        if constexpr (stateless)
            return gbt_split(from, upper, key, &Traits::template plain<F, op::split>, moved);
        else
            return gbt_split_ctx(from, upper, key, &Traits::template with_context<F, op::split>, context(),
                                 moved);
    }

    // Whether nodes[0..count) ascend strictly: the bulk build's check, inline.
    bool ascending(gbt_node *const *nodes, std::uint32_t count) const
    {
        const auto in_order = order<&Traits::nodes>();
        for (std::uint32_t i = 1; i < count; ++i)
            if (in_order(nodes[i - 1], nodes[i]) >= 0)
                return false;
        return true;
    }

    // The operations that do not compare (or only with the comparator a
    // cursor keeps, inside the library's guard): noexcept on either route.
    static build_result build_trusted(gbt_root *root, gbt_node *const *nodes, std::uint32_t count) noexcept
    {
        if (inline_now())
            return core::build_sorted(inline_access{}, root, nodes, count, core::plain_order{nullptr}, false);
        return gbt_build_sorted(root, nodes, count, nullptr);
    }
    // Flattened: an iterator's loop then holds the whole step but its cold
    // cases (a call per element cost a walk at 10K about 40% of its time).
    template <bool Forward>
    [[gnu::flatten]] static gbt_node *step(gbt_cursor *cursor) noexcept
    {
        if (inline_now())
            return core::step<Forward>(inline_access{}, cursor);
        return Forward ? gbt_cursor_next(cursor) : gbt_cursor_prev(cursor);
    }
    // gbt_cursor_delete of a cursor on a node.
    static gbt_node *delete_at(gbt_cursor *cursor) noexcept
    {
        if (inline_now())
            return core::delete_at_kept_order(inline_access{}, cursor);
        return gbt_cursor_delete(cursor);
    }
    static gbt_node *erase_end(gbt_root *root, bool first) noexcept
    {
        if (inline_now())
            return core::erase_end(inline_access{}, root, first);
        return first ? gbt_delete_first(root) : gbt_delete_last(root);
    }
    static gbt_node *top(const gbt_root *root) noexcept
    {
        if (inline_now())
            return root->root_node;
        return gbt_get_root_node(root);
    }
    static std::uint32_t size(const gbt_root *root) noexcept
    {
        if (inline_now())
            return root->treeweight - 1u;
        return gbt_size(root);
    }

private:
    template <class, class>
    friend class vorbel::basic_tree;
    change_count changes_;
};

} // namespace detail

VORBEL_DETAIL_MODE_END
} // namespace vorbel

#endif /* included by vorbel/gbt.hpp */
#endif /* VORBEL_GBT_TREE_CORE_HPP */
