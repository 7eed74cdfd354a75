// merge, split and insert(ordered_unique_range) of vorbel::tree against a
// std::set mirror, on the inline route and through the library: the same
// elements, the same trees node for node, perfectly balanced where the C
// calls promise it, refused records reported and left unlinked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vorbel/gbt.hpp"

namespace {

// Runs each batch operation on intrusive trees and checks the outcome against plain key lists.
// Keys drawn by sample become records through records_of, grow links them in a chosen order, and a
// case template performs one operation, checks it and returns the resulting shapes as text. The
// tests call that template once per route with equal arguments and compare the texts. Vectors own
// the records and the trees only link them, so a vector must not reallocate while its records are
// linked, and the trees are cleared before their records go.
struct rec {
    long key = 0;
    vorbel::hook hook;
};
template <class Route>
using set_on = vorbel::tree<rec, &rec::hook, vorbel::key_of<&rec::key>, Route>;
using inline_set = set_on<vorbel::compiled_inline>;
using library_set = set_on<vorbel::through_library>;

// The shape of a tree as nested in-order keys, and its elements' keys.
void shape(const gbt_node *n, std::string &out)
{
    // The dash for a null child keeps left and right children apart: 5 with right child 7 gives
    // (-5(-7-)), while 7 with left child 5 gives ((-5-)7-).
    if (n == nullptr) {
        out += '-';
        return;
    }
    out += '(';
    // The recursion is as deep as the tree is high, so a spine costs one frame per element.
    shape(n->left, out);
    out += std::to_string(inline_set::record_of(const_cast<gbt_node *>(n)).key);
    shape(n->right, out);
    out += ')';
}
template <class Tree>
std::string shape_of(const Tree &t)
{
    std::string out;
    shape(t.c_root()->root_node, out);
    return out;
}
template <class Tree>
std::vector<long> keys_of(const Tree &t)
{
    std::vector<long> keys;
    for (const rec &r : t)
        keys.push_back(r.key);
    return keys;
}
// Rebuilding whole changes nothing: the tree is perfectly balanced.
template <class Tree>
bool perfect(Tree &t)
{
    // The text has to be taken first, because the rebuild relinks t in place. For the same reason
    // a second call on t says nothing about the shape it had before the first.
    const std::string before = shape_of(t);
    gbt_perfect_balance_root(t.c_root(), gbt_get_treeweight(t.c_root()));
    return shape_of(t) == before && t.c_root()->deletions == 0;
}

std::vector<long> sample(std::size_t n, long range, std::mt19937_64 &rng)
{
    std::set<long> s;
    // Ends only if range is at least n, since keys come from 0 to range - 1 and the set drops
    // repeats. The set also makes the result ascending, which callers rely on.
    while (s.size() < n)
        s.insert(static_cast<long>(rng() % static_cast<std::uint64_t>(range)));
    return {s.begin(), s.end()};
}

// suspended_reversed: descending while rebalancing is suspended, a left
// spine deeper than the walks' arrays of pending ancestors.
enum class growth { sorted, reversed, random, suspended_reversed };
const growth growths[] = {growth::sorted, growth::reversed, growth::random, growth::suspended_reversed};

// Records for keys, and a tree of them grown in the given order.
template <class Tree>
void grow(Tree &t, std::vector<rec> &records, growth g, std::mt19937_64 &rng)
{
    // Pointers are reordered, not records, so each record keeps its address and records itself
    // stays ascending. The sorted and reversed growths mean what they say only if it came in
    // ascending.
    std::vector<rec *> order;
    for (rec &r : records)
        order.push_back(&r);
    if (g == growth::reversed || g == growth::suspended_reversed)
        std::reverse(order.begin(), order.end());
    if (g == growth::random)
        std::shuffle(order.begin(), order.end(), rng);
    // Suspension must span the whole insertion loop: each descending key then becomes the left
    // child of the smallest node so far, with no rebalancing in between.
    if (g == growth::suspended_reversed)
        gbt_suspend_rebalancing(t.c_root());
    for (rec *r : order)
        t.insert(*r);
    if (g == growth::suspended_reversed)
        gbt_resume_rebalancing(t.c_root());
}
std::vector<rec> records_of(const std::vector<long> &keys)
{
    // Sized once up front. Callers link the elements by address afterwards, so the returned vector
    // must not grow from then on.
    std::vector<rec> out(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        out[i].key = keys[i];
    return out;
}

// Plain copies of both trees' final state, which outlive the records and can be compared between
// routes.
struct merged {
    std::string into_shape, from_shape;
    std::vector<long> into_keys, from_keys;
};

template <class Tree>
merged merge_case(const std::vector<long> &a, const std::vector<long> &b, growth g, std::uint64_t seed)
{
    // Both routes pass the same seed, so a random growth shuffles alike and both start from
    // identical trees.
    std::mt19937_64 rng(seed);
    std::vector<rec> ra = records_of(a), rb = records_of(b);
    Tree x, y;
    grow(x, ra, g, rng);
    grow(y, rb, g, rng);
    // The seed's parity picks the overload: 1 takes the rvalue, 2 the lvalue. After std::move, y
    // is still used below, because the refused records must remain in it.
    if (seed % 2 == 0)
        x.merge(y);
    else
        x.merge(std::move(y));
    // Must come before the perfect calls below, which rebuild the trees and would hide the shape
    // that merge produced.
    merged out{shape_of(x), shape_of(y), keys_of(x), keys_of(y)};
    std::set<long> in_a(a.begin(), a.end());
    // Records of b that stayed are b's own, and equal to one of a's.
    for (const rec &r : y) {
        EXPECT_TRUE(&r >= rb.data() && &r < rb.data() + rb.size());
        EXPECT_TRUE(in_a.count(r.key));
    }
    if (!b.empty()) {
        EXPECT_TRUE(perfect(y));
        // Both sides of the crossover: the linear pass leaves into perfect.
        std::size_t width = 0;
        // Counts the bits of the combined size: 300 + 200 = 500 gives 9.
        for (std::size_t v = a.size() + b.size(); v != 0; v >>= 1)
            ++width;
        // With 300 and 200, 200 * 9 = 1800 reaches 2 * 500 = 1000, so x must be perfect. With 2000
        // and 40, 40 * 11 = 440 stays below 4080 and nothing is asserted about the balance of x.
        if (a.empty() || b.size() * width >= 2 * (a.size() + b.size()))
            EXPECT_TRUE(perfect(x));
    }
    x.clear();
    y.clear();
    return out;
}

TEST(Batch, MergeMatchesTheMirrorOnBothRoutes)
{
    const struct {
        std::size_t n, m;
    } sizes[] = {{0, 0},   {0, 5},    {5, 0},     {1, 1},     {7, 9},
                 {64, 64}, {300, 20}, {300, 200}, {2000, 40}, {100, 3000}};
    std::uint64_t seed = 0;
    for (const auto &s : sizes)
        for (growth g : growths)
            for (int overlap = 0; overlap < 3; ++overlap) {
                ++seed;
                SCOPED_TRACE("n " + std::to_string(s.n) + " m " + std::to_string(s.m) + " overlap " +
                             std::to_string(overlap) + " seed " + std::to_string(seed));
                std::mt19937_64 rng(seed);
                // Overlap 0 spreads the keys thinly, the others force shared ones. For 64 and 64,
                // overlap 1 gives 64 + 32 + 1 = 97 possible keys, so at least 31 are in both
                // samples.
                const long range = overlap == 0 ? 8 * static_cast<long>(s.n + s.m) + 1
                                                : static_cast<long>(s.n + s.m / (overlap + 1)) + 1;
                std::vector<long> a = sample(s.n, std::max<long>(range, static_cast<long>(s.n)), rng);
                // The max keeps sample from looping forever: for sizes 0 and 5 with overlap 1 the
                // range is 0 + 2 + 1 = 3, too few for five distinct keys, and is raised to 5.
                std::vector<long> b = sample(s.m, std::max<long>(range, static_cast<long>(s.m)), rng);
                // Keys within b are distinct, so a failed insertion into want means that a holds
                // the key and b's record has to stay behind.
                std::set<long> want(a.begin(), a.end()), stays;
                for (long k : b)
                    if (!want.insert(k).second)
                        stays.insert(k);
                const merged i = merge_case<inline_set>(a, b, g, seed);
                const merged l = merge_case<library_set>(a, b, g, seed);
                EXPECT_EQ(i.into_keys, std::vector<long>(want.begin(), want.end()));
                EXPECT_EQ(i.from_keys, std::vector<long>(stays.begin(), stays.end()));
                // A shape spells out the keys in order, so equal shapes also carry the mirror
                // check of the inline route over to the library route.
                EXPECT_EQ(i.into_shape, l.into_shape);
                EXPECT_EQ(i.from_shape, l.from_shape);
            }
}

template <class Tree>
std::vector<std::string> split_case(const std::vector<long> &keys, long at, growth g, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<rec> records = records_of(keys);
    Tree t;
    grow(t, records, g, rng);
    const std::vector<long> before = keys_of(t);
    // Even seeds split by bare key, odd ones by a temporary record that has only its key set and
    // is never linked.
    Tree upper = seed % 2 == 0 ? t.split(at) : t.split([&] {
        rec key;
        key.key = at;
        return key;
    }());
    std::vector<long> low, high;
    // An element equal to at belongs to the upper tree: 1, 4, 9 split at 4 gives 1 and 4, 9.
    for (long k : before)
        (k < at ? low : high).push_back(k);
    EXPECT_EQ(keys_of(t), low);
    EXPECT_EQ(keys_of(upper), high);
    EXPECT_TRUE(perfect(t));
    EXPECT_TRUE(perfect(upper));
    // Taken after perfect has run, yet still the shapes that split left, provided the two checks
    // above passed.
    std::vector<std::string> out{shape_of(t), shape_of(upper)};
    t.clear();
    upper.clear();
    return out;
}

TEST(Batch, SplitMatchesTheMirrorOnBothRoutes)
{
    std::uint64_t seed = 100;
    for (std::size_t n : {0, 1, 2, 9, 100, 1000})
        for (growth g : growths) {
            ++seed;
            std::mt19937_64 rng(seed);
            const std::vector<long> keys = sample(n, 3 * static_cast<long>(n) + 1, rng);
            // Keys lie in 0 to 3n, so -1 moves everything to the upper tree and 3n + 5 moves
            // nothing.
            std::vector<long> at = {-1, 3 * static_cast<long>(n) + 5};
            // front, back and indexing need a non-empty vector. The smallest key moves the whole
            // tree, the largest only itself, and the last cut, one past a key, may fall between
            // two keys.
            if (n != 0)
                at.insert(at.end(), {keys.front(), keys.back(), keys[n / 2], keys[n / 3] + 1});
            for (long k : at) {
                SCOPED_TRACE("n " + std::to_string(n) + " at " + std::to_string(k) + " seed " +
                             std::to_string(seed));
                EXPECT_EQ(split_case<inline_set>(keys, k, g, seed),
                          split_case<library_set>(keys, k, g, seed));
            }
        }
}

template <class Tree>
std::string insert_sorted_case(const std::vector<long> &a, const std::vector<long> &b, growth g,
                               std::uint64_t seed, std::vector<long> &refused_keys)
{
    std::mt19937_64 rng(seed);
    std::vector<rec> ra = records_of(a), rb = records_of(b);
    Tree t;
    grow(t, ra, g, rng);
    std::vector<gbt_node *> nodes;
    for (rec &r : rb)
        nodes.push_back(Tree::node_of(r));
    // Rewrites nodes: the refused records end up in its first places, which the loop below reads
    // back.
    const std::size_t refused = t.insert(vorbel::ordered_unique_range, nodes);
    refused_keys.clear();
    for (std::size_t i = 0; i < refused; ++i) {
        refused_keys.push_back(Tree::record_of(nodes[i]).key);
        EXPECT_EQ(nodes[i]->left, nullptr);
        EXPECT_EQ(nodes[i]->right, nullptr);
    }
    std::set<long> want(a.begin(), a.end());
    for (long k : b)
        want.insert(k);
    EXPECT_EQ(keys_of(t), std::vector<long>(want.begin(), want.end()));
    const std::string out = shape_of(t);
    t.clear();
    return out;
}

TEST(Batch, SortedInsertionMatchesTheMirrorOnBothRoutes)
{
    const struct {
        std::size_t n, m;
    } sizes[] = {{0, 0}, {0, 7}, {9, 0}, {1, 1}, {30, 30}, {500, 10}, {500, 400}, {50, 2000}};
    std::uint64_t seed = 200;
    for (const auto &s : sizes)
        for (growth g : {growth::random, growth::suspended_reversed})
            for (int overlap = 0; overlap < 2; ++overlap) {
                ++seed;
                SCOPED_TRACE("n " + std::to_string(s.n) + " m " + std::to_string(s.m) + " seed " +
                             std::to_string(seed) +
                             (g == growth::random ? "" : ", grown reversed while suspended"));
                std::mt19937_64 rng(seed);
                // For sizes 0 and 0 the second range is 0, but sample then draws nothing and never
                // divides by it.
                const long range =
                    overlap == 0 ? 8 * static_cast<long>(s.n + s.m) + 1 : static_cast<long>(s.n + s.m);
                const std::vector<long> a = sample(s.n, std::max<long>(range, static_cast<long>(s.n)), rng);
                const std::vector<long> b = sample(s.m, std::max<long>(range, static_cast<long>(s.m)), rng);
                // Collected in b's ascending order, so the comparisons below also require the
                // refused records to be reported in that order. The binary search relies on a
                // being sorted.
                std::vector<long> want_refused;
                for (long k : b)
                    if (std::binary_search(a.begin(), a.end(), k))
                        want_refused.push_back(k);
                std::vector<long> ri, rl;
                EXPECT_EQ(insert_sorted_case<inline_set>(a, b, g, seed, ri),
                          insert_sorted_case<library_set>(a, b, g, seed, rl));
                EXPECT_EQ(ri, want_refused);
                EXPECT_EQ(rl, want_refused);
            }
}

// Out of order: nothing linked, every record counted as refused, the
// array as it was.
TEST(Batch, SortedInsertionOutOfOrderLinksNothing)
{
    // The order breaks at 3, and no batch key equals a present one, so only the order can cause
    // the refusal. It covers 4 and 8 too.
    std::vector<rec> present = records_of({1, 5, 9}), batch = records_of({4, 3, 8});
    inline_set t;
    for (rec &r : present)
        t.insert(r);
    const std::string before = shape_of(t);
    std::vector<gbt_node *> nodes;
    for (rec &r : batch)
        nodes.push_back(inline_set::node_of(r));
    const std::vector<gbt_node *> given = nodes;
    EXPECT_EQ(t.insert(vorbel::ordered_unique_range, nodes), 3u);
    EXPECT_EQ(nodes, given);
    EXPECT_EQ(shape_of(t), before);
    EXPECT_EQ(t.size(), 3u);
    t.clear();
}

// The tree split off orders as the tree it came from: its comparator, with
// its state.
struct by_direction {
    bool descending = false;
    bool operator()(const rec &a, const rec &b) const noexcept
    {
        // Swapping the operands, instead of negating the ascending result, keeps the order strict:
        // equal keys compare false in both directions.
        return descending ? b.key < a.key : a.key < b.key;
    }
};
TEST(Batch, SplitKeepsTheComparatorsState)
{
    using directed_set = vorbel::tree<rec, &rec::hook, by_direction>;
    std::vector<rec> records = records_of({1, 2, 3, 4, 5, 6});
    directed_set t(by_direction{true});
    for (rec &r : records)
        t.insert(r);
    rec at;
    at.key = 4;
    directed_set upper = t.split(at); // descending: 4 and below move
    EXPECT_TRUE(upper.value_comp().descending);
    // Key 0 shows which order upper really uses: descending puts it last, whereas an ascending
    // comparator would place it in front of 4.
    rec extra;
    extra.key = 0;
    EXPECT_TRUE(upper.insert(extra).second);
    EXPECT_EQ(keys_of(upper), (std::vector<long>{4, 3, 2, 1, 0}));
    EXPECT_EQ(keys_of(t), (std::vector<long>{6, 5}));
    // extra is declared after upper and so is destroyed first; it has to be unlinked before that.
    upper.clear();
    t.clear();
}

// A tree merged with itself is left as it is.
TEST(Batch, MergeWithItselfChangesNothing)
{
    std::vector<rec> records = records_of({1, 2, 3, 4, 5});
    inline_set t;
    for (rec &r : records)
        t.insert(r);
    const std::string before = shape_of(t);
    // Source and destination share one root here, and each key would meet its own record as its
    // equal. Comparing shapes also catches a relinking that keeps the keys intact.
    t.merge(t);
    EXPECT_EQ(shape_of(t), before);
    EXPECT_EQ(t.size(), 5u);
    t.clear();
}

} // namespace
