// gbt_merge, gbt_split and gbt_insert_sorted against a std::set mirror: the
// trees they leave (in-order records, perfect shape, counters), their
// comparator calls (the merge of two sorted sequences, or the gbt_insert
// calls of the insertion route, replayed on a copy), their refusals, and
// both routes: every case runs on records in ordinary memory (the direct
// route), all in the counting host's region (the exact route, every access
// through the host) and every seventh in the region (the direct route gives
// up before writing), which must give the same results, calls and trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/counting_host.h"
#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/shape.h"
#include "tree_helpers.h"
#include "vorbel/gbt.h"

namespace vorbel_test {
namespace {

// Context the counting host is installed under whenever world::run opens a host scope.
const void *const handle = reinterpret_cast<const void *>(std::uintptr_t{0x3e7});

enum class placement { ordinary, region, mixed };
// The ordinary placement has to stay first: the cases take outcomes[0] as the baseline and label
// the others with placements[i].
const placement placements[] = {placement::ordinary, placement::region, placement::mixed};
const char *name_of(placement p)
{
    return p == placement::ordinary ? "ordinary"
           : p == placement::region ? "region"
                                    : "every seventh in region";
}

// The documented crossover: m joining n by insertion.
bool by_insertion(std::size_t n, std::size_t m)
{
    // The bit length of n + m. For n = 2000, m = 399 the sum 2399 has 12 bits and 399 * 12 = 4788
    // < 4798, so the route is insertion; with m = 400 both sides are 4800 and the route is the
    // merge.
    std::size_t width = 0;
    for (std::size_t x = n + m; x != 0; x >>= 1)
        ++width;
    // An empty tree is not joined by insertion, whatever m is. For m = 0 and n > 0 the answer is
    // true, so the cases test for an empty b before they expect a replay.
    return n != 0 && m * width < 2 * (n + m);
}

// How a tree is grown before the call.
enum class growth { sorted, reversed, random, suspended_reversed };
// The two reversed forms insert the same descending keys; they differ only in whether rebalancing
// is suspended meanwhile.
const growth growths[] = {growth::sorted, growth::reversed, growth::random, growth::suspended_reversed};
const char *name_of(growth g)
{
    return g == growth::sorted     ? "sorted"
           : g == growth::reversed ? "reversed"
           : g == growth::random   ? "random"
                                   : "reversed while suspended";
}

// Two trees, a and b, of items with the given keys, in one placement.
// Items 0 .. |a| - 1 are a's, the rest b's; the roots live with the items.
class world {
public:
    // Two worlds built with the same keys, growth and seed insert in the same order whatever their
    // placement. The cases rely on this when they compare placements and when they replay a call
    // on a fresh world.
    world(const std::vector<std::int64_t> &a_keys, const std::vector<std::int64_t> &b_keys, growth g,
          placement where, std::uint64_t seed)
        : where_(where), size_a_(a_keys.size()),
          items_(std::make_unique<item[]>(a_keys.size() + b_keys.size())),
          roots_(std::make_unique<gbt_root[]>(2))
    {
        for (std::size_t i = 0; i < a_keys.size(); ++i)
            items_[i] = {{nullptr, nullptr}, a_keys[i]};
        for (std::size_t i = 0; i < b_keys.size(); ++i)
            items_[size_a_ + i] = {{nullptr, nullptr}, b_keys[i]};
        // One generator serves both trees, a first, so b's shuffle depends on how much a's has
        // drawn. Swapping the two grow calls would change the trees that belong to a seed.
        std::mt19937_64 rng(seed);
        // Growing goes through run because the inserts already touch records in the region, which
        // need the host scope. The returned calls are dropped.
        run([&] {
            grow(a(), 0, a_keys.size(), g, rng);
            grow(b(), size_a_, b_keys.size(), g, rng);
        });
    }

    gbt_root *a() const { return root(0); }
    gbt_root *b() const { return root(1); }
    // The address to hand to the library, which may lie in the region. Code here that follows
    // links itself converts with plain_address first.
    gbt_node *node(std::size_t i) const
    {
        gbt_node *n = &items_[i].node;
        return in_region(i) ? region_address(n) : n;
    }
    // The inverse of node() for this world's own items. Records from elsewhere, such as the
    // batches of the gbt_insert_sorted cases, have no index here.
    std::size_t index(const gbt_node *n) const { return static_cast<std::size_t>(item_of(n) - items_.get()); }
    // The root in ordinary memory whatever the placement, so checks can read it after run has
    // returned. The links it holds may still be region addresses.
    const gbt_root &a_bytes() const { return roots_[0]; }
    const gbt_root &b_bytes() const { return roots_[1]; }

    // Runs f with the host's context when any record is in the region;
    // returns the comparator calls it made.
    template <class F>
    std::vector<call> run(F f) const
    {
        // The log has to be alive while f runs, since comparator_log::compare is passed as a plain
        // function and has no other way to be given it.
        comparator_log log;
        if (where_ == placement::ordinary) {
            f();
        } else {
            // The scope covers f alone and is closed before the calls are read. The mixed
            // placement opens it too, even when it has too few items for one to land in the
            // region.
            counting_host::scope host(handle, write_bound);
            f();
        }
        return log.calls();
    }

