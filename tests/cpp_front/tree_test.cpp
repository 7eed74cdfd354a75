// Semantics of vorbel/gbt.hpp, for every ordering form, checked against
// std::set and against the C functions it wraps.
#include <vorbel/gbt.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#if __cplusplus >= 202002L
#include <compare>
#endif

namespace {

// Not vorbel_test::item: the hook is deliberately not first; a long key with a key function.
struct item {
    long key = 0;
    int payload = 0;
    gbt_node hook{};
    long get_key() const { return key; }
};

struct less_by_key {
    bool operator()(const item &a, const item &b) const { return a.key < b.key; }
};
struct three_way_by_key {
    int operator()(const item &a, const item &b) const { return (a.key > b.key) - (a.key < b.key); }
};
// Returns the raw difference, wider than int32: the sign must survive.
struct difference_by_key {
    long long operator()(const item &a, const item &b) const
    {
        return static_cast<long long>(a.key) - static_cast<long long>(b.key);
    }
};
#if __cplusplus >= 202002L
struct ordering_by_key {
    std::strong_ordering operator()(const item &a, const item &b) const { return a.key <=> b.key; }
};
#endif

using by_member_key = vorbel::key_of<&item::key>;
using by_key_function = vorbel::key_of<&item::get_key>;
using by_member_key_descending = vorbel::key_of<&item::key, std::greater<>>;

template <class Compare>
using tree_of = vorbel::tree<item, &item::hook, Compare>;

template <class Tree>
constexpr bool descending = std::is_same_v<typename Tree::value_compare, by_member_key_descending>;

template <class Tree>
bool before(long a, long b)
{
    return descending<Tree> ? a > b : a < b;
}

item probe(long key)
{
    item p;
    p.key = key;
    return p;
}

int height(const gbt_node *n) { return n == nullptr ? 0 : 1 + std::max(height(n->left), height(n->right)); }

int perfect_height(std::size_t n)
{
    int h = 0;
    while ((std::size_t{1} << h) < n + 1)
        ++h;
    return h;
}

// Deepest depth d at which a node may lie in a tree of this weight while
// rebalancing is active: round(2^((d-1)/1.35)) + 1 <= weight.
int admitted_depth(std::size_t weight)
{
    int d = 1;
    while (std::llround(std::pow(2.0, d / 1.35)) + 1 <= static_cast<long long>(weight))
        ++d;
    return d;
}

template <class Tree>
std::vector<long> keys_forward(const Tree &t)
{
    std::vector<long> out;
    for (const item &x : t)
        out.push_back(x.key);
    return out;
}

template <class Tree>
std::vector<long> keys_reverse(const Tree &t)
{
    std::vector<long> out;
    for (auto it = t.rbegin(); it != t.rend(); ++it)
        out.push_back(it->key);
    return out;
}

template <class Tree>
std::vector<long> sorted_for(std::vector<long> keys)
{
    std::sort(keys.begin(), keys.end(), [](long a, long b) { return before<Tree>(a, b); });
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

template <class Tree>
class TreeForms : public ::testing::Test {
};

using forms =
    ::testing::Types<tree_of<less_by_key>, tree_of<three_way_by_key>, tree_of<difference_by_key>,
#if __cplusplus >= 202002L
                     tree_of<ordering_by_key>,
#endif
                     tree_of<by_member_key>, tree_of<by_key_function>, tree_of<by_member_key_descending>>;
TYPED_TEST_SUITE(TreeForms, forms);

TYPED_TEST(TreeForms, DuplicateInsertReturnsThePresentElement)
{
    std::vector<item> first(20), second(20);
    TypeParam t;
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i].key = second[i].key = static_cast<long>((i * 7) % 20);
        auto [it, inserted] = t.insert(first[i]);
        EXPECT_TRUE(inserted);
        EXPECT_EQ(&*it, &first[i]);
    }
    for (std::size_t i = 0; i < second.size(); ++i) {
        second[i].hook.left = second[i].hook.right = &second[i].hook; // stale links
        auto [it, inserted] = t.insert(second[i]);
        EXPECT_FALSE(inserted);
        EXPECT_EQ(&*it, &first[i]) << "key " << second[i].key;
        EXPECT_EQ(second[i].hook.left, nullptr);
        EXPECT_EQ(second[i].hook.right, nullptr);
    }
    EXPECT_EQ(t.size(), first.size());
    for (const item &x : t) {
        EXPECT_GE(&x, first.data());
        EXPECT_LT(&x, first.data() + first.size());
    }
}

