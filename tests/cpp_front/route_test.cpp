// The two routes of vorbel::tree against each other on the same scripts: a
// tree on the inline route (the library's core compiled here) and one
// through the C calls, over copies of the same records, must give the same
// results and the same trees node for node after every operation. The
// comparator logs its calls: the inline route makes the library's calls,
// except that an insertion does not descend a second time before a
// rebuild, so its calls are a prefix of the library's and the rest are
// (new record, tree node) pairs. Hints are the inline route's own: a
// correct one costs at most two calls, a wrong one those and then an
// ordinary insertion, and both leave the tree an insertion without the
// hint leaves.
#include <vorbel/gbt.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct rec {
    long key = 0;
    std::size_t index = 0; // place in its pool: the same in both pools
    gbt_node hook{};
};

// Each call as the pair of keys, in order.
std::vector<std::pair<long, long>> g_log;

struct logging_order {
    int operator()(long a, long b) const
    {
        g_log.emplace_back(a, b);
        return (a > b) - (a < b);
    }
};
// With state: the _ctx calls on the library route, the context order on
// the inline one.
struct logging_order_with_state {
    long unused = 0;
    int operator()(long a, long b) const { return logging_order{}(a, b); }
};

template <class Op>
std::vector<std::pair<long, long>> logged(Op &&op)
{
    g_log.clear();
    op();
    return g_log;
}

// The shape as pool indices in pre-order, -1 for an empty link.
template <class Tree>
std::vector<long> shape(const Tree &t)
{
    std::vector<long> out;
    std::vector<const gbt_node *> pending{t.c_root()->root_node};
    while (!pending.empty()) {
        const gbt_node *n = pending.back();
        pending.pop_back();
        if (n == nullptr) {
            out.push_back(-1);
            continue;
        }
        out.push_back(static_cast<long>(Tree::record_of(const_cast<gbt_node *>(n)).index));
        pending.push_back(n->right);
        pending.push_back(n->left);
    }
    return out;
}

long index_of(const rec *r) { return r == nullptr ? -1 : static_cast<long>(r->index); }

template <class Ordering>
struct routes {
    using inline_tree = vorbel::tree<rec, &rec::hook, vorbel::key_of<&rec::key, Ordering>>;
    using library_tree =
        vorbel::tree<rec, &rec::hook, vorbel::key_of<&rec::key, Ordering>, vorbel::through_library>;
    std::vector<rec> a, b; // the inline tree's records, the library tree's
    inline_tree in;
    library_tree lib;
    std::set<long> mirror;
    // The trees are compared node for node after every operation up to
    // this many records, then after every 64th (and at the end).
    static constexpr std::size_t compare_every_below = 100;
    std::size_t operations = 0;

    explicit routes(std::size_t n) : a(n), b(n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            a[i].index = b[i].index = i;
            a[i].key = b[i].key = static_cast<long>(i);
        }
    }
    void rekey(std::size_t i, long key) { a[i].key = b[i].key = key; }

    void expect_same(const std::string &where)
    {
        if (in.size() >= compare_every_below && ++operations % 64 != 0)
            return;
        ASSERT_EQ(shape(in), shape(lib)) << where;
        ASSERT_EQ(in.size(), mirror.size()) << where;
        ASSERT_EQ(in.size(), lib.size()) << where;
    }

    // Insertion of record i both ways; the inline calls are a prefix of the
    // library's, the rest the second descent.
    void insert(std::size_t i, const std::string &where)
    {
        std::pair<typename inline_tree::iterator, bool> x;
        std::pair<typename library_tree::iterator, bool> y;
        const auto inline_calls = logged([&] { x = in.insert(a[i]); });
        const auto library_calls = logged([&] { y = lib.insert(b[i]); });
        ASSERT_EQ(x.second, y.second) << where;
        ASSERT_EQ(x.second, mirror.insert(a[i].key).second) << where;
        ASSERT_EQ(index_of(&*x.first), index_of(&*y.first)) << where;
        ASSERT_LE(inline_calls.size(), library_calls.size()) << where;
        ASSERT_TRUE(std::equal(inline_calls.begin(), inline_calls.end(), library_calls.begin())) << where;
        for (std::size_t k = inline_calls.size(); k < library_calls.size(); ++k)
            ASSERT_EQ(library_calls[k].first, a[i].key) << where;
        expect_same(where);
    }

    // Every search both ways, with the same calls.
    void search(long key, const std::string &where)
    {
        const auto same = [&](auto &&inline_op, auto &&library_op) {
            long x = -2, y = -2;
            const auto inline_calls = logged([&] { x = inline_op(); });
            const auto library_calls = logged([&] { y = library_op(); });
            ASSERT_EQ(x, y) << where;
            ASSERT_EQ(inline_calls, library_calls) << where;
        };
        const auto at = [](auto it, auto end) { return it == end ? -1 : index_of(&*it); };
        same([&] { return at(in.find(key), in.end()); }, [&] { return at(lib.find(key), lib.end()); });
        same([&] { return at(in.lower_bound(key), in.end()); },
             [&] { return at(lib.lower_bound(key), lib.end()); });
        same([&] { return at(in.upper_bound(key), in.end()); },
             [&] { return at(lib.upper_bound(key), lib.end()); });
        same([&] { return static_cast<long>(in.count(key)); },
             [&] { return static_cast<long>(lib.count(key)); });
        const auto lower = mirror.lower_bound(key);
        const long expected = lower == mirror.end() ? -1 : *lower;
        const auto found = in.lower_bound(key);
        ASSERT_EQ(found == in.end() ? -1 : found->key, expected) << where;
    }

    void erase(long key, const std::string &where)
    {
        rec *x = nullptr, *y = nullptr;
        const auto inline_calls = logged([&] { x = in.extract(key); });
        const auto library_calls = logged([&] { y = lib.extract(key); });
        ASSERT_EQ(index_of(x), index_of(y)) << where;
        ASSERT_EQ(x != nullptr, mirror.erase(key) == 1) << where;
        ASSERT_EQ(inline_calls, library_calls) << where;
        expect_same(where);
    }
};

