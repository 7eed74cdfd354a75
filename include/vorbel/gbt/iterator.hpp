/*
 * libvorbel, C++ interface: the iterators, tree_iterator (on a gbt_cursor)
 * and tree_reverse_iterator.
 *
 * A part of vorbel/gbt.hpp, the header users include; it needs the parts
 * before it there, and alone it stops with one #error.
 */
#ifndef VORBEL_GBT_ITERATOR_HPP
#define VORBEL_GBT_ITERATOR_HPP

#ifndef VORBEL_GBT_HPP
#error "vorbel/gbt/iterator.hpp is a part of vorbel/gbt.hpp: include <vorbel/gbt.hpp>"
#else

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

namespace vorbel {
VORBEL_DETAIL_MODE_BEGIN

namespace detail {

template <class Traits, bool Const>
class tree_reverse_iterator;

// Bidirectional iterator on a gbt_cursor, bound to the tree object that made
// it (tree_).
//  1. seen_ == tree_->changes(): cursor_ is the library's cursor on the tree
//     as it is, on cursor_.node or past an end (node NULL).
//  2. Otherwise cursor_.node is the element (NULL: end()) and the path is
//     stale, or was never taken (seen_ == 0: end(), and what insert and
//     iterator_to return). The next step seeks the element first (one
//     descent, comparator calls); if it is not in the tree any more the
//     iterator becomes end() instead of stepping. From end(), -- positions
//     at the last element and ++ stays.
// cursor_.root is tree_'s root record in both cases.
template <class Traits, bool Const>
class tree_iterator {
    using T = typename Traits::value_type;
    using hooks = typename Traits::hooks;
    using core = tree_core<Traits>;

public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const T *, T *>;
    using reference = std::conditional_t<Const, const T &, T &>;

    tree_iterator() noexcept : tree_(nullptr), seen_(0) { set_unpositioned(nullptr, nullptr); }
    tree_iterator(const tree_iterator &other) noexcept { copy(other); }
    tree_iterator &operator=(const tree_iterator &other) noexcept
    {
        if (this != &other)
            copy(other);
        return *this;
    }
    template <bool OtherConst, std::enable_if_t<Const && !OtherConst, int> = 0>
    tree_iterator(const tree_iterator<Traits, OtherConst> &other) noexcept // NOLINT: implicit like std
    {
        copy(other);
    }

    reference operator*() const noexcept { return *hooks::record(cursor_.node); }
    pointer operator->() const noexcept { return hooks::record(cursor_.node); }

    tree_iterator &operator++() noexcept
    {
        if (!fresh()) {
            if (cursor_.node == nullptr || !relocate())
                return *this; // end() stays end()
        }
        core::template step<true>(&cursor_);
        return *this;
    }
    tree_iterator &operator--() noexcept
    {
        if (!fresh()) {
            if (cursor_.node == nullptr) {
                to_last();
                return *this;
            }
            if (!relocate())
                return *this;
        }
        core::template step<false>(&cursor_);
        return *this;
    }
    tree_iterator operator++(int) noexcept
    {
        tree_iterator before(*this);
        ++*this;
        return before;
    }
    tree_iterator operator--(int) noexcept
    {
        tree_iterator before(*this);
        --*this;
        return before;
    }

    // The underlying cursor, e.g. to hand to the C functions: a valid cursor
    // while no change was made through the tree object since the iterator's
    // last step or positioning. Its cmp is NULL while the iterator has no path.
    const gbt_cursor &c_cursor() const noexcept { return cursor_; }

private:
    template <class, bool>
    friend class tree_iterator;
    template <class, bool>
    friend class tree_reverse_iterator;
    template <class, class>
    friend class vorbel::basic_tree;

    // An iterator on node (NULL: end()) without a path.
    tree_iterator(const core *tree, const gbt_root *root, gbt_node *node) noexcept : tree_(tree), seen_(0)
    {
        set_unpositioned(root, node);
    }