// Keys whose differences do not fit 32 bits: a wide three-way result must
// keep its sign when handed to the library.
TYPED_TEST(TreeForms, KeysFarApartStayDistinctAndOrdered)
{
    const long step = 1L << 32;
    const std::vector<long> keys = {0, step, -step, 2 * step, step + 1, -2 * step, (1L << 31), -(1L << 31)};
    std::vector<item> records(keys.size());
    TypeParam t;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        records[i].key = keys[i];
        EXPECT_TRUE(t.insert(records[i]).second) << "key " << keys[i];
    }
    EXPECT_EQ(keys_forward(t), sorted_for<TypeParam>(keys));
    for (const item &r : records)
        EXPECT_EQ(&*t.find(r), &r);
}

TYPED_TEST(TreeForms, FindContainsEraseByKeyAndByElement)
{
    std::vector<item> records(50);
    TypeParam t;
    std::set<long> present;
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].key = static_cast<long>(2 * i); // even keys only
        t.insert(records[i]);
        present.insert(records[i].key);
    }
    // Present keys (ends and middle) and absent ones (below, between, above).
    const long probes[] = {0, 2, 48, 98, -1, 1, 51, 99, 1000};
    for (long k : probes) {
        SCOPED_TRACE("key " + std::to_string(k));
        const bool expected = present.count(k) != 0;
        const item p = probe(k);
        auto it = t.find(p);
        ASSERT_EQ(it != t.end(), expected);
        if (expected) {
            EXPECT_EQ(it->key, k);
            EXPECT_EQ(&*it, &records[static_cast<std::size_t>(k / 2)]);
        }
        EXPECT_EQ(t.contains(p), expected);
        EXPECT_EQ(t.count(p), expected ? 1u : 0u);
    }
    // Erase by a key record, then by the element itself, then (key form) by key.
    EXPECT_EQ(t.erase(probe(10)), 1u);
    EXPECT_EQ(t.erase(probe(10)), 0u);
    EXPECT_EQ(t.erase(probe(11)), 0u);
    EXPECT_EQ(t.erase(records[0]), 1u);
    EXPECT_EQ(t.extract(records[0]), nullptr);
    EXPECT_EQ(t.extract(probe(98)), &records[49]);
    present.erase(10), present.erase(0), present.erase(98);
    EXPECT_FALSE(t.contains(probe(10)));
    EXPECT_EQ(t.size(), present.size());
    EXPECT_EQ(keys_forward(t), sorted_for<TypeParam>({present.begin(), present.end()}));
}

// Heterogeneous lookup: the key-extractor forms accept bare keys, also of
// another type than the record's key.
template <class Tree>
class KeyForms : public ::testing::Test {
};
using key_forms =
    ::testing::Types<tree_of<by_member_key>, tree_of<by_key_function>, tree_of<by_member_key_descending>>;
TYPED_TEST_SUITE(KeyForms, key_forms);

TYPED_TEST(KeyForms, LookupAndEraseByBareKey)
{
    std::vector<item> records(64);
    TypeParam t;
    std::set<long> present;
    std::mt19937 rng(7);
    for (item &r : records) {
        r.key = static_cast<long>(rng() % 200);
        if (t.insert(r).second)
            present.insert(r.key);
    }
    for (long k = -2; k < 203; ++k) {
        SCOPED_TRACE("key " + std::to_string(k));
        const bool expected = present.count(k) != 0;
        EXPECT_EQ(t.contains(k), expected);
        EXPECT_EQ(t.contains(static_cast<int>(k)), expected);
        EXPECT_EQ(t.contains(static_cast<double>(k) + 0.5), false);
        auto it = t.find(k);
        ASSERT_EQ(it != t.end(), expected);
        if (expected)
            EXPECT_EQ(it->key, k);
        EXPECT_EQ(t.find(probe(k)) == it, true);
    }
    // Every second key by bare key (exercises both argument orders of the
    // deletion comparator), the rest by extract.
    bool by_erase = true;
    for (long k : std::vector<long>(present.begin(), present.end())) {
        if (by_erase) {
            EXPECT_EQ(t.erase(k), 1u);
            EXPECT_EQ(t.erase(k), 0u);
        } else {
            item *x = t.extract(static_cast<int>(k));
            ASSERT_NE(x, nullptr);
            EXPECT_EQ(x->key, k);
            EXPECT_EQ(t.extract(k), nullptr);
        }
        by_erase = !by_erase;
        present.erase(k);
        EXPECT_EQ(keys_forward(t), sorted_for<TypeParam>({present.begin(), present.end()}));
    }
    EXPECT_TRUE(t.empty());
}

