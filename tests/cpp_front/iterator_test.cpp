// Iterators of vorbel/gbt.hpp across changes to their tree, deletion by
// position, and what moves, swaps and bulk loads do to trees and iterators.
#include <vorbel/gbt.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct rec {
    long key = 0;
    gbt_node hook{};
};

long g_calls = 0;
// Three-way on keys, counting its calls.
struct counting_keys {
    int operator()(long a, long b) const
    {
        ++g_calls;
        return (a > b) - (a < b);
    }
};
using tree_t = vorbel::tree<rec, &rec::hook, vorbel::key_of<&rec::key, counting_keys>>;

template <class Op>
long calls(Op &&op)
{
    g_calls = 0;
    op();
    return g_calls;
}

int height(const gbt_node *n) { return n == nullptr ? 0 : 1 + std::max(height(n->left), height(n->right)); }

// Depth of the largest node: where ascending insertions go.
int right_depth(const gbt_node *n)
{
    int d = 0;
    for (; n != nullptr; n = n->right)
        ++d;
    return d;
}

int perfect_height(std::size_t n)
{
    int h = 0;
    while ((std::size_t{1} << h) < n + 1)
        ++h;
    return h;
}

// Records whose key is their index.
std::vector<rec> pool_of(std::size_t n)
{
    std::vector<rec> pool(n);
    for (std::size_t i = 0; i < n; ++i)
        pool[i].key = static_cast<long>(i);
    return pool;
}

template <class Tree>
std::vector<long> keys_of(const Tree &t)
{
    std::vector<long> out;
    for (const rec &r : t)
        out.push_back(r.key);
    return out;
}

// From `it`, on `key`, walks t to both ends as model says it must.
template <class Tree, class It>
void expect_walks(const Tree &t, It it, const std::set<long> &model, long key)
{
    ASSERT_NE(it, t.end());
    ASSERT_EQ(it->key, key);
    const auto at = model.find(key);
    ASSERT_NE(at, model.end());
    It forward = it;
    for (auto want = at; want != model.end(); ++want, ++forward) {
        ASSERT_NE(forward, t.end());
        ASSERT_EQ(forward->key, *want);
    }
    ASSERT_EQ(forward, t.end());
    It back = it;
    for (auto want = at; want != model.begin();) {
        --want, --back;
        ASSERT_EQ(back->key, *want);
    }
    ASSERT_EQ(back, t.begin());
}

// The same from a reverse iterator on `key`, towards rend() and rbegin().
template <class Tree, class It>
void expect_reverse_walks(const Tree &t, It it, const std::set<long> &model, long key)
{
    ASSERT_NE(it, t.rend());
    ASSERT_EQ(it->key, key);
    const auto at = std::make_reverse_iterator(std::next(model.find(key)));
    It forward = it;
    for (auto want = at; want != model.rend(); ++want, ++forward) {
        ASSERT_NE(forward, t.rend());
        ASSERT_EQ(forward->key, *want);
    }
    ASSERT_EQ(forward, t.rend());
    It back = it;
    for (auto want = at; want != model.rbegin();) {
        --want, --back;
        ASSERT_EQ(back->key, *want);
    }
    ASSERT_EQ(back, t.rbegin());
}