enum class order { ascending, descending, random, alternating };
const char *name_of(order o)
{
    switch (o) {
    case order::ascending:
        return "ascending";
    case order::descending:
        return "descending";
    case order::random:
        return "random";
    case order::alternating:
        return "alternating";
    }
    return "";
}

std::vector<long> keys_in(order o, std::size_t n, std::mt19937 &rng)
{
    std::vector<long> keys(n);
    for (std::size_t i = 0; i < n; ++i)
        keys[i] = static_cast<long>(i);
    if (o == order::descending)
        std::reverse(keys.begin(), keys.end());
    if (o == order::random)
        std::shuffle(keys.begin(), keys.end(), rng);
    if (o == order::alternating)
        for (std::size_t i = 0; i < n; ++i)
            keys[i] = i % 2 == 0 ? static_cast<long>(i / 2) : static_cast<long>(n - 1 - i / 2);
    return keys;
}

template <class Ordering>
class Routes : public ::testing::Test {
};
using orderings = ::testing::Types<logging_order, logging_order_with_state>;
TYPED_TEST_SUITE(Routes, orderings);

TYPED_TEST(Routes, InlineAndLibraryGiveTheSameTreesAndCalls)
{
    for (order o : {order::ascending, order::descending, order::random, order::alternating}) {
        for (std::size_t n : {1u, 2u, 40u, 3000u}) {
            const unsigned seed = 11 + static_cast<unsigned>(n);
            std::mt19937 rng(seed);
            const std::string where =
                std::string(name_of(o)) + " n=" + std::to_string(n) + " seed=" + std::to_string(seed);
            routes<TypeParam> r(2 * n);
            const std::vector<long> keys = keys_in(o, n, rng);
            for (std::size_t i = 0; i < n; ++i) {
                r.rekey(i, 2 * keys[i]);
                r.insert(i, where + " insert " + std::to_string(i));
                if (::testing::Test::HasFatalFailure())
                    return;
            }
            // Duplicates are refused the same way.
            for (std::size_t i = n; i < n + std::min<std::size_t>(n, 50); ++i) {
                r.rekey(i, 2 * keys[i - n]);
                r.insert(i, where + " duplicate");
            }
            for (std::size_t probe = 0; probe < std::min<std::size_t>(4 * n, 400); ++probe)
                r.search(static_cast<long>(rng() % (4 * n + 2)) - 1, where + " search");
            // Many deletions: the global rebuild runs on both routes.
            for (std::size_t i = 0; i < n; ++i) {
                r.erase(2 * keys[(i * 7) % n], where + " erase");
                if (::testing::Test::HasFatalFailure())
                    return;
            }
            ASSERT_EQ(shape(r.in), shape(r.lib)) << where;
        }
    }
}