// Every positioning on a tree deeper than the cursor's path, each followed
// by walks to both ends: the nodes past the path step by the threaded
// search with whatever comparator the cursor kept, which must order two
// records even when the positioning compared a bare key.
TYPED_TEST(KeyForms, PositionsOnDeepTreesStepBothWays)
{
    const std::size_t n = 3 * GBT_CURSOR_PATH_CAPACITY;
    for (bool zigzag : {false, true}) {
        SCOPED_TRACE(zigzag ? "zig-zag" : "chain");
        std::vector<item> records(n);
        TypeParam t;
        auto guard = t.bulk_load();
        // A descending chain, or keys alternating from both ends inwards.
        std::vector<long> model;
        for (std::size_t i = 0; i < n; ++i) {
            const long rank = zigzag
                                  ? (i % 2 == 0 ? static_cast<long>(i / 2) : static_cast<long>(n - 1 - i / 2))
                                  : static_cast<long>(n - 1 - i);
            records[i].key = 2 * (descending<TypeParam> ? static_cast<long>(n) - 1 - rank : rank);
            ASSERT_TRUE(t.insert(records[i]).second);
            model.push_back(records[i].key);
        }
        model = sorted_for<TypeParam>(model);
        ASSERT_GT(height(gbt_get_root_node(t.c_root())), static_cast<int>(GBT_CURSOR_PATH_CAPACITY));
        // Walks from it to both ends and compares with model from index at.
        const auto walk = [&](auto it, std::size_t at) {
            auto back = it;
            for (std::size_t i = at; i < model.size(); ++i, ++it) {
                ASSERT_NE(it, t.end());
                ASSERT_EQ(it->key, model[i]);
            }
            ASSERT_EQ(it, t.end());
            for (std::size_t i = at; i-- > 0;) {
                --back;
                ASSERT_EQ(back->key, model[i]);
            }
        };
        for (std::size_t i = 0; i < model.size(); ++i) {
            SCOPED_TRACE("key " + std::to_string(model[i]));
            const long k = model[i];
            const long between = descending<TypeParam> ? k + 1 : k - 1;
            walk(t.lower_bound(k), i);
            walk(t.lower_bound(between), i);
            walk(t.upper_bound(between), i);
            walk(t.equal_range(k).first, i);
            walk(t.equal_range(k).second, i + 1);
            walk(t.upper_bound(k), i + 1);
            walk(t.find(k), i);
            walk(t.lower_bound(probe(k)), i);
            walk(t.upper_bound(probe(k)), i + 1);
            walk(t.find(probe(k)), i);
            const TypeParam &ct = t;
            walk(ct.lower_bound(k), i);
            walk(ct.upper_bound(k), i + 1);
        }
        walk(t.begin(), 0);
        walk(t.end(), model.size());
    }
}

TYPED_TEST(TreeForms, BoundsAtTheEndsAndBetween)
{
    const std::vector<long> keys = {10, 20, 30, 40};
    std::vector<item> records(keys.size());
    TypeParam t;
    std::set<long, bool (*)(long, long)> model(&before<TypeParam>);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        records[i].key = keys[i];
        t.insert(records[i]);
        model.insert(keys[i]);
    }
    // Below the first, on each, between each pair, above the last.
    for (long k : {5L, 10L, 15L, 20L, 25L, 30L, 35L, 40L, 45L}) {
        SCOPED_TRACE("key " + std::to_string(k));
        const auto check = [&](auto got, auto want) {
            ASSERT_EQ(got == t.end(), want == model.end());
            if (want != model.end())
                EXPECT_EQ(got->key, *want);
        };
        const item p = probe(k);
        check(t.lower_bound(p), model.lower_bound(k));
        check(t.upper_bound(p), model.upper_bound(k));
        auto [lo, hi] = t.equal_range(p);
        check(lo, model.lower_bound(k));
        check(hi, model.upper_bound(k));
        const TypeParam &ct = t;
        check(ct.lower_bound(p), model.lower_bound(k));
        check(ct.upper_bound(p), model.upper_bound(k));
    }
}

TYPED_TEST(TreeForms, IterationForwardAndReverseEqualsSortedKeys)
{
    for (std::size_t n : {0u, 1u, 2u, 3u, 31u, 32u, 33u, 500u}) {
        SCOPED_TRACE("n " + std::to_string(n));
        std::mt19937 rng(static_cast<unsigned>(n));
        std::vector<item> records(n);
        std::vector<long> keys;
        TypeParam t;
        for (item &r : records) {
            r.key = static_cast<long>(rng() % 1000);
            if (t.insert(r).second)
                keys.push_back(r.key);
        }
        const std::vector<long> sorted = sorted_for<TypeParam>(keys);
        EXPECT_EQ(keys_forward(t), sorted);
        EXPECT_EQ(keys_reverse(t), std::vector<long>(sorted.rbegin(), sorted.rend()));
        EXPECT_EQ(static_cast<std::size_t>(std::distance(t.begin(), t.end())), sorted.size());
        // Backwards from end() by operator--.
        std::vector<long> backwards;
        for (auto it = t.end(); it != t.begin();)
            backwards.push_back((--it)->key);
        EXPECT_EQ(backwards, std::vector<long>(sorted.rbegin(), sorted.rend()));
    }
}