// Iterators of every kind on a few elements, then a change through the tree
// that removes none of them: each must still be on its element and walk the
// changed tree as std::set would.
TEST(Iterators, SurviveEveryChangeToOtherElements)
{
    constexpr std::size_t n = 4000;
    // Initially the even keys below 400; the held ones are never removed.
    const std::vector<long> held = {2, 100, 202, 396};
    const auto is_held = [&](long k) { return std::find(held.begin(), held.end(), k) != held.end(); };
    using step = std::function<void(tree_t &, std::vector<rec> &, std::set<long> &)>;
    struct change {
        const char *name;
        step apply;
        step before = {}; // before the iterators are taken
    };
    std::optional<vorbel::bulk_load_guard> guard;
    const std::vector<change> changes = {
        {"ascending insertions past the end (partial rebuilds)",
         [](tree_t &t, std::vector<rec> &pool, std::set<long> &model) {
             for (long k = 400; k < 1400; ++k) {
                 ASSERT_TRUE(t.insert(pool[static_cast<std::size_t>(k)]).second);
                 model.insert(k);
             }
         }},
        {"insertions between the elements",
         [](tree_t &t, std::vector<rec> &pool, std::set<long> &model) {
             for (long k = 1; k < 400; k += 2)
                 t.insert(pool[static_cast<std::size_t>(k)]), model.insert(k);
         }},
        {"erasures by key",
         [&](tree_t &t, std::vector<rec> &, std::set<long> &model) {
             for (long k = 0; k < 400; k += 6) {
                 if (!is_held(k)) {
                     ASSERT_EQ(t.erase(k), 1u);
                     model.erase(k);
                 }
             }
         }},
        {"erasures by position, walking",
         [&](tree_t &t, std::vector<rec> &, std::set<long> &model) {
             for (auto it = t.begin(); it != t.end();) {
                 if (it->key % 4 == 0 && !is_held(it->key)) {
                     model.erase(it->key);
                     it = t.erase(it);
                 } else {
                     ++it;
                 }
             }
         }},
        {"pop_front and pop_back",
         [](tree_t &t, std::vector<rec> &, std::set<long> &model) {
             ASSERT_EQ(t.pop_front()->key, 0);
             ASSERT_EQ(t.pop_back()->key, 398);
             model.erase(0), model.erase(398);
         }},
        {"rebalance", [](tree_t &t, std::vector<rec> &, std::set<long> &) { t.rebalance(); }},
        {"end of a bulk load", [&](tree_t &, std::vector<rec> &, std::set<long> &) { guard.reset(); },
         [&](tree_t &t, std::vector<rec> &pool, std::set<long> &model) {
             guard.emplace(t.bulk_load());
             for (long k = 3999; k >= 3000; --k)
                 t.insert(pool[static_cast<std::size_t>(k)]), model.insert(k);
         }},
        {"global rebuild after many deletions",
         [](tree_t &t, std::vector<rec> &pool, std::set<long> &) {
             const std::uint32_t deletions = t.c_root()->deletions;
             for (int i = 0; i < 2100; ++i) {
                 t.insert(pool[1]);
                 t.erase(1L);
             }
             ASSERT_LT(t.c_root()->deletions, deletions + 2100); // a global rebuild ran
         }},
        {"assign_sorted of the same elements and more",
         [](tree_t &t, std::vector<rec> &pool, std::set<long> &model) {
             for (long k = 400; k < 500; ++k)
                 model.insert(k);
             std::vector<gbt_node *> nodes;
             for (long k : model)
                 nodes.push_back(tree_t::node_of(pool[static_cast<std::size_t>(k)]));
             ASSERT_EQ(t.assign_sorted(nodes), GBT_BUILD_OK);
         }},
        {"a move away and back",
         [](tree_t &t, std::vector<rec> &, std::set<long> &) {
             tree_t elsewhere(std::move(t));
             t = std::move(elsewhere);
         }},
    };
    for (const change &c : changes) {
        SCOPED_TRACE(c.name);
        std::vector<rec> pool = pool_of(n);
        tree_t t;
        std::set<long> model;
        for (long k = 0; k < 400; k += 2)
            t.insert(pool[static_cast<std::size_t>(k)]), model.insert(k);
        if (c.before)
            c.before(t, pool, model);
        const tree_t &ct = t;
        std::vector<tree_t::iterator> found, to, after_step;
        std::vector<tree_t::const_iterator> bounds;
        std::vector<tree_t::reverse_iterator> reversed;
        for (long k : held) {
            found.push_back(t.find(k));                                     // with a path
            to.push_back(t.iterator_to(pool[static_cast<std::size_t>(k)])); // without
            after_step.push_back(std::prev(t.find(k + 2)));                 // stepped there
            bounds.push_back(ct.lower_bound(k - 1));
            reversed.push_back(tree_t::reverse_iterator(std::next(t.find(k))));
        }
        tree_t::iterator end = t.end();
        tree_t::reverse_iterator rend = t.rend();

        c.apply(t, pool, model);
        if (::testing::Test::HasFatalFailure())
            return;

        ASSERT_EQ(keys_of(t), std::vector<long>(model.begin(), model.end()));
        for (std::size_t i = 0; i < held.size(); ++i) {
            SCOPED_TRACE("key " + std::to_string(held[i]));
            expect_walks(t, found[i], model, held[i]);
            expect_walks(t, to[i], model, held[i]);
            expect_walks(t, after_step[i], model, held[i]);
            expect_walks(ct, bounds[i], model, held[i]);
            expect_reverse_walks(t, reversed[i], model, held[i]);
        }
        EXPECT_EQ(end, t.end());
        EXPECT_EQ((--end)->key, *model.rbegin());
        EXPECT_EQ(rend, t.rend());
        EXPECT_EQ((--rend)->key, *model.begin());
    }
}

