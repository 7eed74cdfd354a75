/*
 * libvorbel, C++ interface: a typed, header-only front over gbt.h.
 *
 *   struct item { long key; gbt_node hook; };
 *   vorbel::tree<item, &item::hook, vorbel::key_of<&item::key>> set;
 *   set.insert(a);                      // std::pair<iterator, bool>
 *   if (set.contains(42)) set.erase(42);
 *   for (item &i : set) ...             // ascending
 *
 * The tree stores no copies and never allocates or frees: elements are the
 * caller's records, linked through their gbt_node member. A record belongs to
 * the tree from a successful insert until it is erased (or the tree is
 * cleared) and must stay at its address meanwhile.
 *
 * Ordering is a stateless type, turned at compile time into the plain C
 * comparator the library calls (one function per tree type, whose address is
 * a constant):
 *  - a comparator on records, `bool operator()(const T&, const T&)` ("less";
 *    up to two calls per comparison) or returning a signed integer or, in
 *    C++20, a std::*_ordering (three-way; one call);
 *  - a key extractor, vorbel::key_of<&T::key> (or of a function taking
 *    const T&), optionally with a key comparator; it also offers
 *    heterogeneous lookup by key (find(42), erase(42)).
 *
 * Iterators are bidirectional and stand on gbt_cursor: a step costs amortized
 * O(1) child reads and no comparator call. Every insertion, erasure, rebuild
 * (rebalance, end of a bulk load, assign_sorted) and clear invalidates every
 * iterator of the tree. Iterators returned by find, insert and erase know
 * only their element; their first step finds its path with one descent.
 *
 * Nothing here throws; the header works with -fno-exceptions -fno-rtti.
 * Requires C++17 and the Itanium C++ ABI (GCC, Clang).
 */
#ifndef VORBEL_GBT_HPP
#define VORBEL_GBT_HPP

#include "gbt.h"

// One clear diagnostic instead of pages of errors from the C++17 code below.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "vorbel/gbt.hpp needs C++17 or later (-std=c++17); C code includes vorbel/gbt.h"
#else

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <type_traits>
#include <utility>

