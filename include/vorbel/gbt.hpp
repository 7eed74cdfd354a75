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
 * library as the context of the _ctx calls. Comparators must not throw: the
 * library's calls cannot pass an exception on, so one that throws ends the
 * process through the misuse handler, with the operation's name ("vorbel:
 * insert: the comparator threw; comparators must not throw").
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
#include <new>
#include <type_traits>
#include <utility>

#if __cplusplus >= 202002L
#include <compare>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>

#if !defined(VORBEL_CHECKED)
#define VORBEL_DETAIL_CHECKED 0
#elif VORBEL_CHECKED == 0 || VORBEL_CHECKED == 1 || VORBEL_CHECKED == 2
#define VORBEL_DETAIL_CHECKED VORBEL_CHECKED
#else
#error "VORBEL_CHECKED is 0 (off), 1 (misuse checks) or 2 (misuse checks and gbt_check after every change)"
#define VORBEL_DETAIL_CHECKED 0
#endif

// Misuse handling, declared in every mode so that a program installs its
// handler the same way whether its C++ front is checked or not.
namespace vorbel {

// Called with the operation ("insert", "~hook") and what was wrong: on a
// misuse ("record already linked"), before the tree is changed; when a
// comparator throws ("the comparator threw; comparators must not throw"),
// in the middle of the library's call. It must not return: log and end the
// process (if it returns, the front aborts). A thrown exception ends in
// std::terminate (the front is noexcept).
using misuse_handler = void (*)(const char *operation, const char *check);

namespace misuse_detail {

// The default: one line on stderr, then abort.
inline void report(const char *operation, const char *check) noexcept
{
    std::fprintf(stderr, "vorbel: %s: %s\n", operation, check);
    std::abort();
}
// One handler per process: default visibility, so that shared objects built
// with -fvisibility=hidden share it too. Constant-initialised, so no guard.
[[gnu::visibility("default")]] inline std::atomic<misuse_handler> &slot() noexcept
{
    static std::atomic<misuse_handler> handler{&report};
    return handler;
}
[[noreturn, gnu::cold, gnu::noinline]] inline void misuse(const char *operation, const char *check) noexcept
{
    slot().load(std::memory_order_acquire)(operation, check);
    std::abort();
}

} // namespace misuse_detail

// Installs `handler` (nullptr: the default) and returns the previous one.
inline misuse_handler set_misuse_handler(misuse_handler handler) noexcept
{
    return misuse_detail::slot().exchange(handler != nullptr ? handler : &misuse_detail::report,
                                          std::memory_order_acq_rel);
}

} // namespace vorbel

// Each checked level has its own inline namespace: translation units built
// in different modes never share an instantiation (the linker would keep
// one of them for all). The unchecked front has none: its names are those
// of a header without checked mode.
#if VORBEL_DETAIL_CHECKED == 1
#define VORBEL_DETAIL_MODE_BEGIN inline namespace checked1 {
#define VORBEL_DETAIL_MODE_END }
#elif VORBEL_DETAIL_CHECKED == 2
#define VORBEL_DETAIL_MODE_BEGIN inline namespace checked2 {
#define VORBEL_DETAIL_MODE_END }
#else
#define VORBEL_DETAIL_MODE_BEGIN
#define VORBEL_DETAIL_MODE_END
#endif

