/*
 * libvorbel, C++ interface: the hooks that link records (vorbel::hook,
 * vorbel::base_hook), the hook state of checked mode and the mapping
 * between a record and its gbt_node (hook_traits).
 *
 * A part of vorbel/gbt.hpp, the header users include; it needs the parts
 * before it there, and alone it stops with one #error.
 */
#ifndef VORBEL_GBT_HOOK_HPP
#define VORBEL_GBT_HOOK_HPP

#ifndef VORBEL_GBT_HPP
#error "vorbel/gbt/hook.hpp is a part of vorbel/gbt.hpp: include <vorbel/gbt.hpp>"
#else

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vorbel {
VORBEL_DETAIL_MODE_BEGIN

namespace detail {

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

} // namespace detail

VORBEL_DETAIL_MODE_END
} // namespace vorbel

#endif /* included by vorbel/gbt.hpp */
#endif /* VORBEL_GBT_HOOK_HPP */
