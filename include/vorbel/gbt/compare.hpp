/*
 * libvorbel, C++ interface: orderings as the library calls them: the
 * comparator guard (an exception ends the process, naming the operation),
 * comparator storage, vorbel::key_of, the adaptation of "less" and three-way
 * comparators, search keys (key_probe, transparent lookup) and tree_traits,
 * which makes the C comparators.
 *
 * A part of vorbel/gbt.hpp, the header users include; it needs the parts
 * before it there, and alone it stops with one #error.
 */
#ifndef VORBEL_GBT_COMPARE_HPP
#define VORBEL_GBT_COMPARE_HPP

#ifndef VORBEL_GBT_HPP
#error "vorbel/gbt/compare.hpp is a part of vorbel/gbt.hpp: include <vorbel/gbt.hpp>"
#else

#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#if __cplusplus >= 202002L
#include <compare>
#endif

namespace vorbel {
VORBEL_DETAIL_MODE_BEGIN

namespace detail {

// The operation a comparator call made by the library serves: a comparator
// that throws is reported under its name. The library's calls cannot pass
// an exception on, so each comparator handed to them catches it.
enum class op : unsigned char {
    insert,
    find,
    contains,
    count,
    erase,
    extract,
    erase_and_dispose,
    lower_bound,
    upper_bound,
    equal_range,
    assign_sorted,
    merge,
    split,
    insert_sorted,
    cursor, // the comparator an iterator's cursor keeps, which c_compare() returns
};
constexpr const char *op_name(op o) noexcept
{
    switch (o) {
    case op::insert:
        return "insert";
    case op::find:
        return "find";
    case op::contains:
        return "contains";
    case op::count:
        return "count";
    case op::erase:
        return "erase";
    case op::extract:
        return "extract";
    case op::erase_and_dispose:
        return "erase_and_dispose";
    case op::lower_bound:
        return "lower_bound";
    case op::upper_bound:
        return "upper_bound";
    case op::equal_range:
        return "equal_range";
    case op::assign_sorted:
        return "assign_sorted";
    case op::merge:
        return "merge";
    case op::split:
        return "split";
    case op::insert_sorted:
        return "insert(ordered_unique_range)";
    case op::cursor:
        break;
    }
    return "iterator step or C call";
}

// Calls `compare` (which calls the caller's comparator); an exception ends
// the process with a report naming `operation`. Without exceptions the
// comparator cannot throw, and this is the call alone.
template <class Compare>
inline std::int32_t guarded(const char *operation, const Compare &compare) noexcept
{
#if defined(__cpp_exceptions)
    try {
        return compare();
    } catch (...) {
        misuse_detail::misuse(operation, "the comparator threw; comparators must not throw");
    }
#else
    (void)operation;
    return compare();
#endif
}

// An empty comparator that cannot be default-constructed, such as the
// closure type of a lambda before C++20, holds no state when it is
// trivially copy-constructible: every object of it orders alike, and one is
// made out of nothing. (Such a type is an implicit-lifetime type, whose
// trivial copy constructor and destructor make an array of unsigned char
// implicitly create one.) Not is_trivially_copyable: a closure's deleted
// copy assignment makes that false in some compilers.
template <class C>
constexpr bool conjurable = std::conjunction_v<std::is_empty<C>, std::is_trivially_copy_constructible<C>,
                                               std::is_trivially_destructible<C>>;
template <class C>
constexpr bool made_from_nothing = std::is_default_constructible_v<C> || conjurable<C>;

template <class C>
inline C stateless_instance() noexcept
{
    if constexpr (std::is_default_constructible_v<C>) {
        return C{};
    } else {
        static_assert(conjurable<C>,
                      "the comparator has no default constructor: give it to the tree's constructor");
        alignas(C) unsigned char storage[sizeof(C)] = {};
        return *std::launder(reinterpret_cast<C *>(storage));
    }
}

// A comparator object: an empty one takes no room (empty-base optimisation).
// Moving copies it, so that a moved-from tree keeps its order.
template <class C, bool Empty = std::is_empty_v<C> && !std::is_final_v<C>>
class compare_store : private C {
public:
    template <class D = C, std::enable_if_t<std::is_default_constructible_v<D>, int> = 0>
    compare_store() noexcept(std::is_nothrow_default_constructible_v<C>) : C()
    {
    }
    template <class D = C, std::enable_if_t<!std::is_default_constructible_v<D> && conjurable<D>, int> = 0>
    compare_store() noexcept : C(stateless_instance<C>())
    {
    }
    explicit compare_store(const C &c) noexcept(std::is_nothrow_copy_constructible_v<C>) : C(c) {}
    compare_store(const compare_store &) = default;
    compare_store(compare_store &&other) noexcept(std::is_nothrow_copy_constructible_v<C>) : C(other.get()) {}
    compare_store &operator=(const compare_store &) = default;
    compare_store &operator=(compare_store &&other) noexcept(std::is_nothrow_copy_assignable_v<C>)
    {
        static_cast<C &>(*this) = other.get();
        return *this;
    }
    const C &get() const noexcept { return *this; }
    void swap(compare_store &) noexcept {} // nothing to exchange
};

template <class C>
class compare_store<C, false> {
public:
    template <class D = C, std::enable_if_t<std::is_default_constructible_v<D>, int> = 0>
    compare_store() noexcept(std::is_nothrow_default_constructible_v<C>) : c_()
    {
    }
    template <class D = C, std::enable_if_t<!std::is_default_constructible_v<D> && conjurable<D>, int> = 0>
    compare_store() noexcept : c_(stateless_instance<C>())
    {
    }
    explicit compare_store(const C &c) noexcept(std::is_nothrow_copy_constructible_v<C>) : c_(c) {}
    compare_store(const compare_store &) = default;
    compare_store(compare_store &&other) noexcept(std::is_nothrow_copy_constructible_v<C>) : c_(other.c_) {}
    compare_store &operator=(const compare_store &) = default;
    compare_store &operator=(compare_store &&other) noexcept(std::is_nothrow_copy_assignable_v<C>)
    {
        c_ = other.c_;
        return *this;
    }
    const C &get() const noexcept { return c_; }
    void swap(compare_store &other) noexcept(std::is_nothrow_swappable_v<C>)
    {
        using std::swap;
        swap(c_, other.c_);
    }

private:
    C c_;
};

} // namespace detail

// Orders records by a key: KeyOf is a pointer to a data member, a pointer to
// a const member function, or a function taking const T&. KeyCompare is a
// "less" or three-way comparator on keys; the default compares with
// operator< and accepts any key type comparable with the record's key. A
// KeyCompare with state is given to the constructor (and the key_of to the
// tree's, or the KeyCompare itself: tree t(by_collation{table})).
template <auto KeyOf, class KeyCompare = std::less<>>
class key_of : private detail::compare_store<KeyCompare> {
    using store = detail::compare_store<KeyCompare>;

public:
    using key_compare = KeyCompare;
    key_of() = default;
    explicit key_of(const KeyCompare &compare) noexcept(std::is_nothrow_copy_constructible_v<KeyCompare>)
        : store(compare)
    {
    }
    const KeyCompare &key_comp() const noexcept { return store::get(); }
    template <class T>
    static decltype(auto) key(const T &record) noexcept(noexcept(std::invoke(KeyOf, record)))
    {
        return std::invoke(KeyOf, record);
    }
};

namespace detail {

template <class C>
struct is_key_of : std::false_type {
};
template <auto K, class KC>
struct is_key_of<key_of<K, KC>> : std::true_type {
};

template <class R>
constexpr bool is_partial_ordering = false;
#if __cplusplus >= 202002L
template <>
inline constexpr bool is_partial_ordering<std::partial_ordering> = true;
#endif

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
// Not noexcept: an exception of the comparator goes to the guarded() that
// the operation's call passes through.
template <class Compare, class A, class B>
inline std::int32_t sign_of(const Compare &compare, const A &a, const B &b)
{
    using result = std::decay_t<std::invoke_result_t<const Compare &, const A &, const B &>>;
    static_assert(!is_partial_ordering<result>,
                  "a comparator returning std::partial_ordering cannot promise the antisymmetry the tree "
                  "needs (unordered values compare neither way); return std::weak_ordering or "
                  "std::strong_ordering");
    if constexpr (std::is_same_v<result, bool>) {
        if (compare(a, b))
            return -1;
        return compare(b, a) ? 1 : 0;
    } else if constexpr (is_three_way_result<result>()) {
        const result r = compare(a, b);
        if constexpr (std::is_integral_v<result> && sizeof(result) <= sizeof(std::int32_t))
            return r;
        else
            return r < 0 ? -1 : (r == 0 ? 0 : 1);
    } else {
        static_assert(is_three_way_result<result>(),
                      "a comparator returns bool (less) or a signed integer or ordering (three-way)");
        return 0;
    }
}

// The same, refusing with one message each a comparator callable only as
// non-const and one that does not take the arguments at all (such as a
// comparator on std::string given a std::string_view: a key of another type
// than key_type needs a comparator that takes it).
template <class Compare, class A, class B>
inline std::int32_t three_way(const Compare &compare, const A &a, const B &b)
{
    constexpr bool callable = std::is_invocable_v<const Compare &, const A &, const B &>;
    constexpr bool callable_as_non_const = std::is_invocable_v<Compare &, const A &, const B &>;
    static_assert(callable || !callable_as_non_const,
                  "the comparator must be callable as const with the two records or keys");
    static_assert(callable || callable_as_non_const,
                  "the comparator cannot be called with these argument types: a search key of another type "
                  "than key_type needs a comparator that takes it with the record's key (std::less<>, or "
                  "one with is_transparent)");
    if constexpr (callable)
        return sign_of(compare, a, b);
    else
        return 0;
}

template <class Compare, bool = is_key_of<Compare>::value>
struct key_compare_of {
    using type = Compare;
};
template <class Compare>
struct key_compare_of<Compare, true> {
    using type = typename Compare::key_compare;
};
// What a search key is: the record for a record comparator, the key for key_of.
template <class Compare, class T, bool = is_key_of<Compare>::value>
struct key_type_of {
    using type = T;
};
template <class Compare, class T>
struct key_type_of<Compare, T, true> {
    using type = std::remove_cv_t<std::remove_reference_t<decltype(Compare::key(std::declval<const T &>()))>>;
};

// A search key (a bare key, or a record) handed to the library in place of a
// record. Its node is never linked or read by the library; it points to
// itself, which no linked node does, so a comparator can tell a probe from a
// record. find's comparator notes in `candidate` the last node that did not
// order after the key: the node gbt_lookup would test for equality.
template <class K>
struct key_probe {
    gbt_lookup_node node; // first member: the library sees &node
    const K *key;
    mutable const gbt_node *candidate = nullptr;
    explicit key_probe(const K &k) noexcept : node{&node, nullptr}, key(&k) {}
    key_probe(const key_probe &) = delete;
    key_probe &operator=(const key_probe &) = delete;
    static const key_probe &of(const gbt_node *n) noexcept { return *reinterpret_cast<const key_probe *>(n); }
    static const K &key_of(const gbt_node *n) noexcept { return *of(n).key; }
    static bool is_probe(const gbt_node *n) noexcept { return n->left == n; }
};

template <class C, class = void>
struct is_transparent : std::false_type {
};
template <class C>
struct is_transparent<C, std::void_t<typename C::is_transparent>> : std::true_type {
};

// Whether calling C on (a, b) and on (b, a) cannot throw.
template <class C, class A, class B>
inline constexpr bool nothrow_both_ways =
    std::is_nothrow_invocable_v<const C &, A, B> &&std::is_nothrow_invocable_v<const C &, B, A>;

template <class T, auto Hook, class Compare, class Route>
struct tree_traits {
    using value_type = T;
    using compare_type = Compare;
    // compiled_inline or through_library (gbt/route.hpp).
    static constexpr bool may_inline = Route::may_inline;
    using hooks = hook_traits<T, Hook>;
    static constexpr bool by_key = is_key_of<Compare>::value;
    // A record comparator with is_transparent takes search keys of other
    // types (as std::set's heterogeneous lookup), as key_of does.
    static constexpr bool transparent = !by_key && is_transparent<Compare>::value;
    // Nothing to store: every object of the type orders alike, and the
    // library gets plain comparators with constant addresses.
    static constexpr bool stateless = std::is_empty_v<Compare> && made_from_nothing<Compare>;