TYPED_TEST(TreeForms, BulkLoadGuardRebuildsToThePerfectShape)
{
    for (std::size_t n : {1u, 2u, 3u, 7u, 8u, 100u, 1000u, 4095u}) {
        SCOPED_TRACE("n " + std::to_string(n));
        std::vector<item> records(n);
        TypeParam t;
        {
            auto guard = t.bulk_load();
            for (std::size_t i = 0; i < n; ++i) {
                records[i].key = descending<TypeParam> ? static_cast<long>(n - i) : static_cast<long>(i);
                ASSERT_TRUE(t.insert(records[i]).second);
            }
            // Suspended: ascending insertions form a chain.
            EXPECT_EQ(height(gbt_get_root_node(t.c_root())), static_cast<int>(n));
        }
        EXPECT_EQ(height(gbt_get_root_node(t.c_root())), perfect_height(n));
        EXPECT_EQ(t.size(), n);
        EXPECT_TRUE(std::is_sorted(t.begin(), t.end(), [](const item &a, const item &b) {
            return before<TypeParam>(a.key, b.key);
        }));
        // Rebalancing is active again: a chain grown now stays within the
        // depth the weight admits.
        std::vector<item> more(64);
        for (std::size_t i = 0; i < more.size(); ++i) {
            more[i].key = descending<TypeParam> ? -static_cast<long>(i) - 1 : static_cast<long>(n + i);
            t.insert(more[i]);
        }
        EXPECT_LE(height(gbt_get_root_node(t.c_root())), admitted_depth(t.size() + 1));
    }
}

TYPED_TEST(TreeForms, FinishEndsTheBulkLoadEarly)
{
    std::vector<item> records(100);
    TypeParam t;
    auto guard = t.bulk_load();
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].key = descending<TypeParam> ? -static_cast<long>(i) : static_cast<long>(i);
        t.insert(records[i]);
    }
    guard.finish();
    EXPECT_EQ(height(gbt_get_root_node(t.c_root())), perfect_height(records.size()));
    t.rebalance();
    EXPECT_EQ(height(gbt_get_root_node(t.c_root())), perfect_height(records.size()));
}

TYPED_TEST(TreeForms, AssignSorted)
{
    for (std::size_t n : {0u, 1u, 2u, 5u, 64u, 1000u}) {
        SCOPED_TRACE("n " + std::to_string(n));
        std::vector<item> records(n);
        std::vector<gbt_node *> nodes;
        for (std::size_t i = 0; i < n; ++i) {
            records[i].key = descending<TypeParam> ? -3 * static_cast<long>(i) : 3 * static_cast<long>(i);
            nodes.push_back(TypeParam::node_of(records[i]));
        }
        item old = probe(-7);
        TypeParam t;
        t.insert(old); // replaced by the build
        ASSERT_EQ(t.assign_sorted(nodes), GBT_BUILD_OK);
        EXPECT_EQ(t.size(), n);
        EXPECT_FALSE(t.contains(old));
        EXPECT_EQ(height(gbt_get_root_node(t.c_root())), perfect_height(n));
        std::vector<long> keys;
        for (const item &r : records)
            keys.push_back(r.key);
        EXPECT_EQ(keys_forward(t), keys);
        for (const item &r : records)
            EXPECT_EQ(&*t.find(r), &r);
        if (n >= 2) {
            std::swap(nodes[0], nodes[n - 1]);
            EXPECT_EQ(t.assign_sorted(nodes), GBT_BUILD_NOT_ASCENDING);
            EXPECT_TRUE(t.empty());
            std::swap(nodes[0], nodes[n - 1]);
        }
        ASSERT_EQ(t.assign_sorted(nodes.data(), nodes.size(), vorbel::trusted_order), GBT_BUILD_OK);
        EXPECT_EQ(keys_forward(t), keys);
    }
}