namespace vorbel {

using build_result = gbt_build_result;

// Tag for assign_sorted: trust the order instead of checking it.
struct trusted_order_t {
    explicit constexpr trusted_order_t() = default;
};
inline constexpr trusted_order_t trusted_order{};

// Orders records by a key: KeyOf is a pointer to a data member, a pointer to
// a const member function, or a function taking const T&. KeyCompare is a
// stateless "less" or three-way comparator on keys; the default compares with
// operator< and accepts any key type comparable with the record's key.
template <auto KeyOf, class KeyCompare = std::less<>>
struct key_of {
    using key_compare = KeyCompare;
    template <class T>
    static decltype(auto) key(const T &record) noexcept
    {
        return std::invoke(KeyOf, record);
    }
};

namespace detail {

template <class C>
struct is_key_of : std::false_type {};
template <auto K, class KC>
struct is_key_of<key_of<K, KC>> : std::true_type {};

template <class R>
constexpr bool is_three_way_result()
{
    if constexpr (std::is_same_v<R, bool>)
        return false;
    else if constexpr (std::is_integral_v<R>)
        return std::is_signed_v<R>;
    else
        return std::is_convertible_v<decltype(std::declval<R>() < 0), bool> &&
               std::is_convertible_v<decltype(std::declval<R>() == 0), bool>;
}

// Sign of a comparison, as the library reads it: < 0, 0, > 0. Comparators
// returning bool are "less"; signed integers and orderings are three-way.
template <class Compare, class A, class B>
inline std::int32_t three_way(const A &a, const B &b) noexcept
{
    using result = std::decay_t<decltype(Compare{}(a, b))>;
    if constexpr (std::is_same_v<result, bool>) {
        if (Compare{}(a, b))
            return -1;
        return Compare{}(b, a) ? 1 : 0;
    } else {
        static_assert(is_three_way_result<result>(),
                      "a comparator returns bool (less) or a signed integer or ordering (three-way)");
        const result r = Compare{}(a, b);
        if constexpr (std::is_integral_v<result> && sizeof(result) <= sizeof(std::int32_t))
            return r;
        else
            return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

// Node <-> record mapping for the member Hook of T.
template <class T, gbt_node T::*Hook>
struct hook_traits {
    // Byte offset of the hook in T. In the Itanium C++ ABI a pointer to data
    // member is represented as exactly this offset (a ptrdiff_t), so no
    // object needs to exist; the call folds to a constant when optimising.
    static std::ptrdiff_t offset() noexcept
    {
        gbt_node T::*member = Hook;
        std::ptrdiff_t bytes;
        static_assert(sizeof member == sizeof bytes, "requires the Itanium C++ ABI");
        std::memcpy(&bytes, &member, sizeof bytes);
        return bytes;
    }
    static T *record(gbt_node *node) noexcept
    {
        return reinterpret_cast<T *>(reinterpret_cast<unsigned char *>(node) - offset());
    }
    static const T *record(const gbt_node *node) noexcept
    {
        return reinterpret_cast<const T *>(reinterpret_cast<const unsigned char *>(node) - offset());
    }
    static gbt_node *node(T &record) noexcept { return &(record.*Hook); }
    static const gbt_node *node(const T &record) noexcept { return &(record.*Hook); }
};

// A search key handed to the library in place of a record. Its node is never
// linked or read by the library; it points to itself, which no linked node
// does, so a comparator can tell a probe from a record.
template <class K>
struct key_probe {
    gbt_lookup_node node;
    const K *key;
    explicit key_probe(const K &k) noexcept : node{&node, nullptr}, key(&k) {}
    key_probe(const key_probe &) = delete;
    key_probe &operator=(const key_probe &) = delete;
    static const K &key_of(const gbt_node *n) noexcept
    {
        return *reinterpret_cast<const key_probe *>(n)->key; // node is the first member
    }
    static bool is_probe(const gbt_node *n) noexcept { return n->left == n; }
};

template <class T, gbt_node T::*Hook, class Compare>
struct tree_traits {
    static_assert(std::is_empty_v<Compare> && std::is_default_constructible_v<Compare>,
                  "the comparator or key extractor must be a stateless, default-constructible type");

    using value_type = T;
    using compare_type = Compare;
    using hooks = hook_traits<T, Hook>;
    static constexpr bool by_key = is_key_of<Compare>::value;

    // Three-way order of two records.
    static std::int32_t order(const T &a, const T &b) noexcept
    {
        if constexpr (by_key)
            return three_way<typename Compare::key_compare>(Compare::key(a), Compare::key(b));
        else
            return three_way<Compare>(a, b);
    }
    // Three-way order of a key and a record (key-extractor form only), and
    // of a record and a key.
    template <class K>
    static std::int32_t order_key_record(const K &k, const T &r) noexcept
    {
        return three_way<typename Compare::key_compare>(k, Compare::key(r));
    }
    template <class K>
    static std::int32_t order_record_key(const T &r, const K &k) noexcept
    {
        return three_way<typename Compare::key_compare>(Compare::key(r), k);
    }

    // The comparators handed to the library.
    static std::int32_t compare_nodes(const gbt_node *a, const gbt_node *b) noexcept
    {
        return order(*hooks::record(a), *hooks::record(b));
    }
    // For operations that always pass the key first (lookup, cursor seek).
    template <class K>
    static std::int32_t compare_key_first(const gbt_node *key, const gbt_node *b) noexcept
    {
        return order_key_record(key_probe<K>::key_of(key), *hooks::record(b));
    }
    // For deletion, which passes the key first during the descent and second
    // in its final equality test.
    template <class K>
    static std::int32_t compare_key_either(const gbt_node *a, const gbt_node *b) noexcept
    {
        if (key_probe<K>::is_probe(a))
            return order_key_record(key_probe<K>::key_of(a), *hooks::record(b));
        return order_record_key(*hooks::record(a), key_probe<K>::key_of(b));
    }
};

template <class Traits, bool Const>
class tree_iterator;

template <class Traits, class Holder>
class basic_tree_access;

// Bidirectional iterator on a gbt_cursor. A cursor whose cmp is NULL has no
// path yet (an iterator made from an element, or end()): its first step
// positions it. The cursor lives in ordinary memory; its node, depth and path
// fields are read as gbt.h documents them.
template <class Traits, bool Const>
class tree_iterator {
    using T = typename Traits::value_type;
    using hooks = typename Traits::hooks;

public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const T *, T *>;
    using reference = std::conditional_t<Const, const T &, T &>;

    tree_iterator() noexcept { set_unpositioned(nullptr, nullptr); }
    tree_iterator(const tree_iterator &other) noexcept { copy(other.cursor_); }
    tree_iterator &operator=(const tree_iterator &other) noexcept
    {
        if (this != &other)
            copy(other.cursor_);
        return *this;
    }
    template <bool OtherConst, std::enable_if_t<Const && !OtherConst, int> = 0>
    tree_iterator(const tree_iterator<Traits, OtherConst> &other) noexcept // NOLINT: implicit like std
    {
        copy(other.c_cursor());
    }

    reference operator*() const noexcept { return *hooks::record(cursor_.node); }
    pointer operator->() const noexcept { return hooks::record(cursor_.node); }

    tree_iterator &operator++() noexcept
    {
        if (cursor_.cmp == nullptr) {
            if (cursor_.node == nullptr)
                return *this; // end() stays end()
            locate();
        }
        gbt_cursor_next(&cursor_);
        return *this;
    }
    tree_iterator &operator--() noexcept
    {
        if (cursor_.cmp == nullptr) {
            if (cursor_.node == nullptr) {
                gbt_cursor_last(&cursor_, cursor_.root, &Traits::compare_nodes);
                return *this;
            }
            locate();
        }
        gbt_cursor_prev(&cursor_);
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

    // The underlying cursor, e.g. to hand to the C functions. Its cmp is
    // NULL while the iterator has no path yet.
    const gbt_cursor &c_cursor() const noexcept { return cursor_; }

private:
    template <class, class>
    friend class basic_tree_access;

    tree_iterator(const gbt_root *root, gbt_node *node) noexcept { set_unpositioned(root, node); }

    void set_unpositioned(const gbt_root *root, gbt_node *node) noexcept
    {
        cursor_.root = root;
        cursor_.cmp = nullptr;
        cursor_.node = node;
        cursor_.depth = 0;
        cursor_.position = 0;
        cursor_.turns = 0;
    }
    // Copies the fields and the live part of the path only.
    void copy(const gbt_cursor &from) noexcept
    {
        cursor_.root = from.root;
        cursor_.cmp = from.cmp;
        cursor_.node = from.node;
        cursor_.depth = from.depth;
        cursor_.position = from.position;
        cursor_.turns = from.turns;
        const std::uint32_t live = from.depth < GBT_CURSOR_PATH_CAPACITY ? from.depth : GBT_CURSOR_PATH_CAPACITY;
        for (std::uint32_t i = 0; i < live; ++i)
            cursor_.path[i] = from.path[i];
    }
    // One descent to the current element (which compares equal only to itself).
    void locate() noexcept { gbt_cursor_seek(&cursor_, cursor_.root, cursor_.node, &Traits::compare_nodes); }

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

template <class X>
struct is_tree_iterator : std::false_type {};
template <class Traits, bool Const>
struct is_tree_iterator<tree_iterator<Traits, Const>> : std::true_type {};

// Where a tree's root record lives.
class owned_root {
public:
    owned_root() noexcept { gbt_root_init(&root_); }
    // A root record is trivially relocatable: no node points to it.
    owned_root(owned_root &&other) noexcept : root_(other.root_) { gbt_root_init(&other.root_); }
    owned_root &operator=(owned_root &&other) noexcept
    {
        if (this != &other) {
            root_ = other.root_;
            gbt_root_init(&other.root_);
        }
        return *this;
    }
    owned_root(const owned_root &) = delete;
    owned_root &operator=(const owned_root &) = delete;
    void swap(owned_root &other) noexcept { std::swap(root_, other.root_); }
    gbt_root *get() noexcept { return &root_; }
    const gbt_root *get() const noexcept { return &root_; }

private:
    gbt_root root_;
};

class borrowed_root {
public:
    explicit borrowed_root(gbt_root &root) noexcept : root_(&root) {}
    gbt_root *get() const noexcept { return root_; }

private:
    gbt_root *root_;
};

// Grants basic_tree access to the iterators' internals.
template <class Traits, class Holder>
class basic_tree_access {
protected:
    template <bool Const>
    using iter = tree_iterator<Traits, Const>;

    template <bool Const>
    static iter<Const> make(const gbt_root *root, gbt_node *node) noexcept
    {
        return iter<Const>(root, node);
    }
    template <bool Const>
    static gbt_cursor &cursor(iter<Const> &it) noexcept
    {
        return it.cursor_;
    }
    template <bool Const>
    static gbt_node *node(const iter<Const> &it) noexcept
    {
        return it.cursor_.node;
    }
};

} // namespace detail

// Suspends rebalancing while alive (see basic_tree::bulk_load); on leaving
// its scope, or at finish(), resumes it and rebuilds the whole tree
// perfectly balanced. Guards do not nest; the tree must not move meanwhile.
class [[nodiscard]] bulk_load_guard {
public:
    explicit bulk_load_guard(gbt_root *root) noexcept : root_(root) { gbt_suspend_rebalancing(root_); }
    bulk_load_guard(bulk_load_guard &&other) noexcept : root_(std::exchange(other.root_, nullptr)) {}
    bulk_load_guard(const bulk_load_guard &) = delete;
    bulk_load_guard &operator=(const bulk_load_guard &) = delete;
    bulk_load_guard &operator=(bulk_load_guard &&) = delete;
    ~bulk_load_guard() { finish(); }

    void finish() noexcept
    {
        if (root_ == nullptr)
            return;
        gbt_resume_rebalancing(root_);
        gbt_perfect_balance_root(root_, gbt_get_treeweight(root_));
        root_ = nullptr;
    }

private:
    gbt_root *root_;
};

// The tree interface over a root record held by Holder. Use the aliases
// vorbel::tree (owns its root record) and vorbel::tree_ref (works on a root
// record stored elsewhere, e.g. in a C struct or a host's region).
template <class Traits, class Holder>
class basic_tree : private detail::basic_tree_access<Traits, Holder> {
    using access = detail::basic_tree_access<Traits, Holder>;
    using hooks = typename Traits::hooks;
    using T = typename Traits::value_type;
    static constexpr bool by_key = Traits::by_key;

    // Heterogeneous keys: key-extractor form only; never a record or an iterator.
    template <class K>
    static constexpr bool is_key_arg = by_key && !std::is_convertible_v<const K &, const T &> &&
                                       !detail::is_tree_iterator<std::decay_t<K>>::value;
    template <class K>
    using if_key = std::enable_if_t<is_key_arg<K>, int>;

public:
    using value_type = T;
    using reference = T &;
    using const_reference = const T &;
    using pointer = T *;
    using const_pointer = const T *;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using value_compare = typename Traits::compare_type;
    using iterator = detail::tree_iterator<Traits, false>;
    using const_iterator = detail::tree_iterator<Traits, true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    // An empty tree (vorbel::tree).
    basic_tree() = default;
    // A view of the tree at `root`, which must be initialised (gbt_root_init)
    // and outlive this object (vorbel::tree_ref).
    template <class H = Holder, std::enable_if_t<std::is_same_v<H, detail::borrowed_root>, int> = 0>
    explicit basic_tree(gbt_root &root) noexcept : holder_(root)
    {
    }

    // ---- Capacity ---------------------------------------------------------
    bool empty() const noexcept { return gbt_get_root_node(c_root()) == nullptr; }
    size_type size() const noexcept { return gbt_size(c_root()); }
    static constexpr size_type max_size() noexcept { return GBT_BUILD_MAX_COUNT; }

    // ---- Iteration (ascending) ------------------------------------------
    iterator begin() noexcept { return first<false>(); }
    const_iterator begin() const noexcept { return first<true>(); }
    const_iterator cbegin() const noexcept { return first<true>(); }
    iterator end() noexcept { return access::template make<false>(c_root(), nullptr); }
    const_iterator end() const noexcept { return access::template make<true>(c_root(), nullptr); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator crbegin() const noexcept { return rbegin(); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    const_reverse_iterator crend() const noexcept { return rend(); }

    // ---- Modifiers --------------------------------------------------------
    // Links x, which must not be in any tree. On a duplicate returns the
    // present element and false, and x stays unlinked. May rebuild a subtree.
    std::pair<iterator, bool> insert(T &x) noexcept
    {
        gbt_node *offered = hooks::node(x);
        gbt_node *present = gbt_insert(c_root(), offered, &Traits::compare_nodes);
        return {access::template make<false>(c_root(), present), present == offered};
    }
    template <class It>
    void insert(It first, It last) noexcept
    {
        for (; first != last; ++first)
            insert(*first);
    }

    // Unlinks the element equal to `key`; returns how many were unlinked (0
    // or 1). The element stays the caller's. May rebuild the whole tree.
    size_type erase(const T &key) noexcept { return extract(key) != nullptr ? 1 : 0; }
    template <class K, if_key<K> = 0>
    size_type erase(const K &key) noexcept
    {
        return extract(key) != nullptr ? 1 : 0;
    }
    // Unlinks *pos; returns the element after it. Costs one descent to delete
    // plus, when pos has no path yet (it came from find, insert or erase),
    // one to find its successor.
    iterator erase(const_iterator pos) noexcept
    {
        const_iterator next = pos;
        ++next;
        gbt_node *after = access::node(next);
        gbt_delete(c_root(), hooks::node(*pos), &Traits::compare_nodes);
        return access::template make<false>(c_root(), after);
    }
    iterator erase(iterator pos) noexcept { return erase(const_iterator(pos)); }
    iterator erase(const_iterator first, const_iterator last) noexcept
    {
        gbt_node *stop = access::node(last);
        iterator it = access::template make<false>(c_root(), access::node(first));
        while (access::node(it) != stop)
            it = erase(const_iterator(it));
        return it;
    }
    // Unlinks the element equal to `key` and returns it, or nullptr.
    T *extract(const T &key) noexcept
    {
        return to_record(gbt_delete(c_root(), hooks::node(key), &Traits::compare_nodes));
    }
    template <class K, if_key<K> = 0>
    T *extract(const K &key) noexcept
    {
        const detail::key_probe<K> probe(key);
        return to_record(gbt_delete(c_root(), &probe.node, &Traits::template compare_key_either<K>));
    }
    // Forgets every element (their nodes are not touched) and makes the tree
    // empty with rebalancing active.
    void clear() noexcept { gbt_root_init(c_root()); }

    // ---- Lookup -----------------------------------------------------------
    // `key` is a record (any object of T comparing equal) or, for the
    // key-extractor form, a key.
    iterator find(const T &key) noexcept { return at<false>(lookup(key)); }
    const_iterator find(const T &key) const noexcept { return at<true>(lookup(key)); }
    template <class K, if_key<K> = 0>
    iterator find(const K &key) noexcept
    {
        return at<false>(lookup(key));
    }
    template <class K, if_key<K> = 0>
    const_iterator find(const K &key) const noexcept
    {
        return at<true>(lookup(key));
    }
    bool contains(const T &key) const noexcept { return lookup(key) != nullptr; }
    template <class K, if_key<K> = 0>
    bool contains(const K &key) const noexcept
    {
        return lookup(key) != nullptr;
    }
    size_type count(const T &key) const noexcept { return contains(key) ? 1 : 0; }
    template <class K, if_key<K> = 0>
    size_type count(const K &key) const noexcept
    {
        return contains(key) ? 1 : 0;
    }

    // First element not ordering before key / first ordering after key.
    iterator lower_bound(const T &key) noexcept { return bound<false, false>(key); }
    const_iterator lower_bound(const T &key) const noexcept { return bound<true, false>(key); }
    iterator upper_bound(const T &key) noexcept { return bound<false, true>(key); }
    const_iterator upper_bound(const T &key) const noexcept { return bound<true, true>(key); }
    template <class K, if_key<K> = 0>
    iterator lower_bound(const K &key) noexcept
    {
        return bound<false, false>(key);
    }
    template <class K, if_key<K> = 0>
    const_iterator lower_bound(const K &key) const noexcept
    {
        return bound<true, false>(key);
    }
    template <class K, if_key<K> = 0>
    iterator upper_bound(const K &key) noexcept
    {
        return bound<false, true>(key);
    }
    template <class K, if_key<K> = 0>
    const_iterator upper_bound(const K &key) const noexcept
    {
        return bound<true, true>(key);
    }
    std::pair<iterator, iterator> equal_range(const T &key) noexcept { return range<false>(key); }
    std::pair<const_iterator, const_iterator> equal_range(const T &key) const noexcept
    {
        return range<true>(key);
    }
    template <class K, if_key<K> = 0>
    std::pair<iterator, iterator> equal_range(const K &key) noexcept
    {
        return range<false>(key);
    }
    template <class K, if_key<K> = 0>
    std::pair<const_iterator, const_iterator> equal_range(const K &key) const noexcept
    {
        return range<true>(key);
    }

    // ---- Balance and bulk building ---------------------------------------
    // Rebuilds the whole tree perfectly balanced (height ceil(log2(n + 1))),
    // in place, without comparator calls.
    void rebalance() noexcept { gbt_perfect_balance_root(c_root(), gbt_get_treeweight(c_root())); }

    // Suspends rebalancing until the returned guard goes out of scope (or its
    // finish()), which resumes it and rebuilds the whole tree:
    //   { auto guard = set.bulk_load(); for (item &i : many) set.insert(i); }
    bulk_load_guard bulk_load() noexcept { return bulk_load_guard(c_root()); }

    // Replaces the contents by nodes[0..count), which must be in strictly
    // ascending order (checked with count - 1 comparator calls, nothing
    // linked on failure), in O(count): the perfectly balanced tree. The
    // former elements are forgotten, as by clear(). On failure the tree is
    // left empty.
    build_result assign_sorted(gbt_node *const *nodes, size_type count) noexcept
    {
        return build(nodes, count, &Traits::compare_nodes);
    }
    build_result assign_sorted(gbt_node *const *nodes, size_type count, trusted_order_t) noexcept
    {
        return build(nodes, count, nullptr);
    }
    // The same over a contiguous range of gbt_node * (array, std::vector,
    // std::array, span), e.g. filled with tree_type::node_of(record).
    template <class Range>
    build_result assign_sorted(const Range &nodes) noexcept
    {
        return assign_sorted(std::data(nodes), std::size(nodes));
    }
    template <class Range>
    build_result assign_sorted(const Range &nodes, trusted_order_t t) noexcept
    {
        return assign_sorted(std::data(nodes), std::size(nodes), t);
    }

    // ---- Access to the C level --------------------------------------------
    gbt_root *c_root() noexcept { return holder_.get(); }
    const gbt_root *c_root() const noexcept { return holder_.get(); }
    // The comparator this tree hands to the library.
    static constexpr gbt_compare_fn c_compare() noexcept { return &Traits::compare_nodes; }
    static gbt_node *node_of(T &x) noexcept { return hooks::node(x); }
    static T &record_of(gbt_node *node) noexcept { return *hooks::record(node); }
    static value_compare value_comp() noexcept { return value_compare{}; }

    // Owned trees only: swaps the two root records.
    template <class H = Holder, std::enable_if_t<std::is_same_v<H, detail::owned_root>, int> = 0>
    void swap(basic_tree &other) noexcept
    {
        holder_.swap(other.holder_);
    }

private:
    static T *to_record(gbt_node *node) noexcept { return node != nullptr ? hooks::record(node) : nullptr; }

    template <bool Const>
    detail::tree_iterator<Traits, Const> at(gbt_node *node) const noexcept
    {
        return access::template make<Const>(c_root(), node);
    }
    template <bool Const>
    detail::tree_iterator<Traits, Const> first() const noexcept
    {
        detail::tree_iterator<Traits, Const> it = at<Const>(nullptr);
        gbt_cursor_first(&access::cursor(it), c_root(), &Traits::compare_nodes);
        return it;
    }

    gbt_node *lookup(const T &key) const noexcept
    {
        return gbt_lookup(c_root(), hooks::node(key), &Traits::compare_nodes);
    }
    template <class K>
    gbt_node *lookup(const K &key) const noexcept
    {
        const detail::key_probe<K> probe(key);
        return gbt_lookup(c_root(), &probe.node, &Traits::template compare_key_first<K>);
    }

    template <bool Const, bool Upper>
    detail::tree_iterator<Traits, Const> bound(const T &key) const noexcept
    {
        detail::tree_iterator<Traits, Const> it = at<Const>(nullptr);
        gbt_node *found = gbt_cursor_seek(&access::cursor(it), c_root(), hooks::node(key),
                                          &Traits::compare_nodes);
        if (Upper && found != nullptr && Traits::order(key, *hooks::record(found)) == 0)
            ++it;
        return it;
    }
    template <bool Const, bool Upper, class K>
    detail::tree_iterator<Traits, Const> bound(const K &key) const noexcept
    {
        const detail::key_probe<K> probe(key);
        detail::tree_iterator<Traits, Const> it = at<Const>(nullptr);
        gbt_cursor &cursor = access::cursor(it);
        gbt_node *found = gbt_cursor_seek(&cursor, c_root(), &probe.node, &Traits::template compare_key_first<K>);
        // The cursor keeps its comparator for steps past its path, which
        // compare two records: the key comparator must not stay behind.
        cursor.cmp = &Traits::compare_nodes;
        if (Upper && found != nullptr && Traits::order_key_record(key, *hooks::record(found)) == 0)
            ++it;
        return it;
    }
    template <bool Const, class K>
    std::pair<detail::tree_iterator<Traits, Const>, detail::tree_iterator<Traits, Const>>
    range(const K &key) const noexcept
    {
        auto lower = bound<Const, false>(key);
        auto upper = lower;
        if (access::node(upper) != nullptr && equal_to(key, *upper))
            ++upper;
        return {lower, upper};
    }
    static bool equal_to(const T &key, const T &x) noexcept { return Traits::order(key, x) == 0; }
    template <class K>
    static bool equal_to(const K &key, const T &x) noexcept
    {
        return Traits::order_key_record(key, x) == 0;
    }

    build_result build(gbt_node *const *nodes, size_type count, gbt_compare_fn check) noexcept
    {
        gbt_root_init(c_root());
        if (count > GBT_BUILD_MAX_COUNT)
            return GBT_BUILD_TOO_MANY;
        return gbt_build_sorted(c_root(), nodes, static_cast<std::uint32_t>(count), check);
    }

    Holder holder_;
};

// A tree of T linked through the member Hook, ordered by Compare (a record
// comparator or vorbel::key_of<...>). Owns its 24-byte root record: movable
// (the source is left empty), not copyable. Lives in ordinary memory.
template <class T, gbt_node T::*Hook, class Compare>
using tree = basic_tree<detail::tree_traits<T, Hook, Compare>, detail::owned_root>;

// The same interface over a root record owned elsewhere; copying copies the
// reference.
template <class T, gbt_node T::*Hook, class Compare>
using tree_ref = basic_tree<detail::tree_traits<T, Hook, Compare>, detail::borrowed_root>;

template <class Traits>
inline void swap(basic_tree<Traits, detail::owned_root> &a, basic_tree<Traits, detail::owned_root> &b) noexcept
{
    a.swap(b);
}

} // namespace vorbel

#endif /* C++17 */
#endif /* VORBEL_GBT_HPP */