namespace vorbel {
VORBEL_DETAIL_MODE_BEGIN

using build_result = gbt_build_result;

// Tag for assign_sorted: trust the order instead of checking it.
struct trusted_order_t {
    explicit constexpr trusted_order_t() = default;
};
inline constexpr trusted_order_t trusted_order{};

template <class Traits, class Holder>
class basic_tree;
class bulk_load_guard;

namespace detail {

inline constexpr int checked = VORBEL_DETAIL_CHECKED;

// Checked mode: both links of an unlinked vorbel::hook hold this value. No
// record lies there (bits 63..47 differ: not a canonical address on x86-64,
// beyond every user address space elsewhere), so a linked node never has
// it as a link, and a link followed by mistake faults. Bit 62 is clear: the
// library's access layer would take it for ordinary memory.
inline gbt_node *unlinked_mark() noexcept
{
    return reinterpret_cast<gbt_node *>(std::uintptr_t{0x3eadbeefdeadbee0u});
}

// Records in a host's transactional region (addresses with bit 62 set) are
// read and written through the library alone, which hands the accesses to
// the host: checked mode never touches their links itself.
inline bool in_region(const void *p) noexcept
{
    return (reinterpret_cast<std::uintptr_t>(p) & (std::uintptr_t{1} << 62)) != 0;
}

#if VORBEL_DETAIL_CHECKED >= 2
// The reports of VORBEL_CHECKED 2 for a tree that fails gbt_check, before
// the call (the damage came from elsewhere: a key changed in place, a C call
// on c_root()) or after it (the call itself broke the tree: a comparator
// that is no strict order, or that changes keys). After a call the depth
// warning counts as a failure, since the front never leaves a tree so;
// before one it is none (a tree grown while suspended). Each report is one
// string literal, as the misuse handler takes it.
inline const char *check_failure(gbt_check_result result, bool before) noexcept
{
#define VORBEL_DETAIL_CHECK_REPORT(code)                                                                     \
    case code:                                                                                               \
        return before ? "gbt_check fails before the call (the tree was already broken): " #code              \
                      : "gbt_check fails after the call: " #code
    switch (result) {
        VORBEL_DETAIL_CHECK_REPORT(GBT_CHECK_ORDER);
        VORBEL_DETAIL_CHECK_REPORT(GBT_CHECK_DUPLICATE);
        VORBEL_DETAIL_CHECK_REPORT(GBT_CHECK_WEIGHT);
        VORBEL_DETAIL_CHECK_REPORT(GBT_CHECK_CYCLE);
        VORBEL_DETAIL_CHECK_REPORT(GBT_CHECK_DEPTH);
    default:
        return before ? "gbt_check fails before the call (the tree was already broken)"
                      : "gbt_check fails after the call";
    }
#undef VORBEL_DETAIL_CHECK_REPORT
}
#endif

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

template <class>
constexpr bool always_false = false;

} // namespace detail

// The hook to embed in a record in place of a bare gbt_node, used the same
// way (vorbel::tree<T, &T::hook, ...>) and of the same 16 bytes. Unchecked,
// it is a gbt_node. In checked mode it knows whether its record is linked:
// a new hook, and the copy or move of an unlinked one, is unlinked (both
// links hold detail::unlinked_mark()); the front writes that state back
// whenever it unlinks the record; and copying, moving or destroying a
// linked hook is a misuse (a record destroyed, or moved by a growing
// std::vector, while a tree points to it). Assignment leaves both hooks as
// they are: being linked belongs to the record's place, not to its value.
// Records in ordinary memory only: one in a host's region is checked as a
// bare gbt_node (see docs/usage.md, "Checked mode").
#if VORBEL_DETAIL_CHECKED
class hook : public gbt_node {
public:
    hook() noexcept : gbt_node{detail::unlinked_mark(), detail::unlinked_mark()} {}
    hook(const hook &other) noexcept : hook()
    {
        if (other.linked())
            misuse_detail::misuse("hook(const hook &)", "copied while linked");
    }
    hook(hook &&other) noexcept : hook()
    {
        if (other.linked())
            misuse_detail::misuse("hook(hook &&)", "moved while linked");
    }
    hook &operator=(const hook &) noexcept { return *this; }
    hook &operator=(hook &&) noexcept { return *this; }
    ~hook()
    {
        if (linked())
            misuse_detail::misuse("~hook", "destroyed while linked");
    }

private:
    bool linked() const noexcept
    {
        return left != detail::unlinked_mark() || right != detail::unlinked_mark();
    }
};
#else
struct hook : gbt_node {};
#endif
static_assert(sizeof(hook) == sizeof(gbt_node) && std::is_standard_layout_v<hook>,
              "a hook is a gbt_node at its own address");

namespace detail {
template <class Base>
struct base_hook_tag {
};
} // namespace detail

// The hook argument of a tree whose records derive from their hook, in
// place of &T::member: T derives from vorbel::hook (or from a bare gbt_node).
//   struct item : vorbel::hook { long key; };
//   vorbel::tree<item, vorbel::base_hook, vorbel::key_of<&item::key>> set;
// A record in several trees at once derives from one hook class per tree,
// each a class of its own derived from vorbel::hook, and names it:
//   struct by_name : vorbel::hook {};  struct by_id : vorbel::hook {};
//   struct user : by_name, by_id { ... };
//   vorbel::tree<user, vorbel::base_hook_of<by_id>, ...> ids;
// (Null pointers of a type of their own: a C++17 template argument.)
inline constexpr const detail::base_hook_tag<void> *base_hook = nullptr;
template <class Base>
inline constexpr const detail::base_hook_tag<Base> *base_hook_of = nullptr;

namespace detail {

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

// What the tree's hook argument names: a member (&T::member) or a base
// class (base_hook, base_hook_of<Base>).
template <class P>
struct hook_designator {
    static constexpr bool member = false, base = false;
    using owner = void;
    using type = void;
};
template <class C, class M>
struct hook_designator<M C::*> {
    static constexpr bool member = true, base = false;
    using owner = C;
    using type = M;
};
template <class Base>
struct hook_designator<const base_hook_tag<Base> *> {
    static constexpr bool member = false, base = true;
    using owner = void;
    using type = Base;
};

// base_hook: the record's vorbel::hook base, or else its gbt_node base.
template <class T, class Base>
struct base_of {
    using type = Base;
};
template <class T>
struct base_of<T, void> {
    using type = std::conditional_t<std::is_base_of_v<hook, T>, hook, gbt_node>;
};

// The warning of checked mode for a tree whose hook is a bare gbt_node (see
// docs/usage.md, "Checked mode"): called in a constant expression when the
// hook is one, once per record type and hook.
#if VORBEL_DETAIL_CHECKED && !defined(VORBEL_BARE_HOOK_OK)
[[deprecated("with a bare gbt_node hook, checked mode cannot see a record of another tree inserted into "
             "this one, nor a linked record moved (a growing std::vector), copied or destroyed: use "
             "vorbel::hook, or define VORBEL_BARE_HOOK_OK before the include to keep gbt_node (as records "
             "in a host's region must)")]]
#endif
constexpr bool
checked_mode_with_a_bare_gbt_node_hook(std::true_type) noexcept
{
    return true;
}
constexpr bool checked_mode_with_a_bare_gbt_node_hook(std::false_type) noexcept { return true; }

// Node <-> record mapping for the hook of T: a gbt_node or vorbel::hook
// member (whose gbt_node is at its own address), or a base class that is
// one or derives from vorbel::hook.
template <class T, auto Hook>
struct hook_traits {
    using pointer = decltype(Hook);
    using designator = hook_designator<pointer>;
    static_assert(designator::member || designator::base,
                  "the hook argument is &T::member (a gbt_node or vorbel::hook member of T) or "
                  "vorbel::base_hook (T derives from vorbel::hook)");
    // The class of the hook subobject: gbt_node, hook, or a class derived from hook.
    using type = std::conditional_t<designator::base, typename base_of<T, typename designator::type>::type,
                                    typename designator::type>;
    static_assert(!designator::member || (std::is_same_v<typename designator::owner, T> &&
                                          (std::is_same_v<type, gbt_node> || std::is_same_v<type, hook>)),
                  "the hook is a gbt_node or vorbel::hook member of T itself: &T::member");
    static constexpr bool base_is_a_hook = std::is_same_v<type, gbt_node> || std::is_base_of_v<hook, type>;
    static constexpr bool base_is_unique = std::is_base_of_v<type, T> && std::is_convertible_v<T *, type *>;
    static_assert(!designator::base || (base_is_a_hook && base_is_unique),
                  "with vorbel::base_hook T derives from vorbel::hook (or gbt_node) once, publicly; with "
                  "several hook bases name one, vorbel::base_hook_of<Base>, Base derived from vorbel::hook");
    static constexpr bool is_hook = std::is_base_of_v<hook, type> || std::is_same_v<type, hook>;
    static constexpr bool bare_in_checked_mode = checked != 0 && !is_hook;
    static_assert(checked_mode_with_a_bare_gbt_node_hook(std::bool_constant<bare_in_checked_mode>{}));

    // Byte offset of a member hook in T. In the Itanium C++ ABI a pointer to
    // data member is represented as exactly this offset (a ptrdiff_t), so no
    // object needs to exist; the call folds to a constant when optimising.
    static std::ptrdiff_t offset() noexcept
    {
        pointer member = Hook;
        std::ptrdiff_t bytes;
        static_assert(sizeof member == sizeof bytes, "requires the Itanium C++ ABI");
        std::memcpy(&bytes, &member, sizeof bytes);
        return bytes;
    }
    static T *record(gbt_node *node) noexcept
    {
        if constexpr (designator::base)
            return static_cast<T *>(static_cast<type *>(node));
        else
            return reinterpret_cast<T *>(reinterpret_cast<unsigned char *>(node) - offset());
    }
    static const T *record(const gbt_node *node) noexcept
    {
        if constexpr (designator::base)
            return static_cast<const T *>(static_cast<const type *>(node));
        else
            return reinterpret_cast<const T *>(reinterpret_cast<const unsigned char *>(node) - offset());
    }
    static gbt_node *node(T &record) noexcept
    {
        if constexpr (designator::base)
            return &static_cast<type &>(record);
        else
            return &(record.*Hook);
    }
    static const gbt_node *node(const T &record) noexcept
    {
        if constexpr (designator::base)
            return &static_cast<const type &>(record);
        else
            return &(record.*Hook);
    }