    // In-order item indices of a tree (from its ordinary bytes).
    std::vector<std::size_t> in_order(const gbt_root &r) const
    {
        // An explicit stack holds the ancestors whose left side is done, so a deep tree costs heap
        // memory and not call depth. Each link goes through plain_address, as the mixed placement
        // has both kinds of address in one tree.
        std::vector<std::size_t> out;
        std::vector<const gbt_node *> stack;
        const gbt_node *n = plain_address(r.root_node);
        while (n != nullptr || !stack.empty()) {
            for (; n != nullptr; n = plain_address(n->left))
                stack.push_back(n);
            n = stack.back();
            stack.pop_back();
            out.push_back(index(n));
            n = plain_address(n->right);
        }
        return out;
    }
    // A raw snapshot of both roots followed by all items. Two equal snapshots show that a refused
    // call changed no link, key or counter.
    std::vector<unsigned char> bytes() const
    {
        std::vector<unsigned char> out(reinterpret_cast<const unsigned char *>(roots_.get()),
                                       reinterpret_cast<const unsigned char *>(roots_.get() + 2));
        const auto *items = reinterpret_cast<const unsigned char *>(items_.get());
        out.insert(out.end(), items, items + sizeof(item) * (size_a_ + count_b()));
        return out;
    }
    // Valid only once both trees are grown, as total_ gets its final value from the grow call for
    // b.
    std::size_t count_b() const { return total_ - size_a_; }

private:
    gbt_root *root(int k) const
    {
        gbt_root *r = &roots_[k];
        // In the mixed placement the roots stay in ordinary memory and only some items are in the
        // region.
        return where_ == placement::region ? region_address(r) : r;
    }
    bool in_region(std::size_t i) const
    {
        // In the mixed placement items 3, 10, 17 and so on are in the region. The index runs on
        // from a into b, so with three records in a, item 3 is the first of b.
        return where_ == placement::region || (where_ == placement::mixed && i % 7 == 3);
    }
    void grow(gbt_root *r, std::size_t first, std::size_t count, growth g, std::mt19937_64 &rng)
    {
        // The highest item index in use plus one. The second call, for b, raises it from |a| to
        // |a| + |b|.
        total_ = std::max(total_, first + count);
        gbt_root_init(r);
        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i)
            order[i] = first + i;
        // Keys are given ascending: sort the indices by key for the orders.
        std::sort(order.begin(), order.end(),
                  [&](std::size_t x, std::size_t y) { return items_[x].key < items_[y].key; });
        if (g == growth::reversed || g == growth::suspended_reversed)
            std::reverse(order.begin(), order.end());
        // Only this growth draws from the generator; for the others the seed has no effect on the
        // tree.
        if (g == growth::random)
            std::shuffle(order.begin(), order.end(), rng);
        // Suspension starts after gbt_root_init and before the first insert, and ends after the
        // last one, so the whole tree is grown under it.
        if (g == growth::suspended_reversed)
            gbt_suspend_rebalancing(r);
        // compare_items is used here and not the logging comparator, because the calls of interest
        // are those of the operation under test.
        for (std::size_t i : order)
            gbt_insert(r, node(i), compare_items);
        if (g == growth::suspended_reversed)
            gbt_resume_rebalancing(r);
    }

    placement where_;
    std::size_t size_a_;
    std::size_t total_ = 0;
    std::unique_ptr<item[]> items_;
    std::unique_ptr<gbt_root[]> roots_;
};

// Key sets of the two trees, ascending.
struct key_sets {
    std::vector<std::int64_t> a, b;
};
enum class pattern { interleaved, b_above, b_below, duplicate_heavy, random, same };
const pattern patterns[] = {pattern::interleaved,     pattern::b_above, pattern::b_below,
                            pattern::duplicate_heavy, pattern::random,  pattern::same};
const char *name_of(pattern p)
{
    switch (p) {
    case pattern::interleaved:
        return "interleaved";
    case pattern::b_above:
        return "b above a";
    case pattern::b_below:
        return "b below a";
    case pattern::duplicate_heavy:
        return "duplicate-heavy";
    case pattern::random:
        return "random";
    case pattern::same:
        return "same keys";
    }
    return "";
}

// Draws count distinct keys from 0 .. range - 1 and returns them ascending, the order the set
// keeps. The range must be at least count, or the loop would not end; with count 0 nothing is
// drawn.
std::vector<std::int64_t> sample(std::size_t count, std::int64_t range, std::mt19937_64 &rng)
{
    std::set<std::int64_t> keys;
    while (keys.size() < count)
        keys.insert(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(range)));
    return {keys.begin(), keys.end()};
}