TYPED_TEST(TreeForms, IteratorsAfterSeekStepLikeStdSet)
{
    std::vector<item> records(300);
    std::mt19937 rng(11);
    TypeParam t;
    std::set<long, bool (*)(long, long)> model(&before<TypeParam>);
    for (item &r : records) {
        r.key = static_cast<long>(rng() % 1000);
        if (t.insert(r).second)
            model.insert(r.key);
    }
    for (int trial = 0; trial < 200; ++trial) {
        const long k = static_cast<long>(rng() % 1010) - 5;
        SCOPED_TRACE("key " + std::to_string(k));
        auto it = t.lower_bound(probe(k));
        auto want = model.lower_bound(k);
        // A few steps forward, then back past the start point; iterators from
        // find (no path yet) must step the same way.
        auto found = t.find(probe(want == model.end() ? k : *want));
        for (int step = 0; step < 6 && want != model.end(); ++step, ++it, ++want, ++found) {
            ASSERT_NE(it, t.end());
            EXPECT_EQ(it->key, *want);
            EXPECT_EQ(found, it);
        }
        if (want == model.end())
            ASSERT_EQ(it, t.end());
        for (int step = 0; step < 9 && want != model.begin(); ++step) {
            --it, --want;
            EXPECT_EQ(it->key, *want);
        }
        // A reverse iterator from a bound yields the elements ordering before k.
        typename TypeParam::reverse_iterator rit(t.lower_bound(probe(k)));
        auto rwant = std::make_reverse_iterator(model.lower_bound(k));
        for (int step = 0; step < 4 && rwant != model.rend(); ++step, ++rit, ++rwant)
            EXPECT_EQ(rit->key, *rwant);
        if (rwant == model.rend())
            EXPECT_EQ(rit, t.rend());
    }
}

TYPED_TEST(TreeForms, EraseByIteratorReturnsTheNext)
{
    std::vector<item> records(40);
    TypeParam t;
    std::set<long, bool (*)(long, long)> model(&before<TypeParam>);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].key = static_cast<long>((i * 17) % 40);
        t.insert(records[i]);
        model.insert(records[i].key);
    }
    // Erase every third element from a lower bound, then a range.
    for (long k = 0; k < 40; k += 3) {
        auto it = t.find(probe(k));
        if (it == t.end())
            continue;
        auto next = t.erase(it);
        auto want = model.erase(model.find(k));
        ASSERT_EQ(next == t.end(), want == model.end());
        if (want != model.end())
            EXPECT_EQ(next->key, *want);
    }
    auto first = t.lower_bound(probe(descending<TypeParam> ? 30 : 10));
    auto last = t.lower_bound(probe(descending<TypeParam> ? 10 : 30));
    auto after = t.erase(first, last);
    model.erase(model.lower_bound(descending<TypeParam> ? 30 : 10),
                model.lower_bound(descending<TypeParam> ? 10 : 30));
    EXPECT_EQ(after->key, descending<TypeParam> ? *model.lower_bound(10) : *model.lower_bound(30));
    EXPECT_EQ(keys_forward(t), std::vector<long>(model.begin(), model.end()));
    EXPECT_EQ(t.size(), model.size());
}

TEST(Tree, MoveLeavesTheSourceEmptyAndUsable)
{
    std::vector<item> records(10);
    tree_of<by_member_key> a;
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].key = static_cast<long>(i);
        a.insert(records[i]);
    }
    tree_of<by_member_key> b(std::move(a));
    EXPECT_EQ(b.size(), 10u);
    EXPECT_TRUE(a.empty()); // NOLINT(bugprone-use-after-move): a moved-from tree is empty
    item extra = probe(3);
    EXPECT_TRUE(a.insert(extra).second);
    a = std::move(b);
    EXPECT_EQ(a.size(), 10u);
    EXPECT_EQ(&*a.find(3), &records[3]);
    swap(a, b);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.size(), 10u);
    static_assert(!std::is_copy_constructible_v<tree_of<by_member_key>>);
    static_assert(std::is_nothrow_move_constructible_v<tree_of<by_member_key>>);
    static_assert(sizeof(tree_of<by_member_key>) == sizeof(gbt_root) + sizeof(std::uint64_t));
}

TEST(Tree, TreeRefSharesTheRootWithC)
{
    gbt_root root;
    gbt_root_init(&root);
    std::vector<item> records(20);
    vorbel::tree_ref<item, &item::hook, by_member_key> view(root);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].key = static_cast<long>(19 - i);
        view.insert(records[i]);
    }
    EXPECT_EQ(gbt_size(&root), 20u);
    item key = probe(4);
    EXPECT_EQ(gbt_lookup(&root, &key.hook, view.c_compare()), &records[15].hook);
    auto copy = view; // a second reference to the same tree
    EXPECT_EQ(copy.erase(4), 1u);
    EXPECT_FALSE(view.contains(4));
    EXPECT_EQ(copy.c_root(), &root);
}

TEST(Tree, HookOffsetMatchesOffsetof)
{
    struct standard_layout {
        char tag[3];
        double weight;
        gbt_node hook;
        int key;
    };
    static_assert(std::is_standard_layout_v<standard_layout>);
    standard_layout r{};
    using set = vorbel::tree<standard_layout, &standard_layout::hook, vorbel::key_of<&standard_layout::key>>;
    EXPECT_EQ(set::node_of(r), &r.hook);
    EXPECT_EQ(&set::record_of(&r.hook), &r);
    EXPECT_EQ(reinterpret_cast<char *>(set::node_of(r)) - reinterpret_cast<char *>(&r),
              static_cast<std::ptrdiff_t>(offsetof(standard_layout, hook)));
}