    // Checked mode. Whether the front keeps the state of node's hook: only a
    // vorbel::hook in ordinary memory has one (a bare gbt_node cannot tell a
    // leaf from an unlinked record: both links NULL).
    static bool has_state(const gbt_node *node) noexcept { return is_hook && !in_region(node); }
    static bool is_unlinked(const gbt_node *node) noexcept
    {
        return node->left == unlinked_mark() && node->right == unlinked_mark();
    }
    static void mark_unlinked(gbt_node *node) noexcept
    {
        if (has_state(node))
            node->left = node->right = unlinked_mark();
    }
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

template <class T, auto Hook, class Compare>
struct tree_traits {
    using value_type = T;
    using compare_type = Compare;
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
        gbt_cursor_next(&cursor_);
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
        if (tree_->template seek<&Traits::nodes, O>(&cursor_, cursor_.root, node) == node) {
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

// Where a tree's root record lives.
//
// An owned root moves its contents (top node and counters) but keeps its
// own suspension: a bulk load, or a suspension through c_root(), belongs to
// the tree object, whose root record stays where it is. Contents grown while
// suspended that arrive in an active tree are rebuilt there perfectly
// balanced, as resuming would do.
class owned_root {
public:
    owned_root() noexcept { gbt_root_init(&root_); }
    owned_root(owned_root &&other) noexcept
    {
        gbt_root_init(&root_);
        take(other);
    }
    owned_root &operator=(owned_root &&other) noexcept
    {
        if (this != &other)
            take(other);
        return *this;
    }
    owned_root(const owned_root &) = delete;
    owned_root &operator=(const owned_root &) = delete;
    void swap(owned_root &other) noexcept
    {
        if (this == &other)
            return;
        const gbt_root mine = root_;
        receive(root_, other.root_);
        receive(other.root_, mine);
    }
    gbt_root *get() noexcept { return &root_; }
    const gbt_root *get() const noexcept { return &root_; }

private:
    // A root record is trivially relocatable: no node points to it.
    static void receive(gbt_root &to, const gbt_root &from) noexcept
    {
        to.root_node = from.root_node;
        to.treeweight = from.treeweight;
        to.deletions = from.deletions;
        if (to.suspended == 0 && from.suspended != 0)
            gbt_perfect_balance_root(&to, to.treeweight);
    }
    void take(owned_root &other) noexcept
    {
        receive(root_, other.root_);
        const bool suspended = other.root_.suspended != 0;
        gbt_root_init(&other.root_);
        if (suspended)
            gbt_suspend_rebalancing(&other.root_);
    }

    gbt_root root_;
};

class borrowed_root {
public:
    explicit borrowed_root(gbt_root &root) noexcept : root_(&root) {}
    gbt_root *get() const noexcept { return root_; }

private:
    gbt_root *root_;
};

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

} // namespace detail

// Suspends rebalancing while alive (see basic_tree::bulk_load); on leaving
// its scope, or at finish(), resumes it and rebuilds the whole tree
// perfectly balanced. Guards do not nest. The guard belongs to the tree
// object that made it and must not outlive it; moving that tree's contents
// elsewhere meanwhile is fine (they arrive rebuilt and active, see
// owned_root), and the guard then ends the load of what is left in it.
class [[nodiscard]] bulk_load_guard {
public:
    // On a root record alone, for C-level use.
    explicit bulk_load_guard(gbt_root *root) noexcept : bulk_load_guard(root, nullptr) {}
    bulk_load_guard(bulk_load_guard &&other) noexcept
        : root_(std::exchange(other.root_, nullptr)), changes_(std::exchange(other.changes_, nullptr))
    {
#if VORBEL_DETAIL_CHECKED >= 2
        validate_ = other.validate_;
        tree_ = other.tree_;
#endif
    }
    bulk_load_guard(const bulk_load_guard &) = delete;
    bulk_load_guard &operator=(const bulk_load_guard &) = delete;
    bulk_load_guard &operator=(bulk_load_guard &&) = delete;
    ~bulk_load_guard() { finish(); }

    void finish() noexcept
    {
        if (root_ == nullptr)
            return;
#if VORBEL_DETAIL_CHECKED >= 2
        if (validate_ != nullptr)
            validate_(tree_, true);
#endif
        gbt_resume_rebalancing(root_);
        gbt_perfect_balance_root(root_, gbt_get_treeweight(root_));
        if (changes_ != nullptr)
            changes_->bump();
        root_ = nullptr;
#if VORBEL_DETAIL_CHECKED >= 2
        if (validate_ != nullptr)
            validate_(tree_, false);
#endif
    }

private:
    template <class, class>
    friend class basic_tree;
    bulk_load_guard(gbt_root *root, detail::change_count *changes) noexcept : root_(root), changes_(changes)
    {
        gbt_suspend_rebalancing(root_);
    }

    gbt_root *root_;
    detail::change_count *changes_; // the tree object's, for its iterators
#if VORBEL_DETAIL_CHECKED >= 2
    // The tree object's gbt_check before resuming and after the final
    // rebuild; none for a guard on a root record alone.
    void (*validate_)(const void *tree, bool before) = nullptr;
    const void *tree_ = nullptr;
#endif
};

// The tree interface over a root record held by Holder. Use the aliases
// vorbel::tree (owns its root record) and vorbel::tree_ref (works on a root
// record stored elsewhere, e.g. in a C struct or a host's region).
//
// Every link of a record goes through link(), every unlink through
// unlinked(); assign_sorted, clear and clear_and_dispose are the bulk forms.
//
// Checked mode (VORBEL_CHECKED 1 or 2) adds, each before the call changes
// anything:
//  1. insert: the record is in no tree (check_unlinked);
//  2. erase / extract of an iterator, or of a range: the iterators are this
//     tree object's (check_own);
//  3. erase / extract of a linked vorbel::hook record: it is this tree's
//     (extract_record); assign_sorted: no record is another tree's;
// and keeps the hook state of vorbel::hook records: unlinked() marks each
// removed record, forget_all() every element a tree forgets (clear, the
// destructor, assignment over a tree, assign_sorted). With 2, every
// modifying call ends with gbt_check of the whole tree (checked_after) and,
// unless it forgets the former contents (clear, clear_and_dispose,
// assign_sorted), begins with one (checked_before), so that a tree broken
// between calls is reported as such, not blamed on the call.
template <class Traits, class Holder>
class basic_tree {
    using hooks = typename Traits::hooks;
    using T = typename Traits::value_type;
    using core = detail::tree_core<Traits>;
    static constexpr bool by_key = Traits::by_key;
    static constexpr int checked = detail::checked;
    static constexpr bool owned = std::is_same_v<Holder, detail::owned_root>;

    // Heterogeneous keys: key-extractor form, or a record comparator with
    // is_transparent; never a record or an iterator.
    template <class K>
    static constexpr bool is_key_arg = (by_key || Traits::transparent) &&
                                       !std::is_convertible_v<const K &, const T &> &&
                                       !detail::is_tree_iterator<std::decay_t<K>>::value;
    template <class K>
    using if_key = std::enable_if_t<is_key_arg<K>, int>;
    using op = detail::op;