// Both key lists come out ascending and free of repeats within themselves. merge_calls, the binary
// searches and the batch order in insert_sorted_case depend on that.
key_sets make_keys(pattern p, std::size_t n, std::size_t m, std::mt19937_64 &rng)
{
    key_sets k;
    const auto sn = static_cast<std::int64_t>(n);
    const auto sm = static_cast<std::int64_t>(m);
    switch (p) {
    case pattern::interleaved:
        // Even keys for a and odd ones for b, so there are no duplicates: n = 3, m = 5 gives 0 2 4
        // and 1 3 5 7 9.
        for (std::int64_t i = 0; i < sn; ++i)
            k.a.push_back(2 * i);
        for (std::int64_t i = 0; i < sm; ++i)
            k.b.push_back(2 * i + 1);
        break;
    case pattern::b_above:
        // All of a is passed before b starts, so a merge needs n comparator calls: 3 for n = 3, m
        // = 5.
        for (std::int64_t i = 0; i < sn; ++i)
            k.a.push_back(i);
        for (std::int64_t i = 0; i < sm; ++i)
            k.b.push_back(sn + i);
        break;
    case pattern::b_below:
        // The mirror image: b runs out first, after m calls, so n = 3, m = 5 takes 5.
        for (std::int64_t i = 0; i < sn; ++i)
            k.a.push_back(sm + i);
        for (std::int64_t i = 0; i < sm; ++i)
            k.b.push_back(i);
        break;
    case pattern::duplicate_heavy:
        // The range is barely wider than a. For n = 100, m = 40 it has 111 keys, so at most 11 of
        // b's are new and at least 29 are duplicates.
        k.a = sample(n, sn + sm / 4 + 1, rng);
        // The lower limit sm keeps sample able to finish: with n = 0, m = 37 the first formula
        // gives only 10 keys for 37 draws, so the range becomes 37 and b is 0 .. 36.
        k.b = sample(m, std::max<std::int64_t>(sm, sn + sm / 4 + 1), rng);
        break;
    case pattern::random:
        // A range of about four times the records makes duplicates possible but not the rule.
        k.a = sample(n, 4 * (sn + sm) + 1, rng);
        k.b = sample(m, 4 * (sn + sm) + 1, rng);
        break;
    case pattern::same:
        k.a = sample(n, 3 * sn + 1, rng);
        k.b = k.a;
        // b becomes the first min(n, m) keys of a, so every record of b is a duplicate. It can be
        // shorter than m (none at all for n = 0, m = 37), which is why the cases use k.b.size()
        // and not s.m.
        k.b.resize(std::min(n, m));
        break;
    }
    return k;
}

// The comparator calls of merging sorted b into sorted a: (b key, a key).
std::vector<call> merge_calls(const std::vector<std::int64_t> &a, const std::vector<std::int64_t> &b)
{
    // Every call moves past at least one key and an equal pair past two, and the loop ends as soon
    // as one side runs out. For a = 1 3 and b = 2 3 the calls are (2,1), (2,3), (3,3): three, the
    // limit of n + m - 1.
    std::vector<call> calls;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        calls.emplace_back(b[j], a[i]);
        if (b[j] < a[i]) {
            ++j;
        } else if (b[j] == a[i]) {
            ++i;
            ++j;
        } else {
            ++i;
        }
    }
    return calls;
}

// A tree rebuilt whole is as gbt_perfect_balance_root leaves it.
::testing::AssertionResult perfectly_balanced(const gbt_root &r)
{
    if (auto v = verify(r, {.check_perfect_shape = true}); !v)
        return v;
    if (r.deletions != 0)
        return ::testing::AssertionFailure() << "deletions " << r.deletions << " after a rebuild";
    // The copy protects only the root's own fields; its nodes are those of r. If the rebalancing
    // did change the shape, the tree under r would be relinked too, so the description has to be
    // taken first.
    gbt_root copy = r;
    const std::string before = describe(r, 100000);
    gbt_perfect_balance_root(&copy, copy.treeweight);
    if (describe(copy, 100000) != before)
        return ::testing::AssertionFailure() << "gbt_perfect_balance_root changes the shape";
    return ::testing::AssertionSuccess();
}

// What one placement produced, in a form that can be compared with another's. The orders hold item
// indices and not addresses, because each placement has its own world with its own memory.
struct outcome {
    gbt_batch_result result;
    std::uint32_t count;
    std::vector<call> calls;
    std::string a_shape, b_shape;
    std::vector<std::size_t> a_order, b_order;
    gbt_root a_counters, b_counters;
};

// To be called after the operation has run, since it reads the trees as they stand then.
outcome finish(const world &w, gbt_batch_result result, std::uint32_t count, std::vector<call> calls)
{
    outcome o{result,
              count,
              std::move(calls),
              describe(w.a_bytes(), 100000),
              describe(w.b_bytes(), 100000),
              w.in_order(w.a_bytes()),
              w.in_order(w.b_bytes()),
              w.a_bytes(),
              w.b_bytes()};
    return o;
}

void expect_same(const outcome &x, const outcome &y)
{
    EXPECT_EQ(x.result, y.result);
    EXPECT_EQ(x.count, y.count);
    EXPECT_EQ(x.calls, y.calls);
    EXPECT_EQ(x.a_shape, y.a_shape);
    EXPECT_EQ(x.b_shape, y.b_shape);
    EXPECT_EQ(x.a_order, y.a_order);
    EXPECT_EQ(x.b_order, y.b_order);
    // The counters are compared field by field and root_node is left out, as it points into a
    // different world on each side.
    for (auto [p, q] : {std::pair{&x.a_counters, &y.a_counters}, std::pair{&x.b_counters, &y.b_counters}}) {
        EXPECT_EQ(p->treeweight, q->treeweight);
        EXPECT_EQ(p->deletions, q->deletions);
        EXPECT_EQ(p->suspended, q->suspended);
    }
}

// ---- Merge ------------------------------------------------------------------

struct size_pair {
    std::size_t n, m;
};
// Both sides of the crossover, the empty and one-node trees, results on both
// sides of the shape linker's four-node blocks and of powers of two.
const size_pair merge_sizes[] = {{0, 0},      {0, 1},      {1, 0},      {1, 1},    {0, 37},    {37, 0},
                                 {2, 1},      {3, 5},      {8, 8},      {15, 16},  {31, 33},   {64, 1},
                                 {64, 3},     {100, 3},    {100, 40},   {255, 2},  {300, 30},  {300, 120},
                                 {1000, 300}, {2000, 399}, {2000, 400}, {1000, 9}, {1000, 90}, {700, 700},
                                 {2000, 150}, {150, 2000}};

