/*
 * libvorbel, C++ interface: tree_core, the tree object's comparator and
 * change count, which makes the C calls (plain or _ctx) for the tree and its
 * iterators.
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

// What iterators need of their tree object: its comparator and its change
// count. The C calls of the tree are made here, in the plain or the _ctx form.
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

    // Each call takes the operation it serves (see op), named in the report
    // of a comparator that throws.
    template <ordering F, op O>
    gbt_node *insert(gbt_root *root, gbt_node *node) const noexcept
    {
        if constexpr (stateless)
            return gbt_insert(root, node, &Traits::template plain<F, O>);
        else
            return gbt_insert_ctx(root, node, &Traits::template with_context<F, O>, context());
    }
    template <ordering F, op O>
    gbt_node *lookup(const gbt_root *root, const gbt_node *key) const noexcept
    {
        if constexpr (stateless)
            return gbt_lookup(root, key, &Traits::template plain<F, O>);
        else
            return gbt_lookup_ctx(root, key, &Traits::template with_context<F, O>, context());
    }
    template <ordering F, op O>
    gbt_node *erase(gbt_root *root, const gbt_node *key) const noexcept
    {
        if constexpr (stateless)
            return gbt_delete(root, key, &Traits::template plain<F, O>);
        else
            return gbt_delete_ctx(root, key, &Traits::template with_context<F, O>, context());
    }
    gbt_node *first(gbt_cursor *cursor, const gbt_root *root) const noexcept
    {
        if constexpr (stateless)
            return gbt_cursor_first(cursor, root, &Traits::template plain<&Traits::nodes>);
        else
            return gbt_cursor_first_ctx(cursor, root, &Traits::template with_context<&Traits::nodes>,
                                        context());
    }
    gbt_node *last(gbt_cursor *cursor, const gbt_root *root) const noexcept
    {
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
    gbt_node *seek(gbt_cursor *cursor, const gbt_root *root, const gbt_node *key) const noexcept
    {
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
