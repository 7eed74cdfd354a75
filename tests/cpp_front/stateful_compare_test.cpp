// Orderings with state in vorbel/gbt.hpp: kept in the tree object, handed to
// the library as the context of the _ctx calls; checked against std::set
// with the same comparator and against the C calls.
#include <vorbel/gbt.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

struct word {
    std::string text;
    gbt_node hook{};
};

// A collation: the weight of each byte; strings compare weight by weight.
using weights = std::array<unsigned char, 256>;

weights case_blind()
{
    weights w{};
    for (std::size_t c = 0; c < w.size(); ++c)
        w[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return w;
}

weights reversed()
{
    weights w{};
    for (std::size_t c = 0; c < w.size(); ++c)
        w[c] = static_cast<unsigned char>(255 - c);
    return w;
}

struct by_collation {
    const weights *table = nullptr;
    bool operator()(const std::string &a, const std::string &b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [this](char x, char y) {
            return (*table)[static_cast<unsigned char>(x)] < (*table)[static_cast<unsigned char>(y)];
        });
    }
};

// The same order on records, three-way.
struct words_by_collation {
    by_collation less;
    int operator()(const word &a, const word &b) const
    {
        return less(a.text, b.text) ? -1 : less(b.text, a.text);
    }
};

using keyed = vorbel::tree<word, &word::hook, vorbel::key_of<&word::text, by_collation>>;
using compared = vorbel::tree<word, &word::hook, words_by_collation>;
using keyed_ref = vorbel::tree_ref<word, &word::hook, vorbel::key_of<&word::text, by_collation>>;

static_assert(sizeof(keyed) == sizeof(gbt_root) + sizeof(std::uint64_t) + sizeof(by_collation));

// Search keys: bare strings for key_of, word records otherwise.
template <class Tree>
auto key(const std::string &s)
{
    if constexpr (std::is_same_v<typename Tree::key_compare, by_collation>)
        return s;
    else
        return word{s, {}};
}

std::vector<std::string> texts_of(const std::vector<const word *> &words)
{
    std::vector<std::string> out;
    for (const word *w : words)
        out.push_back(w->text);
    return out;
}

template <class Tree>
std::vector<std::string> texts(const Tree &t)
{
    std::vector<std::string> out;
    for (const word &w : t)
        out.push_back(w.text);
    return out;
}

// Random operations on t and on std::set with the same comparator. Words of
// up to three letters over "abcdABCD": many are equal under case_blind.
template <class Tree>
void agree_with_std_set(Tree &t, const weights &table)
{
    std::set<std::string, by_collation> model(by_collation{&table});
    std::vector<word> pool(400);
    std::mt19937 rng(17);
    const char letters[] = "abcdABCD";
    for (word &w : pool) {
        const std::size_t length = 1 + rng() % 3;
        for (std::size_t i = 0; i < length; ++i)
            w.text += letters[rng() % 8];
    }
    std::vector<bool> linked(pool.size());
    for (int op = 0; op < 4000; ++op) {
        const std::size_t i = rng() % pool.size();
        const std::string &s = pool[i].text;
        switch (rng() % 6) {
        case 0:
        case 1:
            if (!linked[i]) {
                auto [it, inserted] = t.insert(pool[i]);
                ASSERT_EQ(inserted, model.insert(s).second) << s;
                ASSERT_EQ(it->text, *model.find(s)); // the first one inserted
                linked[i] = inserted;
            }
            break;
        case 2: {
            auto it = t.find(key<Tree>(s));
            ASSERT_EQ(it == t.end(), model.count(s) == 0) << s;
            if (it != t.end()) {
                ASSERT_EQ(it->text, *model.find(s));
                linked[static_cast<std::size_t>(&*it - pool.data())] = false;
                model.erase(s);
                t.erase(it);
            }
            break;
        }
        case 3: {
            auto lo = t.lower_bound(key<Tree>(s));
            auto hi = t.upper_bound(key<Tree>(s));
            auto want_lo = model.lower_bound(s);
            auto want_hi = model.upper_bound(s);
            ASSERT_EQ(lo == t.end(), want_lo == model.end());
            ASSERT_EQ(hi == t.end(), want_hi == model.end());
            if (want_lo != model.end())
                ASSERT_EQ(lo->text, *want_lo);
            if (want_hi != model.end())
                ASSERT_EQ(hi->text, *want_hi);
            break;
        }
        case 4: {
            const auto present = t.find(key<Tree>(s));
            const std::size_t erased = t.erase(key<Tree>(s));
            ASSERT_EQ(erased, model.erase(s)) << s;
            if (erased != 0)
                linked[static_cast<std::size_t>(&*present - pool.data())] = false;
            break;
        }
        default:
            ASSERT_EQ(t.contains(key<Tree>(s)), model.count(s) != 0);
            break;
        }
    }
    EXPECT_EQ(texts(t), std::vector<std::string>(model.begin(), model.end()));
    EXPECT_GT(model.size(), 20u);
}