// One descent to find the element again after a change, none otherwise.
TEST(Iterators, FindTheirPlaceWithOneDescentAfterAChangeOnly)
{
    std::vector<rec> pool = pool_of(4000);
    tree_t t;
    std::mt19937 rng(5);
    std::vector<long> keys(2000);
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = static_cast<long>(i);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (long k : keys)
        t.insert(pool[static_cast<std::size_t>(k)]);
    for (long k : {0L, 1L, 777L, 1998L}) {
        SCOPED_TRACE("key " + std::to_string(k));
        auto it = t.find(k);
        EXPECT_EQ(calls([&] { ++it, --it; }), 0);
        t.insert(pool[2000 + static_cast<std::size_t>(k)]); // elsewhere
        gbt_cursor c;
        const long descent = calls(
            [&] { gbt_cursor_seek(&c, t.c_root(), &pool[static_cast<std::size_t>(k)].hook, t.c_compare()); });
        EXPECT_GT(descent, 0);
        EXPECT_EQ(calls([&] { ++it; }), descent);
        EXPECT_EQ(it->key, k + 1);
        EXPECT_EQ(calls([&] { --it, ++it, --it; }), 0);
        EXPECT_EQ(it->key, k);
    }
}

// A walk that erases where it stands (forward) and inserts and erases
// elsewhere, ahead and behind, against the same walk over std::set. What it
// does at key k; true: erase k itself.
template <class Insert, class Erase>
bool act(long k, bool may_erase_here, Insert insert, Erase erase)
{
    switch (k % 7) {
    case 0:
        return may_erase_here;
    case 1:
        insert(k + 3);
        break;
    case 2:
        insert(k - 3);
        break;
    case 3:
        erase(k + 4);
        break;
    case 4:
        erase(k - 2);
        break;
    default:
        break;
    }
    return false;
}

long key_of(long k) { return k; }
long key_of(const rec &r) { return r.key; }

template <class Set, class Insert, class Erase>
std::vector<long> walk_forward(Set &s, Insert insert, Erase erase)
{
    std::vector<long> seen;
    for (auto it = s.begin(); it != s.end();) {
        seen.push_back(key_of(*it));
        if (act(key_of(*it), true, insert, erase))
            it = s.erase(it);
        else
            ++it;
    }
    return seen;
}

TEST(Iterators, WalkWhileChangingTheTree)
{
    constexpr long range = 1500;
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward, erasing where it stands" : "reverse");
        std::vector<rec> pool = pool_of(range);
        tree_t t;
        std::set<long> model;
        for (long k = 0; k < range; k += 2)
            t.insert(pool[static_cast<std::size_t>(k)]), model.insert(k);
        const auto in_range = [](long k) { return k >= 0 && k < range; };
        const auto tree_insert = [&](long k) {
            if (in_range(k))
                t.insert(pool[static_cast<std::size_t>(k)]);
        };
        const auto model_insert = [&](long k) {
            if (in_range(k))
                model.insert(k);
        };
        const auto tree_erase = [&](long k) { t.erase(k); };
        const auto model_erase = [&](long k) { model.erase(k); };
        std::vector<long> walked, expected;
        if (forward) {
            walked = walk_forward(t, tree_insert, tree_erase);
            expected = walk_forward(model, model_insert, model_erase);
        } else {
            // Our reverse iterator stands on its element, as a std::set
            // iterator stepped backwards does (std::reverse_iterator does not).
            for (auto it = t.rbegin(); it != t.rend(); ++it) {
                walked.push_back(it->key);
                act(it->key, false, tree_insert, tree_erase);
            }
            for (auto it = model.end(); it != model.begin();) {
                --it;
                expected.push_back(*it);
                act(*it, false, model_insert, model_erase);
            }
        }
        EXPECT_GT(walked.size(), 500u);
        EXPECT_EQ(walked, expected);
        EXPECT_EQ(keys_of(t), std::vector<long>(model.begin(), model.end()));
    }
}