    bool fresh() const noexcept { return seen_ == tree_->changes(); }
    void set_fresh() noexcept { seen_ = tree_->changes(); }
    void set_unpositioned(const gbt_root *root, gbt_node *node) noexcept
    {
        cursor_.root = root;
        cursor_.cmp = nullptr;
        cursor_.node = node;
        cursor_.depth = 0;
        cursor_.position = 0;
        cursor_.turns = 0;
        if constexpr (!Traits::stateless) {
            cursor_.cmp_ctx = nullptr;
            cursor_.context = nullptr;
        }
    }
    // The fields and the live part of the path only; the context fields only
    // where _ctx calls use them.
    template <bool C>
    void copy(const tree_iterator<Traits, C> &other) noexcept
    {
        tree_ = other.tree_;
        seen_ = other.seen_;
        const gbt_cursor &from = other.cursor_;
        cursor_.root = from.root;
        cursor_.cmp = from.cmp;
        cursor_.node = from.node;
        cursor_.depth = from.depth;
        cursor_.position = from.position;
        cursor_.turns = from.turns;
        const std::uint32_t live =
            from.depth < GBT_CURSOR_PATH_CAPACITY ? from.depth : GBT_CURSOR_PATH_CAPACITY;
        for (std::uint32_t i = 0; i < live; ++i)
            cursor_.path[i] = from.path[i];
        if constexpr (!Traits::stateless) {
            cursor_.cmp_ctx = from.cmp_ctx;
            cursor_.context = from.context;
        }
    }
    // One descent to the element (which compares equal only to itself);
    // false, leaving end(), when it is not in the tree. O: the operation it
    // serves, a step or a deletion at the iterator.
    template <op O = op::cursor>
    bool relocate() noexcept
    {
        gbt_node *node = cursor_.node;
        if (tree_->template seek_guarded<O>(&cursor_, cursor_.root, node) == node) {
            set_fresh();
            return true;
        }
        set_unpositioned(cursor_.root, nullptr);
        seen_ = 0;
        return false;
    }
    // A path for deletion at the cursor; false at end().
    template <op O>
    bool take_path() noexcept
    {
        return cursor_.node != nullptr && (fresh() || relocate<O>());
    }
    void to_first() noexcept
    {
        tree_->first(&cursor_, cursor_.root);
        set_fresh();
    }
    void to_last() noexcept
    {
        tree_->last(&cursor_, cursor_.root);
        set_fresh();
    }

    const core *tree_;
    std::uint64_t seen_;
    gbt_cursor cursor_;
};

template <class Traits, bool A, bool B>
inline bool operator==(const tree_iterator<Traits, A> &a, const tree_iterator<Traits, B> &b) noexcept
{
    return a.c_cursor().node == b.c_cursor().node;
}
template <class Traits, bool A, bool B>
inline bool operator!=(const tree_iterator<Traits, A> &a, const tree_iterator<Traits, B> &b) noexcept
{
    return !(a == b);
}

// Reverse iterator: unlike std::reverse_iterator, which keeps the position
// after its element and copies and steps it on every dereference, this one
// stands on its element and steps once per step. At_'s node NULL is rend().
template <class Traits, bool Const>
class tree_reverse_iterator {
    using forward = tree_iterator<Traits, Const>;

public:
    using iterator_type = forward;
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = typename forward::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = typename forward::pointer;
    using reference = typename forward::reference;

    tree_reverse_iterator() noexcept = default;
    // The element before `it`, as std::reverse_iterator(it) refers to.
    explicit tree_reverse_iterator(const forward &it) noexcept : at_(it) { --at_; }
    template <bool OtherConst, std::enable_if_t<Const && !OtherConst, int> = 0>
    tree_reverse_iterator(const tree_reverse_iterator<Traits, OtherConst> &other) noexcept // NOLINT: implicit
        : at_(other.at_)
    {
    }

    // The forward iterator after the element: std::reverse_iterator's base().
    forward base() const noexcept
    {
        forward after = at_;
        if (after.cursor_.node == nullptr)
            after.to_first();
        else
            ++after;
        return after;
    }

    reference operator*() const noexcept { return *at_; }
    pointer operator->() const noexcept { return at_.operator->(); }

    tree_reverse_iterator &operator++() noexcept
    {
        if (at_.cursor_.node != nullptr)
            --at_;
        return *this;
    }
    tree_reverse_iterator &operator--() noexcept
    {
        if (at_.cursor_.node == nullptr)
            at_.to_first();
        else
            ++at_;
        return *this;
    }
    tree_reverse_iterator operator++(int) noexcept
    {
        tree_reverse_iterator before(*this);
        ++*this;
        return before;
    }
    tree_reverse_iterator operator--(int) noexcept
    {
        tree_reverse_iterator before(*this);
        --*this;
        return before;
    }

    // The cursor on the element (node NULL at rend()).
    const gbt_cursor &c_cursor() const noexcept { return at_.c_cursor(); }

private:
    template <class, bool>
    friend class tree_reverse_iterator;
    template <class, class>
    friend class vorbel::basic_tree;

    struct on_element {};
    tree_reverse_iterator(const forward &at, on_element) noexcept : at_(at) {}

    forward at_;
};

template <class Traits, bool A, bool B>
inline bool operator==(const tree_reverse_iterator<Traits, A> &a,
                       const tree_reverse_iterator<Traits, B> &b) noexcept
{
    return a.c_cursor().node == b.c_cursor().node;
}
template <class Traits, bool A, bool B>
inline bool operator!=(const tree_reverse_iterator<Traits, A> &a,
                       const tree_reverse_iterator<Traits, B> &b) noexcept
{
    return !(a == b);
}

template <class X>
struct is_tree_iterator : std::false_type {
};
template <class Traits, bool Const>
struct is_tree_iterator<tree_iterator<Traits, Const>> : std::true_type {
};
template <class Traits, bool Const>
struct is_tree_iterator<tree_reverse_iterator<Traits, Const>> : std::true_type {
};

} // namespace detail

VORBEL_DETAIL_MODE_END
} // namespace vorbel

#endif /* included by vorbel/gbt.hpp */
#endif /* VORBEL_GBT_ITERATOR_HPP */