    // Three-way order of two records.
    static std::int32_t order(const Compare &c, const T &a, const T &b)
    {
        if constexpr (by_key)
            return three_way(c.key_comp(), Compare::key(a), Compare::key(b));
        else
            return three_way(c, a, b);
    }
    // Three-way order of a search key (a record, or a bare key for the
    // key-extractor form and a transparent comparator) and a record, and of
    // a record and a key.
    template <class K>
    static std::int32_t order_key(const Compare &c, const K &k, const T &r)
    {
        if constexpr (std::is_same_v<K, T>)
            return order(c, k, r);
        else if constexpr (by_key)
            return three_way(c.key_comp(), k, Compare::key(r));
        else
            return three_way(c, k, r);
    }
    template <class K>
    static std::int32_t order_record_key(const Compare &c, const T &r, const K &k)
    {
        if constexpr (std::is_same_v<K, T>)
            return order(c, r, k);
        else if constexpr (by_key)
            return three_way(c.key_comp(), Compare::key(r), k);
        else
            return three_way(c, r, k);
    }

    // Whether ordering a search key K and a record, either way round (two
    // records for K = T), cannot throw. The members that compare are
    // noexcept exactly then, as std::set's are: the inline route passes a
    // comparator's exception on.
    template <class K>
    static constexpr bool nothrow_with() noexcept
    {
        if constexpr (by_key) {
            using key_ref = decltype(Compare::key(std::declval<const T &>()));
            using key_compare = typename Compare::key_compare;
            constexpr bool keys = noexcept(Compare::key(std::declval<const T &>()));
            if constexpr (std::is_same_v<K, T>)
                return keys && nothrow_both_ways<key_compare, key_ref, key_ref>;
            else
                return keys && nothrow_both_ways<key_compare, const K &, key_ref>;
        } else {
            return nothrow_both_ways<Compare, const K &, const T &>;
        }
    }
    static constexpr bool nothrow = nothrow_with<T>();