    // A linking operation given a const record (or a temporary).
    template <class U>
    static void refuse_const_record() noexcept
    {
        static_assert(detail::always_false<U>,
                      "a record is linked where it is and its hook written: a linking operation (insert) "
                      "takes a non-const record, T& or T*, never a const one or a temporary");
    }

public:
    using value_type = T;
    using reference = T &;
    using const_reference = const T &;
    using pointer = T *;
    using const_pointer = const T *;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using value_compare = typename Traits::compare_type;
    // The comparator of search keys: KeyCompare for key_of, else value_compare.
    using key_compare = typename detail::key_compare_of<value_compare>::type;
    using iterator = detail::tree_iterator<Traits, false>;
    using const_iterator = detail::tree_iterator<Traits, true>;
    using reverse_iterator = detail::tree_reverse_iterator<Traits, false>;
    using const_reverse_iterator = detail::tree_reverse_iterator<Traits, true>;
    // What a search key is, as std::set's key_type: T for a record
    // comparator (the same as value_type), the key for key_of.
    using key_type = typename detail::key_type_of<value_compare, T>::type;
    // The class of the hook subobject (gbt_node, vorbel::hook or a class
    // derived from it) and the library's node pointers (Boost.Intrusive's
    // names).
    using hook_type = typename hooks::type;
    using node_ptr = gbt_node *;
    using const_node_ptr = const gbt_node *;
    // What std::set's node handle is here: the record itself, which extract
    // unlinks and hands back and insert(node_type) links again (the tree
    // never owned it). nullptr is the empty handle.
    using node_type = T *;
    struct insert_return_type {
        iterator position;
        bool inserted;
        node_type node; // the record, when it was refused; else nullptr
    };

    // An empty tree (vorbel::tree), ordered by a default-constructed
    // comparator, by `compare`, or (key_of) by key_of(key_compare).
    basic_tree() = default;
    template <class H = Holder, std::enable_if_t<std::is_same_v<H, detail::owned_root>, int> = 0>
    explicit basic_tree(const value_compare &compare) noexcept(
        std::is_nothrow_copy_constructible_v<value_compare>)
        : core_(compare)
    {
    }
    template <class H = Holder, class C = value_compare,
              std::enable_if_t<std::is_same_v<H, detail::owned_root> && detail::is_key_of<C>::value, int> = 0>
    explicit basic_tree(const key_compare &compare) noexcept(
        std::is_nothrow_copy_constructible_v<value_compare>)
        : core_(value_compare(compare))
    {
    }
    // A view of the tree at `root`, which must be initialised (gbt_root_init)
    // and outlive this object (vorbel::tree_ref).
    template <class H = Holder, std::enable_if_t<std::is_same_v<H, detail::borrowed_root>, int> = 0>
    explicit basic_tree(gbt_root &root) noexcept : holder_(root)
    {
    }
    template <class H = Holder, std::enable_if_t<std::is_same_v<H, detail::borrowed_root>, int> = 0>
    basic_tree(gbt_root &root,
               const value_compare &compare) noexcept(std::is_nothrow_copy_constructible_v<value_compare>)
        : core_(compare), holder_(root)
    {
    }
    template <
        class H = Holder, class C = value_compare,
        std::enable_if_t<std::is_same_v<H, detail::borrowed_root> && detail::is_key_of<C>::value, int> = 0>
    basic_tree(gbt_root &root,
               const key_compare &compare) noexcept(std::is_nothrow_copy_constructible_v<value_compare>)
        : core_(value_compare(compare)), holder_(root)
    {
    }

#if VORBEL_DETAIL_CHECKED
    // Checked mode: a tree of vorbel::hook records that forgets its elements
    // (an owned tree destroyed or assigned over) gives them back their
    // unlinked state first, so that they may be destroyed afterwards.
    basic_tree(const basic_tree &) = default;
    basic_tree(basic_tree &&other) noexcept(std::is_nothrow_move_constructible_v<core>)
        : core_((other.checked_before("basic_tree(basic_tree &&)"), std::move(other.core_))),
          holder_(std::move(other.holder_))
    {
        checked_after("basic_tree(basic_tree &&)");
    }
    basic_tree &operator=(const basic_tree &) = default;
    basic_tree &operator=(basic_tree &&other) noexcept(std::is_nothrow_move_assignable_v<core>)
    {
        other.checked_before("operator=(basic_tree &&)"); // this tree's contents are forgotten
        if constexpr (owned && hooks::is_hook) {
            if (this != &other && !empty()) {
                // The root record keeps its own suspension (owned_root).
                const bool active = holder_.get()->suspended == 0;
                forget_all();
                if (active)
                    gbt_resume_rebalancing(c_root());
            }
        }
        core_ = std::move(other.core_);
        holder_ = std::move(other.holder_);
        checked_after("operator=(basic_tree &&)");
        return *this;
    }
    ~basic_tree()
    {
        if constexpr (owned && hooks::is_hook)
            forget_all();
    }
#endif

    // ---- Capacity ---------------------------------------------------------
    bool empty() const noexcept { return gbt_get_root_node(c_root()) == nullptr; }
    size_type size() const noexcept { return gbt_size(c_root()); }
    static constexpr size_type max_size() noexcept { return GBT_BUILD_MAX_COUNT; }

    // ---- Iteration (ascending) ------------------------------------------
    iterator begin() noexcept { return first<false>(); }
    const_iterator begin() const noexcept { return first<true>(); }
    const_iterator cbegin() const noexcept { return first<true>(); }
    iterator end() noexcept { return at<false>(nullptr); }
    const_iterator end() const noexcept { return at<true>(nullptr); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return {last<false>(), typename reverse_iterator::on_element{}}; }
    const_reverse_iterator rbegin() const noexcept
    {
        return {last<true>(), typename const_reverse_iterator::on_element{}};
    }
    const_reverse_iterator crbegin() const noexcept { return rbegin(); }
    reverse_iterator rend() noexcept { return {at<false>(nullptr), typename reverse_iterator::on_element{}}; }
    const_reverse_iterator rend() const noexcept
    {
        return {at<true>(nullptr), typename const_reverse_iterator::on_element{}};
    }
    const_reverse_iterator crend() const noexcept { return rend(); }