// Iterators stay with the tree object that made them. Once their element
// has left it by a move or a swap they do not walk on: the next step gives
// end() (rend()). The tree that received the elements walks them with new
// iterators. Both trees hold the key 10 (different records).
TEST(Iterators, AfterAMoveOrSwapTheOldTreesIteratorsEnd)
{
    struct handover {
        const char *name;
        std::function<tree_t &(tree_t &a, tree_t &b, std::unique_ptr<tree_t> &made)> apply; // the receiver
    };
    const std::vector<handover> cases = {
        {"move construction",
         [](tree_t &a, tree_t &, std::unique_ptr<tree_t> &made) -> tree_t & {
             made = std::make_unique<tree_t>(std::move(a));
             return *made;
         }},
        {"move assignment",
         [](tree_t &a, tree_t &b, std::unique_ptr<tree_t> &) -> tree_t & {
             b = std::move(a);
             return b;
         }},
        {"swap",
         [](tree_t &a, tree_t &b, std::unique_ptr<tree_t> &) -> tree_t & {
             swap(a, b);
             return b;
         }},
        {"std::swap",
         [](tree_t &a, tree_t &b, std::unique_ptr<tree_t> &) -> tree_t & {
             std::swap(a, b);
             return b;
         }},
    };
    for (const handover &h : cases) {
        SCOPED_TRACE(h.name);
        std::vector<rec> mine = pool_of(30), theirs = pool_of(30);
        tree_t a, b;
        for (std::size_t i = 0; i < 20; ++i)
            a.insert(mine[i]);
        for (std::size_t i = 10; i < 30; ++i)
            b.insert(theirs[i]);
        tree_t::iterator in_a = a.find(10), unpositioned = a.iterator_to(mine[10]), in_b = b.find(10);
        tree_t::reverse_iterator backwards(std::next(a.find(10)));

        std::unique_ptr<tree_t> made;
        tree_t &receiver = h.apply(a, b, made);

        ASSERT_EQ(receiver.size(), 20u);
        EXPECT_EQ(&*receiver.find(10), &mine[10]);
        EXPECT_EQ(&*in_a, &mine[10]); // its element is still there
        EXPECT_EQ(++in_a, a.end());
        EXPECT_EQ(--unpositioned, a.end());
        EXPECT_EQ(++backwards, a.rend());
        if (&receiver == &b)
            EXPECT_EQ(++in_b, b.end()); // b's old elements left b, or were forgotten
        std::vector<long> expected(20);
        for (std::size_t i = 0; i < 20; ++i)
            expected[i] = static_cast<long>(i);
        EXPECT_EQ(keys_of(receiver), expected);
    }
}