// The wrapper makes exactly the comparator calls of the C function it wraps.
long g_calls = 0;
struct counting_three_way {
    int operator()(const item &a, const item &b) const
    {
        ++g_calls;
        return (a.key > b.key) - (a.key < b.key);
    }
};
int32_t counting_c_compare(const gbt_node *a, const gbt_node *b)
{
    ++g_calls;
    const auto *x = reinterpret_cast<const item *>(reinterpret_cast<const char *>(a) - offsetof(item, hook));
    const auto *y = reinterpret_cast<const item *>(reinterpret_cast<const char *>(b) - offsetof(item, hook));
    return (x->key > y->key) - (x->key < y->key);
}

// Through the library the front makes exactly the C calls' comparator calls
// (the inline route's are its own: the routes test compares the two).
TEST(Tree, NoComparatorCallsBeyondTheCFunctions)
{
    constexpr std::size_t n = 2000;
    std::vector<item> wrapped(n), plain(n);
    vorbel::tree<item, &item::hook, counting_three_way, vorbel::through_library> t;
    gbt_root root;
    gbt_root_init(&root);
    std::mt19937 rng(3);
    const auto calls = [](auto &&op) {
        g_calls = 0;
        op();
        return g_calls;
    };
    for (std::size_t i = 0; i < n; ++i) {
        wrapped[i].key = plain[i].key = static_cast<long>(rng() % (4 * n));
        ASSERT_EQ(calls([&] { t.insert(wrapped[i]); }),
                  calls([&] { gbt_insert(&root, &plain[i].hook, counting_c_compare); }));
    }
    for (std::size_t i = 0; i < n; ++i) {
        const item key = probe(static_cast<long>(rng() % (4 * n)));
        ASSERT_EQ(calls([&] { (void)t.find(key); }),
                  calls([&] { gbt_lookup(&root, &key.hook, counting_c_compare); }));
        gbt_cursor cursor;
        ASSERT_EQ(calls([&] { (void)t.lower_bound(key); }),
                  calls([&] { gbt_cursor_seek(&cursor, &root, &key.hook, counting_c_compare); }));
        ASSERT_EQ(calls([&] { t.erase(key); }),
                  calls([&] { gbt_delete(&root, &key.hook, counting_c_compare); }));
    }
    EXPECT_EQ(calls([&] {
                  for (item &x : t)
                      (void)x;
              }),
              0);
}

// assign_sorted refuses a count above GBT_BUILD_MAX_COUNT itself (the C
// function takes 32 bits) and hands a count at the limit on: the ordering
// check then stops at the first pair, so no count here needs its nodes. A
// refused build leaves the tree empty and the records untouched.
TEST(Tree, AssignSortedCountAtAndAboveTheLimit)
{
    constexpr std::size_t limit = GBT_BUILD_MAX_COUNT;
    struct count_case {
        const char *name;
        std::size_t count;
        long first, second; // keys of the two records offered
        vorbel::build_result expected;
        long calls;
    };
    std::vector<count_case> cases = {
        {"at the limit: the ordering check runs", limit, 5, 3, GBT_BUILD_NOT_ASCENDING, 1},
        {"at the limit, equal pair", limit, 4, 4, GBT_BUILD_NOT_ASCENDING, 1},
        {"one above the limit", limit + 1, 3, 5, GBT_BUILD_TOO_MANY, 0},
        {"largest 32-bit count", UINT32_MAX, 3, 5, GBT_BUILD_TOO_MANY, 0},
        {"largest count", SIZE_MAX, 3, 5, GBT_BUILD_TOO_MANY, 0},
    };
    if constexpr (sizeof(std::size_t) > sizeof(std::uint32_t)) {
        // Cut to 32 bits this would be 2, an ascending pair that builds.
        cases.push_back({"2^32 + 2", (std::size_t{1} << 32) + 2, 3, 5, GBT_BUILD_TOO_MANY, 0});
    }
    for (const count_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<item> records(2);
        records[0].key = c.first;
        records[1].key = c.second;
        item old = probe(-7);
        tree_of<counting_three_way> t;
        t.insert(old);
        gbt_node *const nodes[] = {&records[0].hook, &records[1].hook};
        const std::vector<item> before = records;
        g_calls = 0;
        EXPECT_EQ(t.assign_sorted(nodes, c.count), c.expected);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_TRUE(t.empty());
        EXPECT_EQ(t.size(), 0u);
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].hook.left, before[i].hook.left);
            EXPECT_EQ(records[i].hook.right, before[i].hook.right);
        }
    }
}