    // ---- Modifiers --------------------------------------------------------
    // Links x, which must not be in any tree. On a duplicate returns the
    // present element and false, and x stays unlinked. May rebuild a subtree.
    std::pair<iterator, bool> insert(T &x) noexcept
    {
        checked_before("insert");
        gbt_node *offered = hooks::node(x);
        check_unlinked(offered, "insert");
        gbt_node *present = link(offered);
        return {at<false>(present), present == offered};
    }
    // The record x points to, as std::set's insert of a node handle: nullptr
    // (the empty handle) inserts nothing and gives {end(), false, nullptr};
    // a refused duplicate comes back in `node`.
    insert_return_type insert(node_type x) noexcept
    {
        if (x == nullptr)
            return {end(), false, nullptr};
        const std::pair<iterator, bool> result = insert(*x);
        return {result.first, result.second, result.second ? nullptr : x};
    }
    // The same; the hint is not used (so the same comparator calls as
    // insert(x)).
    iterator insert(const const_iterator &hint, T &x) noexcept
    {
        (void)hint;
        return insert(x).first;
    }
    iterator insert(const const_iterator &hint, node_type x) noexcept
    {
        (void)hint;
        return insert(x).position;
    }
    // Each record of [first, last): records, or pointers to records.
    template <class It>
    void insert(It first, It last) noexcept
    {
        for (; first != last; ++first)
            insert(*first);
    }
    // Refused at compile time, with one message: the tree writes the hook of
    // the record it links, so a const record (perhaps in read-only memory)
    // or a temporary is never linked.
    std::pair<iterator, bool> insert(const T &x) noexcept
    {
        refuse_const_record<T>();
        (void)x;
        return {};
    }
    template <class U, std::enable_if_t<std::is_same_v<U, T>, int> = 0>
    insert_return_type insert(const U *x) noexcept
    {
        refuse_const_record<U>();
        (void)x;
        return {};
    }
    iterator insert(const const_iterator &hint, const T &x) noexcept
    {
        refuse_const_record<T>();
        (void)hint, (void)x;
        return {};
    }
    template <class U, std::enable_if_t<std::is_same_v<U, T>, int> = 0>
    iterator insert(const const_iterator &hint, const U *x) noexcept
    {
        refuse_const_record<U>();
        (void)hint, (void)x;
        return {};
    }

    // Unlinks the element equal to `key`; returns how many were unlinked (0
    // or 1). The element stays the caller's. May rebuild the whole tree.
    // Checked mode: a linked vorbel::hook record as `key` means that very
    // record, which must be this tree's (see extract_record).
    size_type erase(const T &key) noexcept { return remove_record<op::erase>(key) != nullptr ? 1 : 0; }
    template <class K, if_key<K> = 0>
    size_type erase(const K &key) noexcept
    {
        return remove<op::erase>(key) != nullptr ? 1 : 0;
    }
    // Unlinks *pos by its position (no comparator call, unless the deletion
    // sets off a whole-tree rebuild or pos has no path yet) and returns the
    // element after it.
    iterator erase(iterator pos) noexcept
    {
        remove_at<op::erase>(pos, pos);
        return pos;
    }
    iterator erase(const const_iterator &pos) noexcept
    {
        iterator it = mutable_iterator(pos);
        remove_at<op::erase>(pos, it);
        return it;
    }
    // Unlinks [first, last), stepping along with the deletions.
    iterator erase(const const_iterator &first, const const_iterator &last) noexcept
    {
        return remove_range<op::erase>(first, last, [](T *) noexcept {});
    }
    // Unlinks the element equal to `key` and returns it, or nullptr.
    // Checked mode: as erase(key).
    T *extract(const T &key) noexcept { return remove_record<op::extract>(key); }
    template <class K, if_key<K> = 0>
    T *extract(const K &key) noexcept
    {
        return remove<op::extract>(key);
    }
    // Unlinks *pos by its position, as erase(pos), and returns it.
    T *extract(const const_iterator &pos) noexcept
    {
        iterator it = mutable_iterator(pos);
        return remove_at<op::extract>(pos, it);
    }
    // As erase, then hands each unlinked element to dispose(T *), which may
    // destroy it (Boost.Intrusive's erase_and_dispose). An exception of the
    // disposer passes on, and leaves the tree valid: the element it was
    // given is unlinked, and in a range the later ones are still linked.
    template <class Disposer>
    iterator erase_and_dispose(const const_iterator &pos, Disposer dispose)
    {
        iterator it = mutable_iterator(pos);
        if (T *removed = remove_at<op::erase_and_dispose>(pos, it))
            dispose(removed);
        return it;
    }
    template <class Disposer>
    iterator erase_and_dispose(const const_iterator &first, const const_iterator &last, Disposer dispose)
    {
        return remove_range<op::erase_and_dispose>(first, last, dispose);
    }
    template <class Disposer>
    size_type erase_and_dispose(const T &key, Disposer dispose)
    {
        T *removed = remove_record<op::erase_and_dispose>(key);
        if (removed != nullptr)
            dispose(removed);
        return removed != nullptr ? 1 : 0;
    }
    template <class K, class Disposer, if_key<K> = 0>
    size_type erase_and_dispose(const K &key, Disposer dispose)
    {
        T *removed = remove<op::erase_and_dispose>(key);
        if (removed != nullptr)
            dispose(removed);
        return removed != nullptr ? 1 : 0;
    }
    // Unlink the smallest / largest element and return it; nullptr when
    // empty. No comparator call.
    T *pop_front() noexcept
    {
        checked_before("pop_front");
        T *removed = unlinked(gbt_delete_first(c_root()));
        checked_after("pop_front");
        return removed;
    }
    T *pop_back() noexcept
    {
        checked_before("pop_back");
        T *removed = unlinked(gbt_delete_last(c_root()));
        checked_after("pop_back");
        return removed;
    }

    // Forgets every element (their nodes are not touched; checked mode: a
    // vorbel::hook is given back its unlinked state, in O(n)) and makes the
    // tree empty with rebalancing active.
    void clear() noexcept
    {
        if constexpr (checked && hooks::is_hook)
            forget_all();
        gbt_root_init(c_root());
        core_.changed();
        checked_after("clear");
    }
    // Unlinks every element and hands it to dispose(T *), which may destroy
    // it but must not use the tree; then the tree is as after clear(). O(n)
    // in all, no comparator call and no stack: the tree is first turned into
    // a right chain, from which each removal takes the top, so that an
    // element is handed over only once the library is done with it.
    template <class Disposer>
    void clear_and_dispose(Disposer dispose) noexcept
    {
        gbt_root *root = c_root();
        gbt_suspend_rebalancing(root);     // no whole-tree rebuild between the removals
        gbt_perfect_balance_root(root, 1); // weight 1 folds nothing: all a right chain
        while (T *x = unlinked(gbt_delete_first(root)))
            dispose(x);
        if constexpr (checked) {
            gbt_root_init(c_root());
            core_.changed();
            checked_after("clear_and_dispose");
        } else {
            clear();
        }
    }