void merge_case(pattern p, growth g, size_pair s, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    const key_sets k = make_keys(p, s.n, s.m, rng);
    // The mirror of the merge. b's keys are distinct, so an insert that fails means that a has the
    // key and b's record stays behind: a = 1 2 3 and b = 2 5 give into = 1 2 3 5, stays = 2, and
    // one record moved.
    std::set<std::int64_t> into(k.a.begin(), k.a.end());
    std::set<std::int64_t> stays;
    for (std::int64_t key : k.b)
        if (!into.insert(key).second)
            stays.insert(key);
    const bool insertion = by_insertion(k.a.size(), k.b.size());

    std::vector<outcome> outcomes;
    for (placement where : placements) {
        SCOPED_TRACE(name_of(where));
        world w(k.a, k.b, g, where, seed);
        // The count and the result start with wrong values, so a call that leaves either unset
        // fails the checks below.
        std::uint32_t moved = 12345;
        gbt_batch_result result = GBT_BATCH_TOO_MANY;
        const auto calls = w.run([&] { result = gbt_merge(w.a(), w.b(), comparator_log::compare, &moved); });
        // A fatal failure leaves only this function, before the outcome is stored. The calling
        // loops ask HasFatalFailure to stop as well.
        ASSERT_EQ(result, GBT_BATCH_OK);
        EXPECT_EQ(moved, k.b.size() - stays.size());
        // Captured before the perfectly_balanced checks below, which run a rebalancing on the same
        // nodes.
        outcomes.push_back(finish(w, result, moved, calls));
        const outcome &o = outcomes.back();

        // The mirror: into holds a's records and b's moved ones, in order;
        // from b's records equal to one of a's.
        std::vector<std::int64_t> into_keys, from_keys;
        for (std::size_t i : o.a_order)
            into_keys.push_back(key_of(w.node(i)));
        for (std::size_t i : o.b_order) {
            from_keys.push_back(key_of(w.node(i)));
            // Items from |a| on began in b. With duplicates it is b's record that stays in from,
            // while a's own record keeps its place in into.
            EXPECT_GE(i, k.a.size()) << "a record of into went to from";
        }
        EXPECT_EQ(into_keys, std::vector<std::int64_t>(into.begin(), into.end()));
        EXPECT_EQ(from_keys, std::vector<std::int64_t>(stays.begin(), stays.end()));
        for (std::size_t i : o.a_order) {
            const std::int64_t key = key_of(w.node(i));
            // A record that came over from b must bring a key a did not have.
            if (i >= k.a.size())
                EXPECT_FALSE(std::binary_search(k.a.begin(), k.a.end(), key)) << "a duplicate moved: " << key;
        }
        ASSERT_TRUE(verify(w.a_bytes()));
        // With nothing to merge, a may keep the shape it was grown in, so no perfect shape is
        // asked of it. The outcome is already stored, so the placements are still compared.
        if (k.b.empty()) {
            EXPECT_TRUE(o.calls.empty());
            continue;
        }
        // Whatever is left in b is rebuilt on both routes, while a is rebuilt whole only on the
        // merge route.
        EXPECT_TRUE(perfectly_balanced(w.b_bytes()));
        if (!insertion) {
            EXPECT_TRUE(perfectly_balanced(w.a_bytes()));
            EXPECT_EQ(o.calls, merge_calls(k.a, k.b));
            // The unsigned subtraction must not start from zero, hence the max with 1. For n = 8,
            // m = 8 the limit is 15 calls.
            EXPECT_LE(o.calls.size(), std::max<std::size_t>(k.a.size() + k.b.size(), 1) - 1);
        }
    }
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        SCOPED_TRACE(std::string("routes: ordinary against ") + name_of(placements[i]));
        expect_same(outcomes[0], outcomes[i]);
    }

    if (insertion && !k.b.empty()) {
        // The insertion route is gbt_insert of each of b's records, in order.
        SCOPED_TRACE("replayed by gbt_insert");
        // The same seed gives the same starting trees, so the shapes after the two routes can be
        // compared directly.
        world replay(k.a, k.b, g, placement::ordinary, seed);
        // The order has to be collected before the first insert: gbt_insert writes new links into
        // b's nodes, after which b can no longer be walked.
        const std::vector<std::size_t> order = replay.in_order(replay.b_bytes());
        const auto replay_calls = replay.run([&] {
            for (std::size_t i : order)
                gbt_insert(replay.a(), replay.node(i), comparator_log::compare);
        });
        // Comparing the ordinary placement is enough, as the loop above has compared the others
        // with it.
        EXPECT_EQ(outcomes[0].calls, replay_calls);
        EXPECT_EQ(outcomes[0].a_shape, describe(replay.a_bytes(), 100000));
        EXPECT_EQ(outcomes[0].a_counters.treeweight, replay.a_bytes().treeweight);
        EXPECT_EQ(outcomes[0].a_counters.deletions, replay.a_bytes().deletions);
    }
}