// A bulk load belongs to the tree object that started it: contents moved
// out of it arrive rebuilt and active; contents moved into it stay suspended
// until its guard ends.
TEST(Tree, ABulkLoadStaysWithItsTreeObject)
{
    enum class handover { move_out, move_in, swap };
    for (handover how : {handover::move_out, handover::move_in, handover::swap}) {
        SCOPED_TRACE(how == handover::move_out  ? "moved out"
                     : how == handover::move_in ? "moved in"
                                                : "swapped");
        std::vector<rec> chain = pool_of(100), other = pool_of(200);
        tree_t loading, active;
        for (std::size_t i = 130; i < 160; ++i)
            active.insert(other[i]);
        auto guard = loading.bulk_load();
        for (rec &r : chain)
            loading.insert(r); // ascending: a chain
        ASSERT_EQ(height(gbt_get_root_node(loading.c_root())), 100);

        std::unique_ptr<tree_t> made;
        const tree_t *got_chain = nullptr; // the tree now holding the chain
        switch (how) {
        case handover::move_out:
            made = std::make_unique<tree_t>(std::move(loading));
            got_chain = made.get();
            break;
        case handover::move_in:
            loading = std::move(active);
            break;
        case handover::swap:
            loading.swap(active);
            got_chain = &active;
            break;
        }
        if (got_chain != nullptr) {
            EXPECT_EQ(got_chain->c_root()->suspended, 0u);
            EXPECT_EQ(height(gbt_get_root_node(got_chain->c_root())), perfect_height(100));
            EXPECT_EQ(got_chain->size(), 100u);
        }
        // The loading tree is still suspended, whatever it holds now: further
        // ascending insertions make a chain.
        EXPECT_NE(loading.c_root()->suspended, 0u);
        const int before = right_depth(gbt_get_root_node(loading.c_root()));
        for (std::size_t i = 160; i < 200; ++i)
            loading.insert(other[i]);
        EXPECT_EQ(right_depth(gbt_get_root_node(loading.c_root())), before + 40);
        guard.finish();
        EXPECT_EQ(loading.c_root()->suspended, 0u);
        EXPECT_EQ(height(gbt_get_root_node(loading.c_root())), perfect_height(loading.size()));
        if (got_chain != nullptr)
            EXPECT_EQ(height(gbt_get_root_node(got_chain->c_root())), perfect_height(100));
    }
}

// Deletion by position makes no comparator call (while no whole-tree
// rebuild runs), and erase(find(k)) costs find's descent alone.
TEST(Tree, DeletionByPositionMakesNoComparatorCall)
{
    std::vector<rec> pool = pool_of(2000);
    tree_t t;
    std::set<long> model;
    std::mt19937 rng(9);
    std::vector<long> keys;
    for (long k = 0; k < 2000; ++k)
        keys.push_back(k);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (long k : keys)
        t.insert(pool[static_cast<std::size_t>(k)]), model.insert(k);
    for (int round = 0; round < 300; ++round) {
        const long k = static_cast<long>(rng() % 2000);
        auto it = t.lower_bound(k);
        auto want = model.lower_bound(k);
        if (want == model.end())
            continue;
        switch (round % 4) {
        case 0: {
            tree_t::iterator next;
            EXPECT_EQ(calls([&] { next = t.erase(it); }), 0);
            want = model.erase(want);
            if (want != model.end()) {
                EXPECT_EQ(next->key, *want);
                // The returned iterator keeps the cursor's path: its steps compare nothing.
                EXPECT_EQ(calls([&] { ++next, --next; }), 0);
            }
            break;
        }
        case 1: {
            rec *x = nullptr;
            EXPECT_EQ(calls([&] { x = t.extract(tree_t::const_iterator(it)); }), 0);
            EXPECT_EQ(x, &pool[static_cast<std::size_t>(*want)]);
            model.erase(want);
            break;
        }
        case 2: {
            auto last = std::next(want, std::min<std::ptrdiff_t>(5, std::distance(want, model.end())));
            auto stop = last == model.end() ? t.end() : t.find(*last);
            EXPECT_EQ(calls([&] { t.erase(it, stop); }), 0);
            model.erase(want, last);
            break;
        }
        default: {
            const long found = calls([&] { it = t.find(*want); });
            EXPECT_EQ(calls([&] { t.erase(it); }), 0);
            EXPECT_GT(found, 0);
            model.erase(want);
            break;
        }
        }
        ASSERT_EQ(t.size(), model.size());
    }
    EXPECT_EQ(calls([&] { t.pop_front(), t.pop_back(); }), 0);
    model.erase(model.begin()), model.erase(std::prev(model.end()));
    EXPECT_EQ(keys_of(t), std::vector<long>(model.begin(), model.end()));
    EXPECT_EQ(t.c_root()->deletions, 2000 - model.size()) << "a whole-tree rebuild ran";
}