    // The orderings handed to the library, as functions of the comparator
    // object; plain<> and with_context<> below make the C comparators.
    using ordering = std::int32_t (*)(const Compare &, const gbt_node *, const gbt_node *);

    static std::int32_t nodes(const Compare &c, const gbt_node *a, const gbt_node *b)
    {
        return order(c, *hooks::record(a), *hooks::record(b));
    }
    // For operations that always pass the key first (lookup, cursor seek).
    template <class K>
    static std::int32_t key_first(const Compare &c, const gbt_node *key, const gbt_node *b)
    {
        return order_key(c, key_probe<K>::key_of(key), *hooks::record(b));
    }
    // For deletion, which passes the key first during the descent and second
    // in its final equality test.
    template <class K>
    static std::int32_t key_either(const Compare &c, const gbt_node *a, const gbt_node *b)
    {
        if (key_probe<K>::is_probe(a))
            return order_key(c, key_probe<K>::key_of(a), *hooks::record(b));
        return order_record_key(c, *hooks::record(a), key_probe<K>::key_of(b));
    }
    // find's seek: key_first, noting the lookup's candidate.
    template <class K>
    static std::int32_t find_first(const Compare &c, const gbt_node *key, const gbt_node *b)
    {
        const std::int32_t r = key_first<K>(c, key, b);
        if (r >= 0)
            key_probe<K>::of(key).candidate = b;
        return r;
    }