// A tree grown while suspended (deeper than any path the insertion keeps),
// then resumed: the next insertion rebuilds the whole tree on both routes.
TYPED_TEST(Routes, ResumedSuspendedTreeRebuildsAlike)
{
    routes<TypeParam> r(200);
    gbt_suspend_rebalancing(r.in.c_root());
    gbt_suspend_rebalancing(r.lib.c_root());
    for (std::size_t i = 0; i < 120; ++i)
        r.insert(i, "suspended, ascending");
    gbt_resume_rebalancing(r.in.c_root());
    gbt_resume_rebalancing(r.lib.c_root());
    for (std::size_t i = 120; i < 200; ++i)
        r.insert(i, "resumed");
}

// Hints: insert(hint, x) on the inline route against insert(x) through the
// library, over the same keys; the call bounds of a correct and a wrong
// hint.
TYPED_TEST(Routes, HintedInsertionLeavesTheTreeOfAnInsertion)
{
    using inline_tree = typename routes<TypeParam>::inline_tree;
    for (order o : {order::ascending, order::descending, order::random}) {
        constexpr std::size_t n = 2500;
        const unsigned seed = 23;
        std::mt19937 rng(seed);
        const std::string where = std::string(name_of(o)) + " seed=" + std::to_string(seed);
        routes<TypeParam> r(n);
        const std::vector<long> keys = keys_in(o, n, rng);
        for (std::size_t i = 0; i < n; ++i) {
            r.rekey(i, 2 * keys[i]);
            const long key = r.a[i].key;
            const bool largest = r.mirror.empty() || key > *r.mirror.rbegin();
            // A correct hint: the element after the new key (end() for a new
            // largest). Every third insertion a wrong one: the element before
            // that, or end() for a new smallest.
            const bool wrong = i % 3 == 2 && !r.mirror.empty();
            typename inline_tree::const_iterator hint = r.in.lower_bound(key);
            if (wrong)
                hint = hint == r.in.begin() ? r.in.end() : r.in.find(std::prev(hint)->key);
            const bool hint_correct = !wrong;
            typename inline_tree::iterator x;
            const auto hinted_calls = logged([&] { x = r.in.insert(hint, r.a[i]); });
            const auto plain_calls = logged([&] { r.lib.insert(r.b[i]); });
            r.mirror.insert(key);
            ASSERT_EQ(&*x, &r.a[i]) << where;
            if (hint_correct)
                ASSERT_LE(hinted_calls.size(), largest && i > 0 ? 1u : 2u) << where << " i=" << i;
            else
                ASSERT_LE(hinted_calls.size(), plain_calls.size() + 2) << where << " i=" << i;
            r.expect_same(where + " i=" + std::to_string(i));
            if (::testing::Test::HasFatalFailure())
                return;
        }
        ASSERT_EQ(shape(r.in), shape(r.lib)) << where;
    }
}

// A hint into a duplicate gives the element present and links nothing;
// end() of another tree, which has no path, is as good as this tree's; and
// std::inserter loads records in order through end() with one call each.
TYPED_TEST(Routes, HintsAtDuplicatesAndThroughStdInserter)
{
    using inline_tree = typename routes<TypeParam>::inline_tree;
    routes<TypeParam> r(64);
    for (std::size_t i = 0; i < 32; ++i)
        r.insert(i, "fill");
    rec twin;
    twin.key = 10;
    auto present = r.in.insert(r.in.find(10L), twin);
    EXPECT_EQ(&*present, &r.a[10]);
    present = r.in.insert(r.in.find(11L), twin);
    EXPECT_EQ(&*present, &r.a[10]);
    // end() is the place of a record equal to the largest: one call finds it.
    rec last_twin;
    last_twin.key = 31;
    const auto twin_calls = logged([&] { present = r.in.insert(r.in.end(), last_twin); });
    EXPECT_EQ(&*present, &r.a[31]);
    EXPECT_EQ(twin_calls.size(), 1u);
    EXPECT_EQ(r.in.size(), 32u);

    inline_tree other;
    for (std::size_t i = 32; i < 40; ++i) {
        const auto calls = logged([&] { r.in.insert(other.end(), r.a[i]); });
        EXPECT_EQ(calls.size(), 1u);
    }
    inline_tree loaded;
    std::vector<rec> records(1000);
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].key = static_cast<long>(i);
    const auto calls =
        logged([&] { std::copy(records.begin(), records.end(), std::inserter(loaded, loaded.end())); });
    EXPECT_EQ(calls.size(), records.size() - 1);
    EXPECT_EQ(loaded.size(), records.size());
    EXPECT_TRUE(std::is_sorted(loaded.begin(), loaded.end(),
                               [](const rec &x, const rec &y) { return x.key < y.key; }));
}

} // namespace