// A timer queue: the earliest timer fires (pop_front) and comes back later;
// some are cancelled by identity. Ordered by (deadline, id).
TEST(Tree, TimerQueuePopsTheEarliest)
{
    struct timer {
        long deadline = 0;
        int id = 0;
        long period = 0;
        gbt_node hook{};
        std::pair<long, int> when() const { return {deadline, id}; }
    };
    using queue = vorbel::tree<timer, &timer::hook, vorbel::key_of<&timer::when>>;
    std::vector<timer> timers(64);
    queue q;
    std::set<std::pair<long, int>> model;
    std::mt19937 rng(21);
    for (std::size_t i = 0; i < timers.size(); ++i) {
        timers[i].id = static_cast<int>(i);
        timers[i].period = 1 + static_cast<long>(rng() % 50);
        timers[i].deadline = timers[i].period;
        ASSERT_TRUE(q.insert(timers[i]).second);
        model.insert(timers[i].when());
    }
    long now = 0;
    for (int fired = 0; fired < 5000; ++fired) {
        timer *t = q.pop_front();
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->when(), *model.begin());
        model.erase(model.begin());
        ASSERT_GE(t->deadline, now);
        now = t->deadline;
        t->deadline += t->period;
        if (fired % 97 == 0) { // reschedule another, then the latest
            timer &other = timers[static_cast<std::size_t>(rng() % timers.size())];
            if (&other != t) {
                ASSERT_EQ(q.extract(q.iterator_to(other)), &other);
                model.erase(other.when());
                other.deadline = now + other.period;
                ASSERT_TRUE(q.insert(other).second);
                model.insert(other.when());
            }
            timer *latest = q.pop_back();
            ASSERT_EQ(latest->when(), *model.rbegin());
            model.erase(std::prev(model.end()));
            q.insert(*latest); // rescheduled at the same time
            model.insert(latest->when());
        }
        ASSERT_TRUE(q.insert(*t).second);
        model.insert(t->when());
        ASSERT_EQ(q.size(), model.size());
    }
    std::vector<std::pair<long, int>> left;
    while (timer *t = q.pop_front())
        left.push_back(t->when());
    using when = std::pair<long, int>;
    EXPECT_EQ(left, std::vector<when>(model.begin(), model.end()));
    EXPECT_EQ(q.pop_back(), nullptr);
}

// Every element reaches the disposer exactly once, in order, and the
// library reads no element after handing it over (AddressSanitizer checks
// that: the disposer frees it).
TEST(Tree, ClearAndDisposeHandsEveryElementOverOnce)
{
    for (std::size_t n : {0u, 1u, 2u, 100u, 3000u}) {
        for (bool chain : {false, true}) {
            SCOPED_TRACE("n " + std::to_string(n) + (chain ? ", a chain grown suspended" : ""));
            tree_t t;
            std::vector<long> expected;
            std::optional<vorbel::bulk_load_guard> guard(t.bulk_load()); // the chain's stays to the end
            for (std::size_t i = 0; i < n; ++i) {
                const long k = chain ? static_cast<long>(i) : static_cast<long>((i * 7919) % n);
                t.insert(*new rec{k, {}});
                expected.push_back(k);
            }
            if (!chain)
                guard.reset();
            ASSERT_EQ(height(gbt_get_root_node(t.c_root())), chain ? static_cast<int>(n) : perfect_height(n));
            std::sort(expected.begin(), expected.end());
            std::vector<long> disposed;
            EXPECT_EQ(calls([&] {
                          t.clear_and_dispose([&](rec *r) {
                              disposed.push_back(r->key);
                              delete r;
                          });
                      }),
                      0);
            EXPECT_EQ(disposed, expected);
            EXPECT_TRUE(t.empty());
            EXPECT_EQ(t.c_root()->suspended, 0u);
            rec again{5, {}};
            EXPECT_TRUE(t.insert(again).second);
            EXPECT_EQ(keys_of(t), std::vector<long>{5});
        }
    }
}