// Randomised comparison with std::set through the wrapper. The seed comes
// from VORBEL_TEST_SEED when set and is printed either way.
// On both routes: the inline one, and the C calls, whose cursors keep the
// comparator that their steps past the path and position deletions use.
template <class Route>
class RandomOperations : public ::testing::Test {
};
using routes = ::testing::Types<vorbel::compiled_inline, vorbel::through_library>;
TYPED_TEST_SUITE(RandomOperations, routes);

TYPED_TEST(RandomOperations, AgreeWithStdSet)
{
    std::uint32_t seed = std::random_device{}();
    if (const char *env = std::getenv("VORBEL_TEST_SEED"))
        seed = static_cast<std::uint32_t>(std::strtoul(env, nullptr, 0));
    std::printf("RandomOperations.AgreeWithStdSet seed %u (VORBEL_TEST_SEED=%u to repeat)\n", seed, seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    constexpr long key_range = 600;
    std::vector<item> members(key_range), offers(key_range);
    for (long k = 0; k < key_range; ++k)
        members[static_cast<std::size_t>(k)].key = offers[static_cast<std::size_t>(k)].key = k;
    using tree_type = vorbel::tree<item, &item::hook, by_member_key, TypeParam>;
    tree_type t;
    std::set<long> model;
    const auto member = [&](long k) -> item & { return members[static_cast<std::size_t>(k)]; };
    // Iterators kept across the operations, each on a present key: they
    // survive every change but the removal of their own element.
    std::vector<std::pair<typename tree_type::iterator, long>> held;
    std::vector<std::pair<typename tree_type::reverse_iterator, long>> held_reverse;
    const auto forget = [&](long k) {
        held.erase(std::remove_if(held.begin(), held.end(), [k](const auto &h) { return h.second == k; }),
                   held.end());
        held_reverse.erase(std::remove_if(held_reverse.begin(), held_reverse.end(),
                                          [k](const auto &h) { return h.second == k; }),
                           held_reverse.end());
    };
    const auto erase_from_model = [&](long k) {
        forget(k);
        return model.erase(k);
    };
    // From a held iterator one step each way, as the model says.
    const auto check_held = [&]() {
        for (const auto &[it, k] : held) {
            ASSERT_EQ(&*it, &member(k));
            const auto at = model.find(k);
            ASSERT_NE(at, model.end());
            auto next = it;
            ++next;
            ASSERT_EQ(next == t.end(), std::next(at) == model.end());
            if (std::next(at) != model.end())
                ASSERT_EQ(next->key, *std::next(at));
            if (at != model.begin()) {
                auto prev = it;
                ASSERT_EQ((--prev)->key, *std::prev(at));
            }
        }
        for (const auto &[it, k] : held_reverse) {
            ASSERT_EQ(&*it, &member(k));
            const auto at = model.find(k);
            auto next = it;
            ++next;
            ASSERT_EQ(next == t.rend(), at == model.begin());
            if (at != model.begin())
                ASSERT_EQ(next->key, *std::prev(at));
        }
    };

    for (int op = 0; op < 30000; ++op) {
        const long k = static_cast<long>(rng() % key_range);
        switch (rng() % 16) {
        case 0:
        case 1: { // insert; a present key is offered by a second record
            const bool present = model.count(k) != 0;
            auto [it, inserted] = t.insert(present ? offers[static_cast<std::size_t>(k)] : member(k));
            ASSERT_EQ(inserted, !present);
            ASSERT_EQ(&*it, &member(k));
            model.insert(k);
            break;
        }
        case 2:
            ASSERT_EQ(t.erase(k), erase_from_model(k));
            break;
        case 3: { // erase the lower bound by iterator
            auto it = t.lower_bound(k);
            auto want = model.lower_bound(k);
            ASSERT_EQ(it == t.end(), want == model.end());
            if (want == model.end())
                break;
            forget(*want);
            auto next = t.erase(it);
            want = model.erase(want);
            ASSERT_EQ(next == t.end(), want == model.end());
            if (want != model.end())
                ASSERT_EQ(next->key, *want);
            break;
        }
        case 4: {
            auto it = t.find(k);
            ASSERT_EQ(it != t.end(), model.count(k) != 0);
            if (it != t.end())
                ASSERT_EQ(&*it, &member(k));
            break;
        }
        case 5: {
            auto lo = t.lower_bound(k);
            auto hi = t.upper_bound(k);
            auto want_lo = model.lower_bound(k);
            auto want_hi = model.upper_bound(k);
            ASSERT_EQ(lo == t.end(), want_lo == model.end());
            ASSERT_EQ(hi == t.end(), want_hi == model.end());
            if (want_lo != model.end())
                ASSERT_EQ(lo->key, *want_lo);
            if (want_hi != model.end())
                ASSERT_EQ(hi->key, *want_hi);
            if (want_lo != model.begin())
                ASSERT_EQ((--lo)->key, *std::prev(want_lo));
            break;
        }
        case 6:
            if (rng() % 16 == 0) { // a burst of insertions with rebalancing suspended
                auto guard = t.bulk_load();
                for (int i = 0; i < 50; ++i) {
                    const long j = static_cast<long>(rng() % key_range);
                    if (model.insert(j).second)
                        ASSERT_TRUE(t.insert(member(j)).second);
                }
            } else if (rng() % 16 == 0) {
                t.rebalance();
            }
            break;
        case 7:
            ASSERT_EQ(t.contains(k), model.count(k) != 0);
            break;
        case 8: { // hold an iterator: with a path, without, or a reverse one
            if (model.count(k) == 0)
                break;
            const unsigned kind = rng() % 3;
            if (kind == 2) {
                if (held_reverse.size() < 3)
                    held_reverse.emplace_back(typename tree_type::reverse_iterator(std::next(t.find(k))), k);
            } else if (held.size() < 6) {
                held.emplace_back(kind == 0 ? t.find(k) : t.iterator_to(member(k)), k);
            }
            break;
        }
        case 9: { // erase a held element by its iterator; the next is held instead
            if (held.empty())
                break;
            const std::size_t i = rng() % held.size();
            const long gone = held[i].second;
            typename tree_type::iterator next = t.erase(held[i].first);
            auto want = model.erase(model.find(gone));
            forget(gone);
            ASSERT_EQ(next == t.end(), want == model.end());
            if (want != model.end()) {
                ASSERT_EQ(next->key, *want);
                held.emplace_back(next, *want);
            }
            break;
        }
        case 10: // extract by position
            if (model.count(k) != 0) {
                ASSERT_EQ(t.extract(t.iterator_to(member(k))), &member(k));
                erase_from_model(k);
            }
            break;
        case 11: { // pop an end
            const bool front = rng() % 2 == 0;
            item *x = front ? t.pop_front() : t.pop_back();
            ASSERT_EQ(x == nullptr, model.empty());
            if (x != nullptr) {
                ASSERT_EQ(x->key, front ? *model.begin() : *model.rbegin());
                ASSERT_EQ(x, &member(x->key));
                erase_from_model(x->key);
            }
            break;
        }
        case 12: { // insert with a hint
            const bool present = model.count(k) != 0;
            auto it =
                t.insert(held.empty() ? t.cend() : typename tree_type::const_iterator(held.front().first),
                         present ? offers[static_cast<std::size_t>(k)] : member(k));
            ASSERT_EQ(&*it, &member(k));
            model.insert(k);
            break;
        }
        case 13: { // erase a range of up to 8 keys
            const long stop = k + static_cast<long>(rng() % 8);
            for (long j = k; j < stop; ++j)
                forget(j);
            t.erase(t.lower_bound(k), t.lower_bound(stop));
            model.erase(model.lower_bound(k), model.lower_bound(stop));
            break;
        }
        case 14: // step a held iterator in place
            if (!held.empty()) {
                auto &[it, key] = held[rng() % held.size()];
                const auto at = model.find(key);
                if (rng() % 2 == 0 && std::next(at) != model.end()) {
                    ASSERT_EQ((++it)->key, *std::next(at));
                    key = *std::next(at);
                } else if (at != model.begin()) {
                    ASSERT_EQ((--it)->key, *std::prev(at));
                    key = *std::prev(at);
                }
            }
            break;
        default:                   // rarely, the tree object as a whole
            if (rng() % 32 == 0) { // away and back: the held iterators find their elements again
                tree_type elsewhere(std::move(t));
                t = std::move(elsewhere);
            } else if (rng() % 32 == 0) {
                tree_type other;
                t.swap(other);
                swap(t, other);
            } else if (rng() % 64 == 0) {
                std::vector<long> disposed;
                t.clear_and_dispose([&](item *x) { disposed.push_back(x->key); });
                ASSERT_EQ(disposed, std::vector<long>(model.begin(), model.end()));
                model.clear();
                held.clear();
                held_reverse.clear();
            }
            break;
        }
        check_held();
        if (::testing::Test::HasFatalFailure())
            return;
        if (op % 500 == 0) {
            ASSERT_EQ(t.size(), model.size());
            ASSERT_EQ(keys_forward(t), std::vector<long>(model.begin(), model.end()));
            ASSERT_EQ(keys_reverse(t), std::vector<long>(model.rbegin(), model.rend()));
        }
    }
    ASSERT_EQ(keys_forward(t), std::vector<long>(model.begin(), model.end()));
}

} // namespace