TEST(StatefulOrdering, EveryFormAgreesWithStdSetUnderEachCollation)
{
    for (const weights &table : {case_blind(), reversed()}) {
        SCOPED_TRACE(table['A'] == 'a' ? "case-blind" : "reversed");
        const by_collation collation{&table};
        {
            SCOPED_TRACE("key_of given its comparator");
            keyed t(vorbel::key_of<&word::text, by_collation>(by_collation{&table}));
            EXPECT_EQ(t.key_comp().table, &table);
            agree_with_std_set(t, table);
        }
        {
            SCOPED_TRACE("key_of given the key comparator");
            keyed t(collation);
            agree_with_std_set(t, table);
        }
        {
            SCOPED_TRACE("record comparator, three-way");
            compared t(words_by_collation{collation});
            EXPECT_EQ(t.value_comp().less.table, &table);
            agree_with_std_set(t, table);
        }
        {
            SCOPED_TRACE("tree_ref");
            gbt_root root;
            gbt_root_init(&root);
            keyed_ref t(root, collation);
            agree_with_std_set(t, table);
        }
    }
}

// The comparator travels with moves and swaps; the moved-from tree keeps
// ordering by its copy.
TEST(StatefulOrdering, MovesAndSwapsCarryTheComparator)
{
    const weights blind = case_blind(), back = reversed();
    std::vector<word> words = {{"b"}, {"A"}, {"c"}, {"a"}, {"B"}};
    keyed a(by_collation{&blind}), b(by_collation{&back});
    for (std::size_t i = 0; i < 3; ++i)
        a.insert(words[i]);
    EXPECT_EQ(texts(a), (std::vector<std::string>{"A", "b", "c"}));
    a.swap(b);
    EXPECT_EQ(a.key_comp().table, &back);
    EXPECT_EQ(b.key_comp().table, &blind);
    EXPECT_FALSE(b.insert(words[3]).second); // "a" equals "A" case-blind
    a.insert(words[3]), a.insert(words[4]);
    EXPECT_EQ(texts(a), (std::vector<std::string>{"a", "B"}));
    keyed c(std::move(b));
    EXPECT_EQ(c.key_comp().table, &blind);
    EXPECT_EQ(texts(c), (std::vector<std::string>{"A", "b", "c"}));
    std::vector<word> more = {{"C"}, {"a"}};
    b.insert(more[0]), b.insert(more[1]); // NOLINT(bugprone-use-after-move): left empty and usable
    EXPECT_EQ(texts(b), (std::vector<std::string>{"a", "C"}));
}

