// Compiled as C++17, as C++20 and with -fno-exceptions -fno-rtti: the header
// must build cleanly (-Werror) in each, and the small run below must pass.
#include <vorbel/gbt.hpp>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <type_traits>

#if __cplusplus >= 202002L
#include <compare>
#include <iterator>
#include <ranges>
#endif

namespace {

// A record of its own: this file builds against the public header alone.
// (Checked, its bare gbt_node is accepted: VORBEL_BARE_HOOK_OK.)
struct record {
    int key;
    gbt_node link;
};
// One that derives from its hook.
struct based : vorbel::hook {
    int key;
};

struct by_key {
    bool operator()(const record &a, const record &b) const { return a.key < b.key; }
};

// An ordering with state: keys compared after an offset of the tree's.
struct shifted {
    long by;
    int operator()(int a, int b) const { return (a + by > b + by) - (a + by < b + by); }
};

using keyed = vorbel::tree<record, &record::link, vorbel::key_of<&record::key>>;
using compared = vorbel::tree<record, &record::link, by_key>;
using stateful = vorbel::tree<record, &record::link, vorbel::key_of<&record::key, shifted>>;
using derived = vorbel::tree<based, vorbel::base_hook, vorbel::key_of<&based::key>>;
static_assert(sizeof(derived) == sizeof(keyed));
static_assert(std::is_same_v<keyed::key_type, int> && std::is_same_v<compared::key_type, record>);

static_assert(std::is_same_v<std::iterator_traits<keyed::iterator>::iterator_category,
                             std::bidirectional_iterator_tag>);
static_assert(std::is_convertible_v<keyed::iterator, keyed::const_iterator>);
static_assert(!std::is_convertible_v<keyed::const_iterator, keyed::iterator>);
static_assert(std::is_same_v<decltype(*std::declval<keyed::const_iterator>()), const record &>);
static_assert(!std::is_copy_constructible_v<keyed> && std::is_nothrow_move_constructible_v<keyed>);
// The root record and the change count: a stateless ordering takes no room.
static_assert(sizeof(keyed) == sizeof(gbt_root) + sizeof(std::uint64_t));
// The comparator handed to the library is a constant expression.
using keyed_compare = std::integral_constant<gbt_compare_fn, keyed::c_compare()>;
// A stateful ordering is kept in the tree object.
static_assert(sizeof(stateful) == sizeof(keyed) + sizeof(shifted));
// An iterator is a cursor, its tree object and the count its path was taken at.
static_assert(sizeof(keyed::iterator) <= sizeof(gbt_cursor) + 2 * sizeof(void *));
static_assert(sizeof(keyed::reverse_iterator) == sizeof(keyed::iterator));

#if __cplusplus >= 202002L
static_assert(std::bidirectional_iterator<keyed::iterator>);
static_assert(std::bidirectional_iterator<keyed::const_iterator>);
static_assert(std::bidirectional_iterator<keyed::reverse_iterator>);
static_assert(std::bidirectional_iterator<stateful::const_reverse_iterator>);
static_assert(std::ranges::bidirectional_range<keyed>);
static_assert(std::ranges::bidirectional_range<const compared>);
#endif

template <class Tree>
int run(Tree t)
{
    using value = typename Tree::value_type;
    value records[16]{};
    for (int i = 0; i < 16; ++i) {
        records[i].key = (i * 5) % 16;
        if (!t.insert(records[i]).second)
            return 1;
    }
    int expected = 0;
    for (const value &r : t)
        if (r.key != expected++)
            return 2;
    for (auto it = t.rbegin(); it != t.rend(); ++it)
        if (it->key != --expected)
            return 3;
    value key{};
    key.key = 7;
    if (!t.contains(key) || t.erase(key) != 1 || t.contains(key) || t.size() != 15)
        return 4;
    if (t.lower_bound(key)->key != 8 || t.upper_bound(key)->key != 8)
        return 5;
    {
        auto guard = t.bulk_load();
        t.insert(key);
    }
    if (t.size() != 16)
        return 6;
    // Deletion by position: 7, 0 and 15, then 1 and 14.
    if (t.erase(t.find(key))->key != 8 || t.pop_front()->key != 0 || t.pop_back()->key != 15)
        return 7;
    if (t.extract(t.begin())->key != 1 || t.extract(--t.end())->key != 14)
        return 8;
    int disposed = 0;
    t.clear_and_dispose([&](value *r) { disposed += r->key; });
    return disposed == 2 + 3 + 4 + 5 + 6 + 8 + 9 + 10 + 11 + 12 + 13 && t.empty() ? 0 : 9;
}

} // namespace

int main()
{
    const int keyed_result = run(keyed());
    const int compared_result = run(compared());
    const int stateful_result = run(stateful(shifted{3}));
    const int derived_result = run(derived());
    std::printf("C++ %ld: keyed %d, compared %d, stateful %d, derived %d\n", static_cast<long>(__cplusplus),
                keyed_result, compared_result, stateful_result, derived_result);
    return keyed_result != 0 || compared_result != 0 || stateful_result != 0 || derived_result != 0;
}