    // The C comparators, one per ordering and operation: O names the
    // operation in the report of a comparator that throws. op::cursor's is
    // the one a cursor keeps for its steps, and c_compare()'s.
    template <ordering F, op O = op::cursor>
    static std::int32_t plain(const gbt_node *a, const gbt_node *b) noexcept
    {
        return guarded(op_name(O), [&] { return F(stateless_instance<Compare>(), a, b); });
    }
    template <ordering F, op O = op::cursor>
    static std::int32_t with_context(const gbt_node *a, const gbt_node *b, void *context) noexcept
    {
        return guarded(op_name(O), [&] { return F(*static_cast<const Compare *>(context), a, b); });
    }
#if VORBEL_DETAIL_CHECKED >= 2
    // gbt_check's comparator at level 2, for an operation named at run time.
    struct named_order {
        const Compare *compare;
        const char *operation;
    };
    static std::int32_t checking(const gbt_node *a, const gbt_node *b, void *context) noexcept
    {
        const named_order &named = *static_cast<const named_order *>(context);
        return guarded(named.operation, [&] { return nodes(*named.compare, a, b); });
    }
#endif
};

} // namespace detail

VORBEL_DETAIL_MODE_END
} // namespace vorbel

#endif /* included by vorbel/gbt.hpp */
#endif /* VORBEL_GBT_COMPARE_HPP */
