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
struct record {
    int key;
    gbt_node link;
};

struct by_key {
    bool operator()(const record &a, const record &b) const { return a.key < b.key; }
};

using keyed = vorbel::tree<record, &record::link, vorbel::key_of<&record::key>>;
using compared = vorbel::tree<record, &record::link, by_key>;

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

#if __cplusplus >= 202002L
static_assert(std::bidirectional_iterator<keyed::iterator>);
static_assert(std::bidirectional_iterator<keyed::const_iterator>);
static_assert(std::ranges::bidirectional_range<keyed>);
static_assert(std::ranges::bidirectional_range<const compared>);
#endif

template <class Tree>
int run()
{
    record records[16];
    Tree t;
    for (int i = 0; i < 16; ++i) {
        records[i].key = (i * 5) % 16;
        if (!t.insert(records[i]).second)
            return 1;
    }
    int expected = 0;
    for (const record &r : t)
        if (r.key != expected++)
            return 2;
    for (auto it = t.rbegin(); it != t.rend(); ++it)
        if (it->key != --expected)
            return 3;
    record key{7, {}};
    if (!t.contains(key) || t.erase(key) != 1 || t.contains(key) || t.size() != 15)
        return 4;
    if (t.lower_bound(key)->key != 8 || t.upper_bound(key)->key != 8)
        return 5;
    {
        auto guard = t.bulk_load();
        t.insert(key);
    }
    return t.size() == 16 ? 0 : 6;
}

} // namespace

int main()
{
    const int keyed_result = run<keyed>();
    const int compared_result = run<compared>();
    std::printf("C++ %ld: keyed %d, compared %d\n", static_cast<long>(__cplusplus), keyed_result,
                compared_result);
    return keyed_result != 0 || compared_result != 0;
}