// Comparator calls: exactly those of the _ctx C calls, with the tree's
// comparator object as the context; none for steps and deletion by position.
TEST(StatefulOrdering, MakesTheCallsOfTheContextCalls)
{
    struct counted {
        long *calls;
        int operator()(long x, long y) const
        {
            ++*calls;
            return (x > y) - (x < y);
        }
    };
    struct entry {
        long key = 0;
        gbt_node hook{};
    };
    // The library route: exactly the _ctx calls' comparator calls.
    using counting =
        vorbel::tree<entry, &entry::hook, vorbel::key_of<&entry::key, counted>, vorbel::through_library>;
    long calls = 0;
    const auto count = [&](auto &&op) {
        calls = 0;
        op();
        return calls;
    };
    constexpr std::size_t n = 1500;
    std::vector<entry> wrapped(n), plain(n);
    counting t(counted{&calls});
    gbt_root root;
    gbt_root_init(&root);
    const gbt_compare_ctx_fn cmp = counting::c_compare_ctx();
    void *const context = t.c_context();
    std::mt19937 rng(8);
    for (std::size_t i = 0; i < n; ++i) {
        wrapped[i].key = plain[i].key = static_cast<long>(rng() % (3 * n));
        ASSERT_EQ(count([&] { t.insert(wrapped[i]); }),
                  count([&] { gbt_insert_ctx(&root, &plain[i].hook, cmp, context); }));
    }
    for (std::size_t i = 0; i < n / 2; ++i) {
        entry probe;
        probe.key = static_cast<long>(rng() % (3 * n));
        ASSERT_EQ(count([&] { (void)t.find(probe.key); }),
                  count([&] { gbt_lookup_ctx(&root, &probe.hook, cmp, context); }));
        gbt_cursor cursor;
        ASSERT_EQ(count([&] { (void)t.lower_bound(probe); }),
                  count([&] { gbt_cursor_seek_ctx(&cursor, &root, &probe.hook, cmp, context); }));
        ASSERT_EQ(count([&] { t.erase(probe); }),
                  count([&] { gbt_delete_ctx(&root, &probe.hook, cmp, context); }));
    }
    // The cursor of an iterator carries the context form.
    auto it = t.begin();
    EXPECT_EQ(it.c_cursor().cmp, nullptr);
    EXPECT_EQ(it.c_cursor().cmp_ctx, cmp);
    EXPECT_EQ(it.c_cursor().context, context);
    EXPECT_EQ(count([&] {
                  for (; it != t.end(); ++it)
                      (void)*it;
              }),
              0);
    EXPECT_EQ(count([&] { t.erase(t.begin()), t.pop_front(), t.pop_back(); }), 0);
}

// On a tree deeper than the cursor's path, positioned by a bare key: the
// steps past the path compare two records through the context comparator,
// which the bare-key seek must not have left behind.
TEST(StatefulOrdering, BareKeyPositionsOnADeepTreeStepBothWays)
{
    const weights blind = case_blind();
    constexpr std::size_t n = 3 * GBT_CURSOR_PATH_CAPACITY;
    std::vector<word> pool(n);
    std::vector<const word *> model;
    keyed t(by_collation{&blind});
    auto guard = t.bulk_load();
    for (std::size_t i = n; i-- > 0;) { // descending: a chain
        pool[i].text = std::string(1, static_cast<char>('a' + i / 26)) + static_cast<char>('A' + i % 26);
        ASSERT_TRUE(t.insert(pool[i]).second);
    }
    for (const word &w : pool)
        model.push_back(&w);
    for (std::size_t i = 0; i < n; i += 7) {
        SCOPED_TRACE(pool[i].text);
        std::string lower = pool[i].text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return static_cast<char>(c | 0x20); });
        auto it = t.lower_bound(lower); // equal case-blind
        ASSERT_EQ(&*it, &pool[i]);
        std::vector<const word *> walked;
        for (auto back = it; back != t.begin();)
            walked.insert(walked.begin(), &*--back);
        for (; it != t.end(); ++it)
            walked.push_back(&*it);
        EXPECT_EQ(texts_of(walked), texts_of(model));
    }
}

} // namespace