// The reverse iterator stands on its element: the size of a forward one,
// with std::reverse_iterator's meaning of base() and of construction from a
// forward iterator.
TEST(Iterators, ReverseIteratorsStandOnTheirElement)
{
    static_assert(sizeof(tree_t::reverse_iterator) == sizeof(tree_t::iterator));
    static_assert(sizeof(tree_t::iterator) <= sizeof(gbt_cursor) + 2 * sizeof(void *));
    static_assert(std::is_convertible_v<tree_t::reverse_iterator, tree_t::const_reverse_iterator>);
    static_assert(!std::is_convertible_v<tree_t::const_reverse_iterator, tree_t::reverse_iterator>);
    std::vector<rec> pool = pool_of(500);
    tree_t t;
    std::set<long> model;
    for (long k = 0; k < 500; k += 3)
        t.insert(pool[static_cast<std::size_t>(k)]), model.insert(k);
    const tree_t &ct = t;

    std::vector<long> backwards;
    for (auto it = ct.rbegin(); it != ct.rend(); ++it)
        backwards.push_back(it->key);
    EXPECT_EQ(backwards, std::vector<long>(model.rbegin(), model.rend()));
    EXPECT_EQ(calls([&] {
                  for (auto it = t.rbegin(); it != t.rend(); it++)
                      (void)*it;
              }),
              0);

    EXPECT_EQ(t.rbegin().base(), t.end());
    EXPECT_EQ(t.rend().base(), t.begin());
    EXPECT_EQ(tree_t::reverse_iterator(t.end()), t.rbegin());
    EXPECT_EQ(tree_t::reverse_iterator(t.begin()), t.rend());
    EXPECT_EQ((--t.rend())->key, *model.begin());
    EXPECT_EQ((--(--t.rend()))->key, *std::next(model.begin()));
    EXPECT_EQ((++t.rbegin())->key, *std::next(model.rbegin()));
    for (long k : model) {
        SCOPED_TRACE("key " + std::to_string(k));
        tree_t::reverse_iterator r(t.find(k)); // the element before k
        if (k == *model.begin()) {
            EXPECT_EQ(r, t.rend());
            continue;
        }
        EXPECT_EQ(r->key, *std::prev(model.find(k)));
        EXPECT_EQ(r.base()->key, k);
        tree_t::const_reverse_iterator cr = r;
        EXPECT_EQ(&*cr, &*r);
        EXPECT_EQ((cr++)->key, r->key);
        EXPECT_EQ((--cr)->key, r->key);
    }
    // An empty tree: rbegin() is rend().
    tree_t empty;
    EXPECT_EQ(empty.rbegin(), empty.rend());
}

// insert(end(), x) of keys in no order: end() is a wrong hint for all but
// a new largest key, which costs one call more than insert(x) and leaves
// the same tree; a new largest costs that one call alone. std::inserter
// fills a tree.
TEST(Tree, InsertWithAHintLeavesTheTreeOfInsert)
{
    std::vector<rec> pool = pool_of(300), copy = pool_of(300);
    std::mt19937 rng(4);
    std::shuffle(pool.begin(), pool.end(), rng);
    std::shuffle(copy.begin(), copy.end(), std::mt19937(4));
    tree_t hinted, plain;
    long largest = -1;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        ASSERT_EQ(pool[i].key, copy[i].key);
        tree_t::iterator at;
        const long with_hint = calls([&] { at = hinted.insert(hinted.end(), pool[i]); });
        const long without = calls([&] { plain.insert(copy[i]); });
        if (pool[i].key > largest)
            EXPECT_EQ(with_hint, i == 0 ? 0 : 1);
        else
            EXPECT_EQ(with_hint, without + 1);
        largest = std::max(largest, pool[i].key);
        EXPECT_EQ(&*at, &pool[i]);
        EXPECT_EQ(height(hinted.c_root()->root_node), height(plain.c_root()->root_node));
    }
    std::vector<rec> records = pool_of(200);
    tree_t filled;
    std::copy(records.begin(), records.end(), std::inserter(filled, filled.end()));
    ASSERT_EQ(filled.size(), records.size());
    for (const rec &r : records)
        EXPECT_EQ(&*filled.find(r.key), &r);
}

} // namespace