TEST(Merge, MatchesTheMirrorOnEveryPatternSizeAndRoute)
{
    std::uint64_t seed = 1;
    for (size_pair s : merge_sizes)
        for (pattern p : patterns)
            for (growth g : growths) {
                // Every case has its own seed, and the trace prints it, so one failing case can be
                // run alone with the same keys and trees.
                ++seed;
                SCOPED_TRACE("n " + std::to_string(s.n) + " m " + std::to_string(s.m) + ", " + name_of(p) +
                             ", grown " + name_of(g) + ", seed " + std::to_string(seed));
                merge_case(p, g, s, seed);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
}

// Every small pair of sizes, interleaved and overlapping: each result size of
// the shape linker and each crossover decision near it.
TEST(Merge, EverySmallPairOfSizes)
{
    std::uint64_t seed = 1000;
    for (std::size_t n = 0; n <= 24; ++n)
        for (std::size_t m = 0; m <= 24; ++m)
            for (pattern p : {pattern::interleaved, pattern::duplicate_heavy}) {
                ++seed;
                SCOPED_TRACE("n " + std::to_string(n) + " m " + std::to_string(m) + ", " + name_of(p) +
                             ", seed " + std::to_string(seed));
                merge_case(p, growth::random, {n, m}, seed);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
}

// Refusals write nothing, and come in the documented order.
TEST(Merge, RefusalsWriteNothing)
{
    world w({1, 2, 3}, {2, 5}, growth::random, placement::ordinary, 3);
    const auto before = w.bytes();
    // A value no refusal should leave behind: a refused merge has to set the count to 0.
    std::uint32_t moved = 99;
    std::vector<call> calls = w.run(
        [&] { EXPECT_EQ(gbt_merge(w.a(), w.a(), comparator_log::compare, &moved), GBT_BATCH_SAME_TREE); });
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(w.bytes(), before);

    // Counts that add up past the limit: from the counters, before any node
    // is read (the counters here are made up).
    gbt_root big_a = w.a_bytes(), big_b = w.b_bytes();
    big_a.treeweight = GBT_BUILD_MAX_COUNT; // MAX - 1 nodes
    big_b.treeweight = 3;                   // 2 nodes: one too many
    const gbt_root a_before = big_a, b_before = big_b;
    // The count pointer is null here, so the refusal must not write through it.
    calls = w.run(
        [&] { EXPECT_EQ(gbt_merge(&big_a, &big_b, comparator_log::compare, nullptr), GBT_BATCH_TOO_MANY); });
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(std::memcmp(&big_a, &a_before, sizeof big_a), 0);
    EXPECT_EQ(std::memcmp(&big_b, &b_before, sizeof big_b), 0);
    EXPECT_EQ(w.bytes(), before);
    // Exactly the limit is no refusal: MAX - 1 nodes claimed, and one.
    gbt_root into = w.a_bytes(), from = w.b_bytes();
    into.treeweight = GBT_BUILD_MAX_COUNT;
    EXPECT_EQ(gbt_merge(&into, &from, compare_items, &moved), GBT_BATCH_TOO_MANY);
    from.treeweight = 2; // claims one node
    // This call is accepted and relinks nodes that belong to w, so it has to come after the last
    // comparison with the earlier snapshot.
    EXPECT_EQ(gbt_merge(&into, &from, compare_items, &moved), GBT_BATCH_OK);
    EXPECT_EQ(moved, 1u);
}

// The _ctx form makes the plain form's calls, with its context.
TEST(Merge, ContextFormMatchesThePlainForm)
{
    // One pair for each route: 30 and 30 give 30 * 6 = 180, not below 120, so a merge; 1000 and 5
    // give 5 * 10 = 50, below 2010, so insertion.
    for (size_pair s : {size_pair{30, 30}, size_pair{1000, 5}}) {
        std::mt19937_64 rng(s.n);
        const key_sets k = make_keys(pattern::duplicate_heavy, s.n, s.m, rng);
        world x(k.a, k.b, growth::random, placement::ordinary, 5);
        world y(k.a, k.b, growth::random, placement::ordinary, 5);
        std::uint32_t mx = 0, my = 0;
        const auto cx = x.run([&] { gbt_merge(x.a(), x.b(), comparator_log::compare, &mx); });
        int context = 0;
        // Created after x.run has returned and its own log is gone, so the two logs do not
        // overlap. The trees are in ordinary memory and need no host scope.
        comparator_log log;
        gbt_merge_ctx(y.a(), y.b(), comparator_log::compare_ctx, &context, &my);
        EXPECT_EQ(cx, log.calls());
        // Each comparator call must have been given the address of context, hence one equal entry
        // per call.
        EXPECT_EQ(log.contexts(), std::vector<const void *>(log.calls().size(), &context));
        EXPECT_EQ(mx, my);
        EXPECT_EQ(describe(x.a_bytes(), 100000), describe(y.a_bytes(), 100000));
        EXPECT_EQ(describe(x.b_bytes(), 100000), describe(y.b_bytes(), 100000));
    }
}

// ---- Split ------------------------------------------------------------------

// The lower-bound descent split makes: cmp(key, node), left on <= 0.
std::vector<call> split_calls(const gbt_root &r, std::int64_t key)
{
    // Going left on an equal key leads to the first record not below it, and the walk goes on to a
    // null link. With 2 at the root above 1 and 3, key 2 gives (2,2), then (2,1), then ends at 1's
    // empty right link.
    std::vector<call> calls;
    for (const gbt_node *n = plain_address(r.root_node); n != nullptr;) {
        calls.emplace_back(key, key_of(n));
        n = plain_address(key <= key_of(n) ? n->left : n->right);
    }
    return calls;
}

TEST(Split, MatchesTheMirrorAtEveryKindOfKey)
{
    std::uint64_t seed = 500;
    for (std::size_t n : {0, 1, 2, 3, 4, 7, 8, 9, 33, 100, 1000, 3000})
        for (growth g : growths) {
            ++seed;
            std::mt19937_64 rng(seed);
            const std::vector<std::int64_t> keys = sample(n, 3 * static_cast<std::int64_t>(n) + 1, rng);
            // Below all, above all, each end, a present key and an absent one.
            std::vector<std::int64_t> at = {-1, 3 * static_cast<std::int64_t>(n) + 2};
            if (n != 0) {
                at.push_back(keys.front());
                at.push_back(keys.back());
                at.push_back(keys[n / 2]);
                // The successor may itself be a key of the tree; the expected position comes from
                // std::lower_bound, so both cases are covered.
                at.push_back(keys[n / 3] + 1);
            }
            for (std::int64_t key : at) {
                SCOPED_TRACE("n " + std::to_string(n) + ", grown " + name_of(g) + ", key " +
                             std::to_string(key) + ", seed " + std::to_string(seed));
                std::vector<outcome> outcomes;
                for (placement where : placements) {
                    SCOPED_TRACE(name_of(where));
                    world w(keys, {}, g, where, seed);
                    // The expected calls and the height are taken from the tree as grown, before
                    // the split relinks it.
                    const std::vector<call> descent = split_calls(w.a_bytes(), key);
                    const std::size_t height = tree_height(plain_address(w.a_bytes().root_node));
                    // The probe only supplies a key for the comparator. It is const, is not linked
                    // into a tree, and stays in ordinary memory in every placement.
                    const item probe{{nullptr, nullptr}, key};
                    std::uint32_t moved = 777;
                    gbt_batch_result result = GBT_BATCH_TOO_MANY;
                    const auto calls = w.run([&] {
                        result = gbt_split(w.a(), w.b(), &probe.node, comparator_log::compare, &moved);
                    });
                    ASSERT_EQ(result, GBT_BATCH_OK);
                    EXPECT_EQ(calls, descent);
                    EXPECT_LE(calls.size(), height);
                    // The number of keys below the split key, which are the ones a keeps. For keys
                    // 2 5 8 and key 5 it is 1: a keeps item 0, b gets items 1 and 2, and moved is
                    // 2.
                    const auto lower = static_cast<std::size_t>(
                        std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
                    EXPECT_EQ(moved, n - lower);
                    outcomes.push_back(finish(w, result, moved, calls));
                    std::vector<std::size_t> low(lower), high(n - lower);
                    // Item indices equal ranks here because the keys were given in ascending
                    // order.
                    for (std::size_t i = 0; i < n; ++i)
                        (i < lower ? low[i] : high[i - lower]) = i;
                    EXPECT_EQ(outcomes.back().a_order, low);
                    EXPECT_EQ(outcomes.back().b_order, high);
                    // Both sides are expected to be rebuilt even when one gets everything, as at
                    // key -1, where a ends up empty.
                    EXPECT_TRUE(perfectly_balanced(w.a_bytes()));
                    EXPECT_TRUE(perfectly_balanced(w.b_bytes()));
                }
                for (std::size_t i = 1; i < outcomes.size(); ++i)
                    expect_same(outcomes[0], outcomes[i]);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
}

TEST(Split, RefusalsWriteNothing)
{
    world w({1, 2, 3}, {7}, growth::random, placement::ordinary, 4);
    const auto before = w.bytes();
    const item probe{{nullptr, nullptr}, 2};
    std::uint32_t moved = 5;
    // w.a() as the upper tree holds nodes too, so its case also fixes that the same-tree refusal
    // is reported ahead of the one for a tree that is not empty.
    const struct {
        const char *name;
        gbt_root *upper;
        gbt_batch_result expected;
    } cases[] = {
        {"upper holds a node", w.b(), GBT_BATCH_NOT_EMPTY},
        {"a tree with itself", w.a(), GBT_BATCH_SAME_TREE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto calls = w.run([&] {
            EXPECT_EQ(gbt_split(w.a(), c.upper, &probe.node, comparator_log::compare, &moved), c.expected);
        });
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(moved, 0u);
        EXPECT_EQ(w.bytes(), before);
    }
}

// ---- Sorted batches ----------------------------------------------------------

void insert_sorted_case(pattern p, growth g, size_pair s, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    const key_sets k = make_keys(p, s.n, s.m, rng);
    // As in merge_case, a failed insert marks a duplicate; here such a record is handed back to
    // the caller and not left in a second tree.
    std::set<std::int64_t> mirror(k.a.begin(), k.a.end());
    std::vector<std::int64_t> refused_keys;
    for (std::int64_t key : k.b)
        if (!mirror.insert(key).second)
            refused_keys.push_back(key);
    const bool insertion = by_insertion(k.a.size(), k.b.size());
    // The order check compares each neighbouring pair once: a batch 1 3 5 gives (1,3), (3,5).
    // Starting at 1 leaves batches of zero or one record without calls.
    std::vector<call> check_calls;
    for (std::size_t j = 1; j < k.b.size(); ++j)
        check_calls.emplace_back(k.b[j - 1], k.b[j]);

    std::vector<outcome> outcomes;
    for (placement where : placements) {
        SCOPED_TRACE(name_of(where));
        // Only a is grown from the world's items. The batch lives in its own array, and its size
        // must not change once nodes holds addresses into it.
        world w(k.a, {}, g, where, seed);
        // The batch, with stale links.
        std::vector<item> batch(k.b.size());
        std::vector<gbt_node *> nodes;
        for (std::size_t j = 0; j < k.b.size(); ++j) {
            // These links point nowhere, so gbt_insert_sorted has to overwrite them and not follow
            // them.
            batch[j] = {{reinterpret_cast<gbt_node *>(0x1111), reinterpret_cast<gbt_node *>(0x2222)}, k.b[j]};
            // The same rule as world::in_region, here by position in the batch.
            nodes.push_back(where == placement::ordinary || (where == placement::mixed && j % 7 != 3)
                                ? &batch[j].node
                                : region_address(&batch[j].node));
        }
        const std::vector<gbt_node *> given = nodes;
        std::uint32_t refused = 4444;
        gbt_batch_result result = GBT_BATCH_TOO_MANY;
        const auto calls = w.run([&] {
            result = gbt_insert_sorted(w.a(), nodes.data(), static_cast<std::uint32_t>(nodes.size()),
                                       comparator_log::compare, &refused);
        });
        ASSERT_EQ(result, GBT_BATCH_OK);
        // Fatal, because the loop below reads that many entries of nodes.
        ASSERT_EQ(refused, refused_keys.size());
        // Fatal, because the comparison below and the slice of the remaining calls both assume at
        // least this many.
        ASSERT_GE(calls.size(), check_calls.size());
        EXPECT_TRUE(std::equal(check_calls.begin(), check_calls.end(), calls.begin()))
            << "the check comes first";
        // Refused records: in order at the front, unlinked with NULL links.
        std::vector<std::int64_t> got_refused;
        // The call reorders the caller's array: its first refused entries are the records that
        // were not taken, still ascending.
        for (std::uint32_t j = 0; j < refused; ++j) {
            got_refused.push_back(key_of(nodes[j]));
            EXPECT_EQ(plain_address(nodes[j])->left, nullptr);
            EXPECT_EQ(plain_address(nodes[j])->right, nullptr);
        }
        EXPECT_EQ(got_refused, refused_keys);
        // The tree: the mirror's keys, each refused key by a's record.
        std::vector<std::int64_t> keys;
        std::vector<std::size_t> order;
        {
            std::vector<const gbt_node *> stack;
            const gbt_node *n = plain_address(w.a_bytes().root_node);
            while (n != nullptr || !stack.empty()) {
                for (; n != nullptr; n = plain_address(n->left))
                    stack.push_back(n);
                n = stack.back();
                stack.pop_back();
                keys.push_back(key_of(n));
                const item *it = item_of(n);
                const bool from_batch = it >= batch.data() && it < batch.data() + batch.size();
                // The offset keeps batch records apart from the tree's own, whose indices stay far
                // below it: batch record 3 becomes 1000003.
                order.push_back(from_batch ? 1000000 + static_cast<std::size_t>(it - batch.data())
                                           : w.index(n));
                // For a refused key the tree must still hold its own earlier record and not the
                // batch's.
                if (from_batch)
                    EXPECT_FALSE(std::binary_search(refused_keys.begin(), refused_keys.end(), key_of(n)));
                n = plain_address(n->right);
            }
        }
        EXPECT_EQ(keys, std::vector<std::int64_t>(mirror.begin(), mirror.end()));
        ASSERT_TRUE(verify(w.a_bytes()));
        // What is left after the order check are the calls made to join the batch to the tree.
        std::vector<call> merging(calls.begin() + static_cast<std::ptrdiff_t>(check_calls.size()),
                                  calls.end());
        if (!insertion || k.a.empty()) {
            if (!k.b.empty())
                EXPECT_TRUE(perfectly_balanced(w.a_bytes()));
            // Into an empty tree no comparison is needed beyond the order check.
            EXPECT_EQ(merging, k.a.empty() ? std::vector<call>{} : merge_calls(k.a, k.b));
        }
        outcome o = finish(w, result, refused, calls);
        // finish numbers records relative to the world's own items, which says nothing about batch
        // records, so the order built above replaces it.
        o.a_order = order; // the batch's records by their index in it
        o.b_order.clear();
        outcomes.push_back(o);
    }
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        SCOPED_TRACE(std::string("routes: ordinary against ") + name_of(placements[i]));
        expect_same(outcomes[0], outcomes[i]);
    }

    if (insertion && !k.b.empty()) {
        SCOPED_TRACE("replayed by gbt_insert");
        world replay(k.a, {}, g, placement::ordinary, seed);
        std::vector<item> batch(k.b.size());
        for (std::size_t j = 0; j < k.b.size(); ++j)
            batch[j] = {{nullptr, nullptr}, k.b[j]};
        auto replay_calls = replay.run([&] {
            for (item &it : batch)
                gbt_insert(replay.a(), &it.node, comparator_log::compare);
        });
        // gbt_insert makes no order check, so those calls are put in front before comparing.
        replay_calls.insert(replay_calls.begin(), check_calls.begin(), check_calls.end());
        EXPECT_EQ(outcomes[0].calls, replay_calls);
        EXPECT_EQ(outcomes[0].a_shape, describe(replay.a_bytes(), 100000));
        EXPECT_EQ(outcomes[0].a_counters.treeweight, replay.a_bytes().treeweight);
    }
}

TEST(InsertSorted, MatchesTheMirrorOnEveryPatternSizeAndRoute)
{
    std::uint64_t seed = 2000;
    for (size_pair s : merge_sizes)
        for (pattern p : patterns)
            for (growth g : {growth::random, growth::suspended_reversed}) {
                // The seed is advanced for each case and shown in the trace, so a failing case can
                // be repeated alone.
                ++seed;
                SCOPED_TRACE("n " + std::to_string(s.n) + " m " + std::to_string(s.m) + ", " + name_of(p) +
                             ", grown " + name_of(g) + ", seed " + std::to_string(seed));
                insert_sorted_case(p, g, s, seed);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
}

// Into an empty tree: gbt_build_sorted's tree and calls.
TEST(InsertSorted, IntoAnEmptyTreeIsTheBulkBuild)
{
    for (std::size_t n : {1, 2, 5, 64, 65, 300}) {
        SCOPED_TRACE("n " + std::to_string(n));
        auto x = make_items(n);
        auto y = make_items(n);
        std::vector<gbt_node *> xn, yn;
        for (std::size_t i = 0; i < n; ++i) {
            xn.push_back(&x[i].node);
            yn.push_back(&y[i].node);
        }
        gbt_root rx, ry;
        gbt_root_init(&rx);
        gbt_root_init(&ry);
        // Both trees are suspended beforehand, so the check at the end can show that the insertion
        // keeps that state.
        gbt_suspend_rebalancing(&rx);
        gbt_suspend_rebalancing(&ry);
        std::uint32_t refused = 9;
        comparator_log log;
        ASSERT_EQ(gbt_insert_sorted(&rx, xn.data(), static_cast<std::uint32_t>(n), comparator_log::compare,
                                    &refused),
                  GBT_BATCH_OK);
        const auto calls = log.calls();
        // The first calls are already copied; the log is emptied so that it holds only
        // gbt_build_sorted's calls.
        log.clear();
        ASSERT_EQ(gbt_build_sorted(&ry, yn.data(), static_cast<std::uint32_t>(n), comparator_log::compare),
                  GBT_BUILD_OK);
        EXPECT_EQ(calls, log.calls());
        EXPECT_EQ(refused, 0u);
        EXPECT_EQ(describe(rx, 1000), describe(ry, 1000));
        // Counters only: root_node cannot match, as the two trees are made of separate records.
        EXPECT_EQ(std::memcmp(&rx.treeweight, &ry.treeweight, 12), 0);
        EXPECT_EQ(rx.suspended, 1u);
    }
}

TEST(InsertSorted, RefusalsWriteNothing)
{
    struct refusal {
        const char *name;
        std::vector<std::int64_t> batch;
        std::uint32_t claimed_tree_weight; // 0: the real one
        gbt_batch_result expected;
        // The exact calls expected before the refusal, which show where the check stopped.
        std::vector<call> calls;
    };
    // The check ends at the first pair that does not ascend, so 10 10 11 makes one call and 10 12
    // 11 makes two. The last batch is descending as well, yet no call is expected: the claimed
    // weight means MAX - 1 nodes, and two more pass the limit first.
    const std::vector<refusal> cases = {
        {"descending pair", {10, 12, 11}, 0, GBT_BATCH_NOT_ASCENDING, {{10, 12}, {12, 11}}},
        {"equal pair first", {10, 10, 11}, 0, GBT_BATCH_NOT_ASCENDING, {{10, 10}}},
        {"equal to a tree record is no refusal of the batch, but the order is",
         {3, 2},
         0,
         GBT_BATCH_NOT_ASCENDING,
         {{3, 2}}},
        {"too many, before the check", {12, 11}, GBT_BUILD_MAX_COUNT, GBT_BATCH_TOO_MANY, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        world w({1, 2, 3, 4}, {}, growth::random, placement::ordinary, 9);
        // A copy of the root, so that its weight can be faked. The nodes are still w's, and the
        // snapshot covers them.
        gbt_root root = w.a_bytes();
        if (c.claimed_tree_weight != 0)
            root.treeweight = c.claimed_tree_weight;
        const gbt_root root_before = root;
        std::vector<item> batch(c.batch.size());
        std::vector<gbt_node *> nodes;
        for (std::size_t j = 0; j < batch.size(); ++j) {
            // The left link is set to a recognisable value, because a refusal must leave even
            // stale links as they were.
            batch[j] = {{reinterpret_cast<gbt_node *>(0x1111), nullptr}, c.batch[j]};
            nodes.push_back(&batch[j].node);
        }
        const std::vector<item> batch_before = batch;
        // The array of pointers belongs to the caller too, and a refusal must not reorder it.
        const std::vector<gbt_node *> nodes_before = nodes;
        const auto before = w.bytes();
        std::uint32_t refused = 3;
        comparator_log log;
        EXPECT_EQ(gbt_insert_sorted(&root, nodes.data(), static_cast<std::uint32_t>(nodes.size()),
                                    comparator_log::compare, &refused),
                  c.expected);
        EXPECT_EQ(log.calls(), c.calls);
        EXPECT_EQ(refused, 0u);
        EXPECT_EQ(std::memcmp(&root, &root_before, sizeof root), 0);
        EXPECT_EQ(w.bytes(), before);
        EXPECT_EQ(nodes, nodes_before);
        EXPECT_EQ(std::memcmp(batch.data(), batch_before.data(), batch.size() * sizeof(item)), 0);
    }
}

} // namespace
} // namespace vorbel_test