    // ---- Lookup -----------------------------------------------------------
    // `key` is a record (any object of T comparing equal) or, for the
    // key-extractor form and a transparent record comparator, a key. find
    // makes gbt_lookup's comparator calls, as a cursor seek: its iterator
    // has its path (erase(find(k)) descends once).
    iterator find(const T &key) noexcept { return find_at<false>(key); }
    const_iterator find(const T &key) const noexcept { return find_at<true>(key); }
    template <class K, if_key<K> = 0>
    iterator find(const K &key) noexcept
    {
        return find_at<false>(key);
    }
    template <class K, if_key<K> = 0>
    const_iterator find(const K &key) const noexcept
    {
        return find_at<true>(key);
    }
    bool contains(const T &key) const noexcept { return lookup<op::contains>(key) != nullptr; }
    template <class K, if_key<K> = 0>
    bool contains(const K &key) const noexcept
    {
        return lookup<op::contains>(key) != nullptr;
    }
    size_type count(const T &key) const noexcept { return lookup<op::count>(key) != nullptr ? 1 : 0; }
    template <class K, if_key<K> = 0>
    size_type count(const K &key) const noexcept
    {
        return lookup<op::count>(key) != nullptr ? 1 : 0;
    }
    // An iterator to x, which must be in this tree; no comparator call (its
    // first step finds the path with one descent).
    iterator iterator_to(T &x) noexcept { return at<false>(hooks::node(x)); }
    const_iterator iterator_to(const T &x) const noexcept
    {
        return at<true>(const_cast<gbt_node *>(hooks::node(x)));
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

    // ---- Comparison of trees ----------------------------------------------
    // As std::set's, element by element in order, with the elements compared
    // by the tree's ordering (the left operand's comparator object) where
    // std::set uses value_type's == and <: two trees are equal when they hold
    // as many elements and each compares equal (equivalent) to the other's
    // at its place; < is lexicographic. Records need no operator== or <, and
    // their hooks take no part. O(n), at most one comparison per element.
    template <class H>
    friend bool operator==(const basic_tree &a, const basic_tree<Traits, H> &b) noexcept
    {
        return a.size() == b.size() && a.compare_elements(b, "operator==") == 0;
    }
    template <class H>
    friend bool operator!=(const basic_tree &a, const basic_tree<Traits, H> &b) noexcept
    {
        return !(a == b);
    }
    template <class H>
    friend bool operator<(const basic_tree &a, const basic_tree<Traits, H> &b) noexcept
    {
        return a.compare_elements(b, "operator<") < 0;
    }
    template <class H>
    friend bool operator<=(const basic_tree &a, const basic_tree<Traits, H> &b) noexcept
    {
        return a.compare_elements(b, "operator<=") <= 0;
    }
    template <class H>
    friend bool operator>(const basic_tree &a, const basic_tree<Traits, H> &b) noexcept
    {
        return a.compare_elements(b, "operator>") > 0;
    }
    template <class H>
    friend bool operator>=(const basic_tree &a, const basic_tree<Traits, H> &b) noexcept
    {
        return a.compare_elements(b, "operator>=") >= 0;
    }
#if __cplusplus >= 202002L
    template <class H>
    friend std::weak_ordering operator<=>(const basic_tree &a, const basic_tree<Traits, H> &b) noexcept
    {
        const int r = a.compare_elements(b, "operator<=>");
        return r < 0 ? std::weak_ordering::less
                     : (r == 0 ? std::weak_ordering::equivalent : std::weak_ordering::greater);
    }
#endif

    // ---- Balance and bulk building ---------------------------------------
    // Rebuilds the whole tree perfectly balanced (height ceil(log2(n + 1))),
    // in place, without comparator calls.
    void rebalance() noexcept
    {
        checked_before("rebalance");
        gbt_perfect_balance_root(c_root(), gbt_get_treeweight(c_root()));
        core_.changed();
        checked_after("rebalance");
    }

    // Suspends rebalancing until the returned guard goes out of scope (or its
    // finish()), which resumes it and rebuilds the whole tree:
    //   { auto guard = set.bulk_load(); for (item &i : many) set.insert(i); }
#if VORBEL_DETAIL_CHECKED >= 2
    bulk_load_guard bulk_load() noexcept
    {
        bulk_load_guard guard(c_root(), &core_.changes_);
        guard.validate_ = [](const void *tree, bool before) {
            const auto *t = static_cast<const basic_tree *>(tree);
            if (before)
                t->checked_before("bulk_load_guard::finish");
            else
                t->checked_after("bulk_load_guard::finish");
        };
        guard.tree_ = this;
        return guard;
    }
#else
    bulk_load_guard bulk_load() noexcept { return bulk_load_guard(c_root(), &core_.changes_); }
#endif

    // Replaces the contents by nodes[0..count), which must be in strictly
    // ascending order (checked with count - 1 comparator calls, nothing
    // linked on failure), in O(count): the perfectly balanced tree. The
    // former elements are forgotten, as by clear(). On failure the tree is
    // left empty.
    build_result assign_sorted(gbt_node *const *nodes, size_type count) noexcept
    {
        return build(nodes, count, true);
    }
    build_result assign_sorted(gbt_node *const *nodes, size_type count, trusted_order_t) noexcept
    {
        return build(nodes, count, false);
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

    // ---- Observers and the C level ----------------------------------------
    value_compare value_comp() const { return core_.compare(); }
    key_compare key_comp() const
    {
        if constexpr (by_key)
            return core_.compare().key_comp();
        else
            return core_.compare();
    }
    gbt_root *c_root() noexcept { return holder_.get(); }
    const gbt_root *c_root() const noexcept { return holder_.get(); }
    // The comparator this tree hands to the library: a plain one for a
    // stateless ordering; else a context one with c_context().
    template <class Tr = Traits, std::enable_if_t<Tr::stateless, int> = 0>
    static constexpr gbt_compare_fn c_compare() noexcept
    {
        return &Traits::template plain<&Traits::nodes>;
    }
    template <class Tr = Traits, std::enable_if_t<!Tr::stateless, int> = 0>
    static constexpr gbt_compare_ctx_fn c_compare_ctx() noexcept
    {
        return &Traits::template with_context<&Traits::nodes>;
    }
    template <class Tr = Traits, std::enable_if_t<!Tr::stateless, int> = 0>
    void *c_context() const noexcept
    {
        return core_.context();
    }
    static gbt_node *node_of(T &x) noexcept { return hooks::node(x); }
    static T &record_of(gbt_node *node) noexcept { return *hooks::record(node); }

    // Owned trees only: swaps the contents (suspension stays with each
    // tree, see bulk_load_guard) and the comparators.
    template <class H = Holder, std::enable_if_t<std::is_same_v<H, detail::owned_root>, int> = 0>
    void swap(basic_tree &other) noexcept
    {
        checked_before("swap");
        other.checked_before("swap");
        holder_.swap(other.holder_);
        core_.swap(other.core_);
        checked_after("swap");
        other.checked_after("swap");
    }

private:
    // The one place that links a record, and the one that takes note of an
    // unlinked one (or of none: a deletion may rebuild without removing).
    gbt_node *link(gbt_node *offered) noexcept
    {
        gbt_node *present = core_.template insert<&Traits::nodes, op::insert>(c_root(), offered);
        if (present == offered)
            core_.changed();
        else if constexpr (checked)
            hooks::mark_unlinked(offered); // the refused insertion cleared its links
        checked_after("insert");
        return present;
    }
    T *unlinked(gbt_node *removed) noexcept
    {
        core_.changed();
        if constexpr (checked) {
            if (removed != nullptr)
                hooks::mark_unlinked(removed);
        }
        return removed != nullptr ? hooks::record(removed) : nullptr;
    }

    // The removals, each for the operation O that names it in the reports.
    // By a bare key:
    template <op O, class K>
    T *remove(const K &key) noexcept
    {
        checked_before(detail::op_name(O));
        const detail::key_probe<K> probe(key);
        T *removed =
            unlinked(core_.template erase<&Traits::template key_either<K>, O>(c_root(), &probe.node));
        checked_after(detail::op_name(O));
        return removed;
    }
    // By a record:
    template <op O>
    T *remove_record(const T &key) noexcept
    {
        if constexpr (checked) {
            return extract_record<O>(key);
        } else {
            return unlinked(core_.template erase<&Traits::nodes, O>(c_root(), hooks::node(key)));
        }
    }
    // At pos, whose mutable copy is `it` (left on the next element):
    template <op O, bool Const>
    T *remove_at(const detail::tree_iterator<Traits, Const> &pos, iterator &it) noexcept
    {
        checked_before(detail::op_name(O));
        check_own(pos, detail::op_name(O));
        T *removed = erase_at<O>(it);
        checked_after(detail::op_name(O));
        return removed;
    }
    // [first, last), each removed element handed to removed(T *):
    template <op O, class Removed>
    iterator remove_range(const const_iterator &first, const const_iterator &last, Removed &&removed)
    {
        checked_before(detail::op_name(O));
        check_own(first, detail::op_name(O));
        check_own(last, detail::op_name(O));
        const gbt_node *stop = last.cursor_.node;
        iterator it = mutable_iterator(first);
        if (it.cursor_.node != stop && it.template take_path<O>()) {
            core::template name_cursor<O>(it.cursor_);
            while (it.cursor_.node != stop) {
                T *x = unlinked(gbt_cursor_delete(&it.cursor_));
                it.set_fresh();
                removed(x);
            }
            core::template name_cursor<op::cursor>(it.cursor_);
        }
        checked_after(detail::op_name(O));
        return it;
    }

    // ---- Checked mode (see the top of the class) ---------------------------
    static void misuse(const char *operation, const char *check) noexcept
    {
        misuse_detail::misuse(operation, check);
    }
    // A vorbel::hook says whether it is linked (or never constructed: zeroed
    // memory looks like a linked leaf); a bare gbt_node (or a record in a
    // host's region) can only be looked up by identity in this tree.
    void check_unlinked(const gbt_node *offered, const char *operation) const noexcept
    {
        if constexpr (checked) {
            if (hooks::has_state(offered)) {
                if (!hooks::is_unlinked(offered))
                    misuse(operation, "record not initialised or already linked");
            } else if (lookup<op::insert>(*hooks::record(offered)) == offered) {
                misuse(operation, "record already linked");
            }
        }
    }
    template <bool Const>
    void check_own(const detail::tree_iterator<Traits, Const> &it, const char *operation) const noexcept
    {
        if constexpr (checked) {
            if (it.tree_ != &core_)
                misuse(operation, "iterator of another tree");
        }
    }
    // A linked vorbel::hook record: found by identity in one descent and
    // unlinked at that position (the same splice as by key). Any other key
    // erases by order, as unchecked.
    template <op O>
    T *extract_record(const T &key) noexcept
    {
        const char *operation = detail::op_name(O);
        checked_before(operation);
        const gbt_node *node = hooks::node(key);
        T *removed;
        if (hooks::has_state(node) && !hooks::is_unlinked(node)) {
            iterator it = at<false>(const_cast<gbt_node *>(node));
            if (!it.template relocate<O>())
                misuse(operation, "record not initialised or linked in another tree");
            removed = erase_at<O>(it);
        } else {
            removed = unlinked(core_.template erase<&Traits::nodes, O>(c_root(), node));
        }
        checked_after(operation);
        return removed;
    }
    // assign_sorted may take this tree's own elements again (it forgets
    // them first), but no record of another tree. vorbel::hook records only:
    // nothing is known of a bare one, and nodes[] is then not read here.
    void check_not_elsewhere(gbt_node *const *nodes, size_type count) const noexcept
    {
        for (size_type i = 0; i < count; ++i) {
            const gbt_node *node = nodes[i];
            if (hooks::has_state(node) && !hooks::is_unlinked(node) &&
                lookup<op::assign_sorted>(*hooks::record(node)) != node)
                misuse("assign_sorted", "record not initialised or linked in another tree");
        }
    }
    // vorbel::hook records: unlinks every element as clear_and_dispose does
    // (no comparator call, O(n)), each left with its unlinked state. Leaves
    // the tree empty and suspended.
    void forget_all() noexcept
    {
        gbt_root *root = c_root();
        if (gbt_get_root_node(root) == nullptr)
            return;
        gbt_suspend_rebalancing(root);
        gbt_perfect_balance_root(root, 1);
        while (gbt_node *node = gbt_delete_first(root))
            hooks::mark_unlinked(node);
        core_.changed();
    }
    // Level 2: gbt_check of the whole tree before a call that keeps its
    // contents (the damage, if any, came from elsewhere) and after every
    // modifying call. Twice O(n) per call.
    void checked_before(const char *operation) const noexcept
    {
#if VORBEL_DETAIL_CHECKED >= 2
        // GBT_CHECK_DEPTH is no damage: a tree grown while suspended stays
        // deeper than the rule until an insertion rebuilds it.
        const gbt_check_result result = core_.check(c_root(), operation);
        if (result != GBT_CHECK_OK && result != GBT_CHECK_DEPTH)
            misuse(operation, detail::check_failure(result, true));
#else
        (void)operation;
#endif
    }
    void checked_after(const char *operation) const noexcept
    {
#if VORBEL_DETAIL_CHECKED >= 2
        const gbt_check_result result = core_.check(c_root(), operation);
        if (result != GBT_CHECK_OK)
            misuse(operation, detail::check_failure(result, false));
#else
        (void)operation;
#endif
    }

    template <op O>
    T *erase_at(iterator &it) noexcept
    {
        if (!it.template take_path<O>())
            return nullptr;
        core::template name_cursor<O>(it.cursor_);
        T *removed = unlinked(gbt_cursor_delete(&it.cursor_));
        it.set_fresh();
        core::template name_cursor<op::cursor>(it.cursor_);
        return removed;
    }
    static iterator mutable_iterator(const const_iterator &it) noexcept
    {
        iterator copy;
        copy.copy(it);
        return copy;
    }

    template <bool Const>
    detail::tree_iterator<Traits, Const> at(gbt_node *node) const noexcept
    {
        return detail::tree_iterator<Traits, Const>(&core_, c_root(), node);
    }
    template <bool Const>
    detail::tree_iterator<Traits, Const> first() const noexcept
    {
        detail::tree_iterator<Traits, Const> it = at<Const>(nullptr);
        it.to_first();
        return it;
    }
    template <bool Const>
    detail::tree_iterator<Traits, Const> last() const noexcept
    {
        detail::tree_iterator<Traits, Const> it = at<Const>(nullptr);
        it.to_last();
        return it;
    }

    template <op O>
    gbt_node *lookup(const T &key) const noexcept
    {
        return core_.template lookup<&Traits::nodes, O>(c_root(), hooks::node(key));
    }
    template <op O, class K>
    gbt_node *lookup(const K &key) const noexcept
    {
        const detail::key_probe<K> probe(key);
        return core_.template lookup<&Traits::template key_first<K>, O>(c_root(), &probe.node);
    }
    // The front's own comparator calls, guarded as the library's are.
    template <op O, class K>
    std::int32_t order_key(const K &key, const T &record) const noexcept
    {
        return detail::guarded(detail::op_name(O),
                               [&] { return Traits::order_key(core_.compare(), key, record); });
    }

    // gbt_lookup's descent as a cursor seek, then its final equality call on
    // the same candidate: the same comparator calls in the same order.
    template <bool Const, class K>
    detail::tree_iterator<Traits, Const> find_at(const K &key) const noexcept
    {
        const detail::key_probe<K> probe(key);
        detail::tree_iterator<Traits, Const> it = at<Const>(nullptr);
        core_.template seek<&Traits::template find_first<K>, op::find>(&it.cursor_, c_root(), &probe.node);
        if (probe.candidate == nullptr || order_key<op::find>(key, *hooks::record(probe.candidate)) != 0)
            return at<Const>(nullptr);
        it.set_fresh();
        return it;
    }

    template <bool Const, bool Upper, op O = Upper ? op::upper_bound : op::lower_bound>
    detail::tree_iterator<Traits, Const> bound(const T &key) const noexcept
    {
        detail::tree_iterator<Traits, Const> it = at<Const>(nullptr);
        gbt_node *found = core_.template seek<&Traits::nodes, O>(&it.cursor_, c_root(), hooks::node(key));
        it.set_fresh();
        if (Upper && found != nullptr && order_key<O>(key, *hooks::record(found)) == 0)
            ++it;
        return it;
    }
    template <bool Const, bool Upper, op O = Upper ? op::upper_bound : op::lower_bound, class K>
    detail::tree_iterator<Traits, Const> bound(const K &key) const noexcept
    {
        const detail::key_probe<K> probe(key);
        detail::tree_iterator<Traits, Const> it = at<Const>(nullptr);
        gbt_node *found =
            core_.template seek<&Traits::template key_first<K>, O>(&it.cursor_, c_root(), &probe.node);
        it.set_fresh();
        if (Upper && found != nullptr && order_key<O>(key, *hooks::record(found)) == 0)
            ++it;
        return it;
    }
    template <bool Const, class K>
    std::pair<detail::tree_iterator<Traits, Const>, detail::tree_iterator<Traits, Const>> range(
        const K &key) const noexcept
    {
        auto lower = bound<Const, false, op::equal_range>(key);
        auto upper = lower;
        if (upper.cursor_.node != nullptr && order_key<op::equal_range>(key, *upper) == 0)
            ++upper;
        return {lower, upper};
    }

    // The comparison of trees: the sign of the first difference, in order,
    // by this tree's ordering; a shorter tree that is a prefix comes first.
    template <class H>
    int compare_elements(const basic_tree<Traits, H> &other, const char *operation) const noexcept
    {
        auto i = begin();
        auto j = other.begin();
        const auto end_i = end();
        const auto end_j = other.end();
        for (; i != end_i && j != end_j; ++i, ++j) {
            const std::int32_t r =
                detail::guarded(operation, [&] { return Traits::order(core_.compare(), *i, *j); });
            if (r != 0)
                return r < 0 ? -1 : 1;
        }
        return i != end_i ? 1 : (j != end_j ? -1 : 0);
    }

    build_result build(gbt_node *const *nodes, size_type count, bool check) noexcept
    {
        if constexpr (checked && hooks::is_hook) {
            if (count <= GBT_BUILD_MAX_COUNT)
                check_not_elsewhere(nodes, count);
            forget_all();
        }
        gbt_root_init(c_root());
        core_.changed();
        if (count > GBT_BUILD_MAX_COUNT) {
            checked_after("assign_sorted");
            return GBT_BUILD_TOO_MANY;
        }
        const auto n = static_cast<std::uint32_t>(count);
        const build_result result =
            check ? core_.build_checked(c_root(), nodes, n) : gbt_build_sorted(c_root(), nodes, n, nullptr);
        checked_after("assign_sorted");
        return result;
    }

    core core_;
    Holder holder_;
};

// A tree of T linked through the member Hook (&T::member, a gbt_node or a
// vorbel::hook), ordered by Compare (a record comparator or
// vorbel::key_of<...>). Owns its root record: movable (the source is left
// empty), not copyable. 32 bytes with a stateless ordering (the 24-byte root
// record and the change count), checked or not. Lives in ordinary memory.
template <class T, auto Hook, class Compare>
using tree = basic_tree<detail::tree_traits<T, Hook, Compare>, detail::owned_root>;

// The same interface over a root record owned elsewhere; copying copies the
// reference (iterators stay bound to the object that made them).
template <class T, auto Hook, class Compare>
using tree_ref = basic_tree<detail::tree_traits<T, Hook, Compare>, detail::borrowed_root>;

template <class Traits>
inline void swap(basic_tree<Traits, detail::owned_root> &a,
                 basic_tree<Traits, detail::owned_root> &b) noexcept
{
    a.swap(b);
}

// Erases every element for which pred(element) holds, as std::erase_if does
// for std::set (found by argument-dependent lookup: erase_if(t, pred)), by
// position: no comparator call besides the rebuilds'. Returns how many. An
// exception of pred passes on and leaves the tree valid.
template <class Traits, class Holder, class Predicate>
typename basic_tree<Traits, Holder>::size_type erase_if(basic_tree<Traits, Holder> &t, Predicate pred)
{
    typename basic_tree<Traits, Holder>::size_type erased = 0;
    for (auto it = t.begin(), end = t.end(); it != end;) {
        if (pred(*it)) {
            it = t.erase(it);
            ++erased;
        } else {
            ++it;
        }
    }
    return erased;
}

VORBEL_DETAIL_MODE_END
} // namespace vorbel

// std::inserter (and std::copy into it) links records: its assignment takes
// the record non-const, and refuses a const one at compile time as insert
// does. It inserts each record with insert(x): the tree has no use for the
// position, so none is kept up to date.
namespace std {
template <class Traits, class Holder>
class insert_iterator<vorbel::basic_tree<Traits, Holder>> {
    using T = typename vorbel::basic_tree<Traits, Holder>::value_type;

public:
    using container_type = vorbel::basic_tree<Traits, Holder>;
    using iterator_category = output_iterator_tag;
    using value_type = void;
    using difference_type = ptrdiff_t;
    using pointer = void;
    using reference = void;

    insert_iterator(container_type &tree, typename container_type::iterator position) noexcept
        : container(&tree), iter(position)
    {
    }
    insert_iterator &operator=(T &record) noexcept
    {
        container->insert(record);
        return *this;
    }
    insert_iterator &operator=(const T &record) noexcept
    {
        container->insert(record); // refused at compile time
        return *this;
    }
    insert_iterator &operator*() noexcept { return *this; }
    insert_iterator &operator++() noexcept { return *this; }
    insert_iterator &operator++(int) noexcept { return *this; }

protected:
    container_type *container;
    typename container_type::iterator iter;
};
} // namespace std

#undef VORBEL_DETAIL_MODE_BEGIN
#undef VORBEL_DETAIL_MODE_END

#endif /* C++17 */
#endif /* VORBEL_GBT_HPP */
