// Checked mode of vorbel/gbt.hpp, built with VORBEL_CHECKED 1 and again with
// 2: every misuse the front can see is reported, by the default handler and
// by a handler that finds every tree as it was before the call; correct use
// is never reported, whichever way a record leaves its tree.
//
// Bare gbt_node records are tried on purpose (what checked mode still sees
// of them): the warning that they get is accepted here.
#define VORBEL_BARE_HOOK_OK
#include <vorbel/gbt.hpp>
#include <vorbel/standin_host.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#if !defined(VORBEL_CHECKED) || (VORBEL_CHECKED != 1 && VORBEL_CHECKED != 2)
#error "checked_test.cpp is built with VORBEL_CHECKED 1 or 2"
#endif

namespace {

struct item {
    long key = 0;
    vorbel::hook hook;
};
using hook_set = vorbel::tree<item, &item::hook, vorbel::key_of<&item::key>>;
using hook_view = vorbel::tree_ref<item, &item::hook, vorbel::key_of<&item::key>>;

struct bare_item {
    long key = 0;
    gbt_node hook{};
};
using bare_set = vorbel::tree<bare_item, &bare_item::hook, vorbel::key_of<&bare_item::key>>;

static_assert(sizeof(vorbel::hook) == sizeof(gbt_node), "checked mode keeps the hook at 16 bytes");
static_assert(sizeof(item) == sizeof(bare_item));
// The checked tree object adds no member either.
static_assert(sizeof(hook_set) == sizeof(gbt_root) + sizeof(std::uint64_t));

item make(long key)
{
    item x;
    x.key = key;
    return x;
}

// ---- What the handler compares ----------------------------------------------

// A tree as the library sees it: the root record's fields and every link,
// in preorder. Bounded by the weight, so a damaged tree cannot loop.
struct shape {
    const gbt_node *top = nullptr;
    std::uint32_t treeweight = 0, deletions = 0, suspended = 0;
    std::vector<std::array<const gbt_node *, 3>> links;
    bool operator==(const shape &) const = default;
};

shape shape_of(const gbt_root *root)
{
    shape s{root->root_node, root->treeweight, root->deletions, root->suspended, {}};
    std::vector<const gbt_node *> pending;
    if (root->root_node != nullptr)
        pending.push_back(root->root_node);
    while (!pending.empty() && s.links.size() <= root->treeweight) {
        const gbt_node *n = pending.back();
        pending.pop_back();
        s.links.push_back({n, n->left, n->right});
        if (n->right != nullptr)
            pending.push_back(n->right);
        if (n->left != nullptr)
            pending.push_back(n->left);
    }
    return s;
}

struct watched_tree {
    const gbt_root *root;
    gbt_compare_fn compare;
    shape before;
};
std::vector<watched_tree> g_watched;

constexpr int handler_exit = 3;

// The handler of the second run of each misuse: reports whether every
// watched tree is still as it was, and valid, then ends the process.
void report_trees_unchanged(const char *operation, const char *check)
{
    bool unchanged = true;
    for (const watched_tree &w : g_watched)
        unchanged = unchanged && shape_of(w.root) == w.before && gbt_check(w.root, w.compare) == GBT_CHECK_OK;
    std::fprintf(stderr, "misuse %s: %s; trees %s\n", operation, check, unchanged ? "unchanged" : "CHANGED");
    std::_Exit(handler_exit);
}

// The report as an extended regular expression matching it literally.
std::string literally(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (std::strchr("()[]{}.*+?^$|\\", c) != nullptr)
            out += '\\';
        out += c;
    }
    return out;
}

// ---- The trees a misuse is tried on -------------------------------------------

// Records first, trees after: the trees go first and free their records.
struct world {
    std::vector<item> in_a, in_b, grown;
    std::optional<item> lone;
    std::vector<bare_item> bare_in_a, bare_in_b;
    // A record never constructed: zeroed memory, key 0 (in_a[0]'s) and both
    // links NULL, as a linked leaf's are.
    alignas(item) unsigned char never_constructed[sizeof(item)] = {};
    hook_set a, b, g;
    bare_set bare_a, bare_b;

    item &zeroed() { return *reinterpret_cast<item *>(never_constructed); }

    world() : in_a(16), in_b(16), bare_in_a(16), bare_in_b(16)
    {
        for (std::size_t i = 0; i < 16; ++i) {
            in_a[i].key = 2 * static_cast<long>(i); // 0, 2, ..., 30
            bare_in_a[i].key = in_a[i].key;
            in_b[i].key = i < 15 ? 2 * static_cast<long>(i) + 1 : 4; // 1, 3, ..., 29 and 4, also in a
            bare_in_b[i].key = in_b[i].key;
            a.insert(in_a[i]);
            b.insert(in_b[i]);
            bare_a.insert(bare_in_a[i]);
            bare_b.insert(bare_in_b[i]);
        }
        lone.emplace(make(41));
        a.insert(*lone);
        grown.reserve(4);
        for (long k = 100; k < 104; ++k) {
            grown.push_back(make(k));
            g.insert(grown.back());
        }
        if (grown.capacity() != grown.size())
            std::abort(); // one more element must move them all
    }
    world(const world &) = delete;
    world &operator=(const world &) = delete;

    void watch() const
    {
        g_watched.clear();
        for (const gbt_root *root : {a.c_root(), b.c_root(), g.c_root()})
            g_watched.push_back({root, hook_set::c_compare(), shape_of(root)});
        for (const gbt_root *root : {bare_a.c_root(), bare_b.c_root()})
            g_watched.push_back({root, bare_set::c_compare(), shape_of(root)});
    }
};

// A node of the tree with `children` children, not the top one (for 0 and
// 2), or the top node (children < 0).
template <class Tree>
typename Tree::value_type &node_with(Tree &t, int children)
{
    gbt_node *top = gbt_get_root_node(t.c_root());
    if (children < 0)
        return Tree::record_of(top);
    for (auto &x : t) {
        const gbt_node *n = Tree::node_of(x);
        if (n != top && (n->left != nullptr) + (n->right != nullptr) == children)
            return x;
    }
    std::abort();
}

struct misuse_case {
    const char *name;
    void (*act)(world &);
    const char *report; // "operation: check"
};

const misuse_case misuses[] = {
    // A record inserted while linked: the same tree, at every kind of node.
    {"InsertLeafAgain", [](world &w) { w.a.insert(node_with(w.a, 0)); },
     "insert: record not initialised or already linked"},
    {"InsertInnerNodeAgain", [](world &w) { w.a.insert(node_with(w.a, 2)); },
     "insert: record not initialised or already linked"},
    {"InsertTopNodeAgain", [](world &w) { w.a.insert(node_with(w.a, -1)); },
     "insert: record not initialised or already linked"},
    {"InsertWithHintAgain", [](world &w) { w.a.insert(w.a.cend(), node_with(w.a, 0)); },
     "insert: record not initialised or already linked"},
    // Into a second tree, alone or in a range (the first record refused).
    {"InsertIntoSecondTree", [](world &w) { w.b.insert(w.in_a[3]); },
     "insert: record not initialised or already linked"},
    {"InsertRangeOfLinked", [](world &w) { w.a.insert(w.in_b.begin(), w.in_b.end()); },
     "insert: record not initialised or already linked"},
    {"InsertDuringBulkLoad",
     [](world &w) {
         auto guard = w.b.bulk_load();
         w.watch(); // as suspended
         w.b.insert(w.lone.value());
     },
     "insert: record not initialised or already linked"},
    // A record whose hook was never constructed looks linked.
    {"InsertNeverConstructed", [](world &w) { w.a.insert(w.zeroed()); },
     "insert: record not initialised or already linked"},
    {"EraseNeverConstructed", [](world &w) { w.a.erase(w.zeroed()); },
     "erase: record not initialised or linked in another tree"},
    {"AssignSortedWithNeverConstructed",
     [](world &w) {
         gbt_node *nodes[] = {hook_set::node_of(w.zeroed()), hook_set::node_of(w.in_a[1])};
         (void)w.a.assign_sorted(nodes);
     },
     "assign_sorted: record not initialised or linked in another tree"},
    // Another tree's record erased: with an equal element here, and without.
    {"EraseRecordOfAnotherTreeWithEqualKey", [](world &w) { w.a.erase(w.in_b[15]); },
     "erase: record not initialised or linked in another tree"},
    {"EraseRecordOfAnotherTree", [](world &w) { w.a.erase(w.in_b[0]); },
     "erase: record not initialised or linked in another tree"},
    {"ExtractRecordOfAnotherTree", [](world &w) { w.a.extract(w.in_b[15]); },
     "extract: record not initialised or linked in another tree"},
    // Another tree object's iterators, also a view of the same root.
    {"EraseIteratorOfAnotherTree", [](world &w) { w.a.erase(w.b.find(4L)); },
     "erase: iterator of another tree"},
    {"EraseConstIteratorOfAnotherTree", [](world &w) { w.a.erase(w.b.cbegin()); },
     "erase: iterator of another tree"},
    {"EraseRangeOfAnotherTree", [](world &w) { w.a.erase(w.b.cbegin(), w.b.cend()); },
     "erase: iterator of another tree"},
    {"EraseRangeEndingInAnotherTree", [](world &w) { w.a.erase(w.a.cbegin(), w.b.cend()); },
     "erase: iterator of another tree"},
    {"ExtractIteratorOfAnotherTree", [](world &w) { w.a.extract(w.b.begin()); },
     "extract: iterator of another tree"},
    {"EraseIteratorOfAnotherViewOfTheRoot",
     [](world &w) {
         hook_view view(*w.a.c_root());
         w.a.erase(view.begin());
     },
     "erase: iterator of another tree"},
    {"EraseDefaultIterator", [](world &w) { w.a.erase(hook_set::iterator()); },
     "erase: iterator of another tree"},
    // A bulk build taking another tree's record (this tree's own are fine).
    {"AssignSortedWithRecordOfAnotherTree",
     [](world &w) {
         gbt_node *nodes[] = {hook_set::node_of(w.in_a[0]), hook_set::node_of(w.in_b[0]),
                              hook_set::node_of(w.in_a[1])};
         (void)w.a.assign_sorted(nodes);
     },
     "assign_sorted: record not initialised or linked in another tree"},
    // A linked record's hook destroyed, moved (std::vector growing) or copied.
    {"DestroyLinkedRecord", [](world &w) { w.lone.reset(); }, "~hook: destroyed while linked"},
    {"GrowVectorOfLinkedRecords", [](world &w) { w.grown.push_back(make(104)); },
     "hook(hook &&): moved while linked"},
    {"CopyLinkedRecord",
     [](world &w) {
         item copy = w.in_a[5];
         (void)copy;
     },
     "hook(const hook &): copied while linked"},
    // A sorted batch: a record of another tree, or out of order (found
    // before anything is linked).
    {"InsertSortedLinkedElsewhere",
     [](world &w) {
         gbt_node *nodes[] = {hook_set::node_of(w.in_a[1]), hook_set::node_of(w.in_a[2])};
         (void)w.b.insert(vorbel::ordered_unique_range, nodes);
     },
     "insert(ordered_unique_range): record not initialised or already linked"},
    {"InsertSortedOutOfOrder",
     [](world &w) {
         static item x = make(501), y = make(500);
         gbt_node *nodes[] = {hook_set::node_of(x), hook_set::node_of(y)};
         (void)w.a.insert(vorbel::ordered_unique_range, nodes);
     },
     "insert(ordered_unique_range): batch not in strictly ascending order"},
    // Bare gbt_node records: found by identity in this tree.
    {"BareInsertLeafAgain", [](world &w) { w.bare_a.insert(node_with(w.bare_a, 0)); },
     "insert: record already linked"},
    {"BareInsertInnerNodeAgain", [](world &w) { w.bare_a.insert(node_with(w.bare_a, 2)); },
     "insert: record already linked"},
    {"BareInsertTopNodeAgain", [](world &w) { w.bare_a.insert(node_with(w.bare_a, -1)); },
     "insert: record already linked"},
    {"BareEraseIteratorOfAnotherTree", [](world &w) { w.bare_a.erase(w.bare_b.begin()); },
     "erase: iterator of another tree"},
};

class Misuse : public testing::TestWithParam<misuse_case> {};

TEST_P(Misuse, DefaultHandlerPrintsOneLineAndAborts)
{
    const misuse_case &c = GetParam();
    world w;
    EXPECT_DEATH(c.act(w), "^vorbel: " + literally(c.report) + "\n$");
}

TEST_P(Misuse, ReportedBeforeAnyTreeChanges)
{
    const misuse_case &c = GetParam();
    world w;
    w.watch();
    EXPECT_EXIT(
        {
            vorbel::set_misuse_handler(&report_trees_unchanged);
            c.act(w);
        },
        testing::ExitedWithCode(handler_exit),
        literally("misuse " + std::string(c.report) + "; trees unchanged"));
}

INSTANTIATE_TEST_SUITE_P(CheckedMode, Misuse, testing::ValuesIn(misuses),
                         [](const testing::TestParamInfo<misuse_case> &info) { return info.param.name; });

TEST(CheckedMode, SetMisuseHandlerReturnsThePreviousOne)
{
    const vorbel::misuse_handler original = vorbel::set_misuse_handler(&report_trees_unchanged);
    EXPECT_NE(original, nullptr);
    EXPECT_EQ(vorbel::set_misuse_handler(nullptr), &report_trees_unchanged);
    // nullptr put the default back.
    EXPECT_EQ(vorbel::set_misuse_handler(original), original);
}

// ---- Correct use is never reported -------------------------------------------

// Each way out of a tree, for record 5 of ten; afterwards the record is
// copied, moved, inserted elsewhere and destroyed, all of which a record
// still marked linked would report. Trees hold keys 0..9.
struct way_out {
    const char *name;
    void (*take)(hook_set &t, std::vector<item> &records, hook_set &other);
    std::vector<long> left; // keys left in t
};

std::vector<long> keys_of(const hook_set &t)
{
    std::vector<long> out;
    for (const item &x : t)
        out.push_back(x.key);
    return out;
}

const std::vector<long> all_but_5 = {0, 1, 2, 3, 4, 6, 7, 8, 9};

const way_out ways_out[] = {
    {"EraseByKey", [](hook_set &t, std::vector<item> &, hook_set &) { EXPECT_EQ(t.erase(5L), 1u); },
     all_but_5},
    {"EraseByUnlinkedEqualRecord",
     [](hook_set &t, std::vector<item> &, hook_set &) {
         const item key = make(5);
         EXPECT_EQ(t.erase(key), 1u);
     },
     all_but_5},
    {"EraseTheRecordItself",
     [](hook_set &t, std::vector<item> &r, hook_set &) { EXPECT_EQ(t.erase(r[5]), 1u); }, all_but_5},
    {"ExtractByKey", [](hook_set &t, std::vector<item> &r, hook_set &) { EXPECT_EQ(t.extract(5L), &r[5]); },
     all_but_5},
    {"ExtractTheRecordItself",
     [](hook_set &t, std::vector<item> &r, hook_set &) { EXPECT_EQ(t.extract(r[5]), &r[5]); }, all_but_5},
    {"EraseIterator",
     [](hook_set &t, std::vector<item> &, hook_set &) { EXPECT_EQ(t.erase(t.find(5L))->key, 6); }, all_but_5},
    {"EraseIteratorTo",
     [](hook_set &t, std::vector<item> &r, hook_set &) { EXPECT_EQ(t.erase(t.iterator_to(r[5]))->key, 6); },
     all_but_5},
    {"ExtractIterator",
     [](hook_set &t, std::vector<item> &r, hook_set &) { EXPECT_EQ(t.extract(t.find(5L)), &r[5]); },
     all_but_5},
    {"EraseRange",
     [](hook_set &t, std::vector<item> &, hook_set &) { EXPECT_EQ(t.erase(t.find(5L), t.find(8L))->key, 8); },
     {0, 1, 2, 3, 4, 8, 9}},
    {"PopFrontAndBack",
     [](hook_set &t, std::vector<item> &, hook_set &) {
         while (t.size() > 5)
             t.pop_back();
         while (t.size() > 0)
             t.pop_front();
     },
     {}},
    {"Clear", [](hook_set &t, std::vector<item> &, hook_set &) { t.clear(); }, {}},
    {"ClearAndDispose",
     [](hook_set &t, std::vector<item> &, hook_set &) {
         long sum = 0;
         t.clear_and_dispose([&](item *x) { sum += x->key; });
         EXPECT_EQ(sum, 45);
     },
     {}},
    {"TreeMovedAwayThenDestroyed",
     [](hook_set &t, std::vector<item> &, hook_set &) {
         hook_set away(std::move(t));
         EXPECT_EQ(away.size(), 10u);
     },
     {}},
    {"AssignedOver",
     [](hook_set &t, std::vector<item> &, hook_set &other) {
         t = std::move(other);
         EXPECT_EQ(t.size(), 0u);
     },
     {}},
    {"AssignSortedWithoutIt",
     [](hook_set &t, std::vector<item> &r, hook_set &) {
         std::vector<gbt_node *> nodes;
         for (std::size_t i = 0; i < r.size(); ++i)
             if (i != 5)
                 nodes.push_back(hook_set::node_of(r[i]));
         EXPECT_EQ(t.assign_sorted(nodes), GBT_BUILD_OK);
     },
     all_but_5},
    {"AssignSortedRefused",
     [](hook_set &t, std::vector<item> &r, hook_set &) {
         gbt_node *nodes[] = {hook_set::node_of(r[2]), hook_set::node_of(r[1])};
         EXPECT_EQ(t.assign_sorted(nodes), GBT_BUILD_NOT_ASCENDING);
     },
     {}},
    {"SwappedAwayThenCleared",
     [](hook_set &t, std::vector<item> &, hook_set &other) {
         t.swap(other);
         other.clear();
     },
     {}},
};

class WayOut : public testing::TestWithParam<way_out> {};

TEST_P(WayOut, LeavesTheRecordFree)
{
    const way_out &w = GetParam();
    std::vector<item> records(10);
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].key = static_cast<long>(i);
    std::optional<hook_set> other(std::in_place);
    {
        hook_set t;
        for (item &x : records)
            ASSERT_TRUE(t.insert(x).second);
        w.take(t, records, *other);
        EXPECT_EQ(keys_of(t), w.left);
        EXPECT_EQ(gbt_check(t.c_root(), hook_set::c_compare()), GBT_CHECK_OK);

        // Record 5 is free: copy it, move it, link it elsewhere and back out.
        item copy = records[5];
        std::vector<item> moved;
        moved.push_back(std::move(copy));
        moved.reserve(moved.capacity() + 1); // moves the element again
        hook_set elsewhere;
        EXPECT_TRUE(elsewhere.insert(records[5]).second);
        EXPECT_EQ(elsewhere.extract(5L), &records[5]);
        // The records left in t leave with it, the others are free now.
    }
    other.reset();
}

INSTANTIATE_TEST_SUITE_P(CheckedMode, WayOut, testing::ValuesIn(ways_out),
                         [](const testing::TestParamInfo<way_out> &info) { return info.param.name; });

int height_of(const gbt_node *n)
{
    return n == nullptr ? 0 : 1 + std::max(height_of(n->left), height_of(n->right));
}

// clear and clear_and_dispose leave the tree as a new one, also after
// erasures: empty, no deletion counted, rebalancing active. Ascending
// insertions afterwards are rebalanced: within twice the perfect height (the
// depth table admits about 1.35 log2 n), where a tree left suspended grows a
// chain of them all.
TEST(CheckedMode, ClearingLeavesTheTreeAsNew)
{
    struct clearing {
        const char *name;
        void (*clear)(hook_set &t);
    };
    const clearing ways[] = {
        {"clear", [](hook_set &t) { t.clear(); }},
        {"clear_and_dispose", [](hook_set &t) { t.clear_and_dispose([](item *) {}); }},
    };
    constexpr std::size_t n = 2000, perfect_height = 11; // 2^11 > n
    for (const clearing &c : ways) {
        SCOPED_TRACE(c.name);
        std::vector<item> records(n);
        for (std::size_t i = 0; i < n; ++i)
            records[i].key = static_cast<long>(i);
        hook_set t;
        for (std::size_t i = 0; i < 100; ++i)
            ASSERT_TRUE(t.insert(records[i]).second);
        for (long k = 0; k < 10; ++k)
            ASSERT_EQ(t.erase(k), 1u);
        ASSERT_EQ(t.c_root()->deletions, 10u);
        c.clear(t);
        EXPECT_TRUE(t.empty());
        EXPECT_EQ(t.c_root()->treeweight, 1u);
        EXPECT_EQ(t.c_root()->deletions, 0u);
        EXPECT_EQ(t.c_root()->suspended, 0u) << "left with rebalancing suspended";

        for (item &x : records)
            ASSERT_TRUE(t.insert(x).second);
        EXPECT_LE(height_of(gbt_get_root_node(t.c_root())), static_cast<int>(2 * perfect_height));
        EXPECT_EQ(gbt_check(t.c_root(), hook_set::c_compare()), GBT_CHECK_OK);
    }
}

// A record equal to a present one is refused, not reported as linked: a
// vorbel::hook record by its hook's state, a bare one because the lookup
// finds another record.
TEST(CheckedMode, RefusedDuplicateStaysFree)
{
    item present = make(7);
    std::optional<item> duplicate(make(7));
    hook_set t;
    ASSERT_TRUE(t.insert(present).second);
    const auto [it, inserted] = t.insert(*duplicate);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(&*it, &present);
    duplicate.reset(); // unlinked again, although the refusal cleared its links
    EXPECT_EQ(t.size(), 1u);

    bare_item bare_present{7, {}}, bare_duplicate{7, {}};
    bare_set b;
    ASSERT_TRUE(b.insert(bare_present).second);
    const auto [bare_it, bare_inserted] = b.insert(bare_duplicate);
    EXPECT_FALSE(bare_inserted);
    EXPECT_EQ(&*bare_it, &bare_present);
    EXPECT_EQ(b.size(), 1u);
}

// Base-class hooks keep their state as members do: a record in two trees
// through two hook bases (the second at a non-zero offset) is checked in
// each on its own.
struct by_key_hook : vorbel::hook {};
struct by_rank_hook : vorbel::hook {};
struct ranked : by_key_hook, by_rank_hook {
    long key = 0, rank = 0;
};
using ranked_by_key = vorbel::tree<ranked, vorbel::base_hook_of<by_key_hook>, vorbel::key_of<&ranked::key>>;
using ranked_by_rank =
    vorbel::tree<ranked, vorbel::base_hook_of<by_rank_hook>, vorbel::key_of<&ranked::rank>>;

TEST(CheckedMode, BaseHooksKeepTheirStateInEachTree)
{
    std::vector<ranked> records(8);
    ranked_by_key keys;
    ranked_by_rank ranks;
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].key = static_cast<long>(i);
        records[i].rank = 100 - static_cast<long>(i);
        ASSERT_TRUE(keys.insert(records[i]).second);
    }
    // Linked by key, free by rank: the rank tree takes it, once.
    EXPECT_TRUE(ranks.insert(records[3]).second);
    EXPECT_DEATH(ranks.insert(records[3]), "^vorbel: insert: record not initialised or already linked\n$");
    EXPECT_DEATH(keys.insert(records[3]), "^vorbel: insert: record not initialised or already linked\n$");
    EXPECT_EQ(ranks.extract(records[3]), &records[3]);
    EXPECT_EQ(keys.extract(records[3]), &records[3]);
    ranked copy = records[3]; // free in both trees now: copied without a report
    EXPECT_EQ(copy.key, 3);
    EXPECT_DEATH(
        {
            ranked moved = std::move(records[4]); // linked by key
            (void)moved;
        },
        "^vorbel: hook\\(hook &&\\): moved while linked\n$");
}

TEST(CheckedMode, RecordsDestroyedWithTheirOwnTreeRefAlive)
{
    // A tree_ref forgets nothing when destroyed: its records stay linked in
    // the root record's tree, which frees them when cleared.
    std::vector<item> records(6);
    gbt_root root;
    gbt_root_init(&root);
    hook_view view(root);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].key = static_cast<long>(i);
        view.insert(records[i]);
    }
    {
        hook_view copy = view;
        EXPECT_EQ(copy.erase(copy.find(2L))->key, 3);
    }
    EXPECT_EQ(view.size(), 5u);
    view.clear();
}

TEST(CheckedMode, BareRecordsWithAnyLinksAreAccepted)
{
    // The front never reads or writes a bare gbt_node itself: links never
    // set, or left by a tree that forgot its records, do not matter.
    constexpr std::size_t n = 8;
    std::vector<bare_item> records(n);
    for (std::size_t i = 0; i < n; ++i) {
        records[i].key = static_cast<long>(i);
        std::memset(&records[i].hook, 0xa5, sizeof records[i].hook);
    }
    bare_set t;
    for (bare_item &x : records)
        EXPECT_TRUE(t.insert(x).second);
    t.clear(); // leaves every record's links as they were
    bare_set u;
    for (bare_item &x : records)
        EXPECT_TRUE(u.insert(x).second);
    EXPECT_EQ(u.size(), n);
    EXPECT_EQ(gbt_check(u.c_root(), bare_set::c_compare()), GBT_CHECK_OK);
}

// ---- Every operation, at random, against std::set --------------------------

TEST(CheckedMode, RandomOperationsAcrossTwoTrees)
{
    constexpr long keys = 64;
    std::vector<item> records(static_cast<std::size_t>(keys));
    for (long k = 0; k < keys; ++k)
        records[static_cast<std::size_t>(k)].key = k;
    std::array<hook_set, 2> trees;
    std::array<std::set<long>, 2> models;
    std::vector<int> where(static_cast<std::size_t>(keys), -1); // which tree holds each record
    std::mt19937_64 rng(20240611);

    const auto move_out = [&](int t, long k) {
        EXPECT_EQ(models[static_cast<std::size_t>(t)].erase(k), 1u);
        where[static_cast<std::size_t>(k)] = -1;
    };
    for (int step = 0; step < 4000; ++step) {
        const int t = static_cast<int>(rng() % 2);
        hook_set &tree = trees[static_cast<std::size_t>(t)];
        std::set<long> &model = models[static_cast<std::size_t>(t)];
        const long k = static_cast<long>(rng() % static_cast<unsigned long>(keys));
        item &x = records[static_cast<std::size_t>(k)];
        switch (rng() % 10) {
        case 0:
        case 1:
        case 2: // insert a free record
            if (where[static_cast<std::size_t>(k)] < 0) {
                EXPECT_TRUE(tree.insert(x).second);
                model.insert(k);
                where[static_cast<std::size_t>(k)] = t;
            }
            break;
        case 3: // erase the record itself, if here
            if (where[static_cast<std::size_t>(k)] == t) {
                EXPECT_EQ(tree.erase(x), 1u);
                move_out(t, k);
            }
            break;
        case 4: { // erase by key: whatever is here
            const bool here = model.count(k) != 0;
            EXPECT_EQ(tree.erase(k), here ? 1u : 0u);
            if (here)
                move_out(t, k);
            break;
        }
        case 5: { // erase by an unlinked key record
            const item key = make(k);
            const bool here = model.count(k) != 0;
            EXPECT_EQ(tree.extract(key), here ? &x : nullptr);
            if (here)
                move_out(t, k);
            break;
        }
        case 6: { // erase at the first element not below k
            auto it = tree.lower_bound(k);
            if (it != tree.end()) {
                const long found = it->key;
                tree.erase(it);
                move_out(t, found);
            }
            break;
        }
        case 7: // pop either end
            if (!model.empty()) {
                const long found = rng() % 2 == 0 ? tree.pop_front()->key : tree.pop_back()->key;
                move_out(t, found);
            }
            break;
        case 8: // swap the trees now and then, clear one rarely
            if (rng() % 8 == 0) {
                trees[0].swap(trees[1]);
                std::swap(models[0], models[1]);
                for (int &w : where)
                    if (w >= 0)
                        w = 1 - w;
            } else if (rng() % 8 == 0) {
                for (long m : model)
                    where[static_cast<std::size_t>(m)] = -1;
                model.clear();
                tree.clear();
            }
            break;
        case 9: // copy and destroy a free record's copy
            if (where[static_cast<std::size_t>(k)] < 0) {
                item copy = x;
                EXPECT_EQ(copy.key, k);
            }
            break;
        }
        for (std::size_t i = 0; i < 2; ++i)
            ASSERT_EQ(keys_of(trees[i]), std::vector<long>(models[i].begin(), models[i].end()))
                << "step " << step;
    }
}

// ---- Records in a host's region ------------------------------------------------

// Read through the backing address, as a region comparator must.
struct region_order {
    int operator()(const item &a, const item &b) const
    {
        const long x = static_cast<const item *>(vorbel_host_region_backing(&a))->key;
        const long y = static_cast<const item *>(vorbel_host_region_backing(&b))->key;
        return (x > y) - (x < y);
    }
};
using region_set = vorbel::tree_ref<item, &item::hook, region_order>;

TEST(CheckedMode, RegionRecordsAreCheckedThroughTheLibraryOnly)
{
    // The front never touches a region record's links itself (they would
    // fault): it checks them as bare nodes, by identity lookups.
    constexpr std::size_t n = 8;
    auto *root = static_cast<gbt_root *>(vorbel_host_region_alloc(sizeof(gbt_root)));
    auto *records = static_cast<item *>(vorbel_host_region_alloc(n * sizeof(item)));
    for (std::size_t i = 0; i < n; ++i) {
        item *backing = new (vorbel_host_region_backing(&records[i])) item; // never destroyed: region memory
        backing->key = static_cast<long>(i);
    }
    vorbel_host_begin(VORBEL_HOST_READ_DIRECT);
    gbt_root_init(root);
    region_set t(*root);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_TRUE(t.insert(records[i]).second);
    EXPECT_DEATH(t.insert(records[3]), "^vorbel: insert: record already linked\n$");
    EXPECT_EQ(t.erase(records[3]), 1u);
    EXPECT_EQ(t.extract(t.begin()), &records[0]);
    EXPECT_EQ(t.size(), n - 2);
    t.clear();
    EXPECT_TRUE(t.empty());
    vorbel_host_commit();
}

// ---- VORBEL_CHECKED 2: gbt_check before and after every change -------------

// A key changed in place while linked breaks the order: no call sees that
// coming, but with 2 the next change of the tree reports it, as a tree
// broken before the call; a call that forgets the contents does not.
struct after_damage {
    const char *name;
    void (*change)(hook_set &t, item &spare);
    const char *operation; // nullptr: not reported at either level
};

const after_damage changes[] = {
    {"Insert", [](hook_set &t, item &spare) { t.insert(spare); }, "insert"},
    {"EraseByKey", [](hook_set &t, item &) { t.erase(1000L); }, "erase"},
    {"EraseByPosition", [](hook_set &t, item &) { t.erase(t.begin()); }, "erase"},
    {"EraseRange", [](hook_set &t, item &) { t.erase(t.begin(), std::next(t.begin())); }, "erase"},
    {"ExtractByKey", [](hook_set &t, item &) { t.extract(0L); }, "extract"},
    {"EraseAndDispose", [](hook_set &t, item &) { t.erase_and_dispose(t.begin(), [](item *) {}); },
     "erase_and_dispose"},
    {"PopFront", [](hook_set &t, item &) { t.pop_front(); }, "pop_front"},
    {"PopBack", [](hook_set &t, item &) { t.pop_back(); }, "pop_back"},
    {"Rebalance", [](hook_set &t, item &) { t.rebalance(); }, "rebalance"},
    {"EndOfBulkLoad", [](hook_set &t, item &) { t.bulk_load().finish(); }, "bulk_load_guard::finish"},
    {"Swap",
     [](hook_set &t, item &) {
         hook_set other;
         t.swap(other);
     },
     "swap"},
    {"Move", [](hook_set &t, item &) { hook_set away(std::move(t)); }, "basic_tree(basic_tree &&)"},
    {"MoveAssign",
     [](hook_set &t, item &) {
         hook_set other;
         other = std::move(t);
     },
     "operator=(basic_tree &&)"},
    // These forget the broken contents: nothing to report.
    {"Clear", [](hook_set &t, item &) { t.clear(); }, nullptr},
    {"ClearAndDispose", [](hook_set &t, item &) { t.clear_and_dispose([](item *) {}); }, nullptr},
    {"AssignSorted",
     [](hook_set &t, item &spare) {
         gbt_node *nodes[] = {hook_set::node_of(spare)};
         EXPECT_EQ(t.assign_sorted(nodes), GBT_BUILD_OK);
     },
     nullptr},
};

class AfterDamage : public testing::TestWithParam<after_damage> {};

TEST_P(AfterDamage, ReportedAtLevelTwoAsBrokenBeforeTheCall)
{
    const after_damage &c = GetParam();
    std::vector<item> records(12);
    item spare = make(500);
    hook_set t;
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].key = 10 * static_cast<long>(i);
        t.insert(records[i]);
    }
    records[4].key = 1000; // now out of order, between 30 and 50
#if VORBEL_CHECKED >= 2
    if (c.operation != nullptr) {
        EXPECT_DEATH(c.change(t, spare),
                     "^vorbel: " +
                         literally(std::string(c.operation) +
                                   ": gbt_check fails before the call (the tree was already broken): "
                                   "GBT_CHECK_ORDER") +
                         "\n$");
        records[4].key = 40;
        return;
    }
#endif
    EXPECT_EXIT(
        {
            c.change(t, spare);
            std::fprintf(stderr, "no report\n");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^no report\n$");
    records[4].key = 40;
}

INSTANTIATE_TEST_SUITE_P(CheckedMode, AfterDamage, testing::ValuesIn(changes),
                         [](const testing::TestParamInfo<after_damage> &info) { return info.param.name; });

// A key comparator that changes a linked record's key when it meets the key
// `trigger`: the tree is valid before the call and broken by it, which level
// 2 blames on the call.
struct damaging_less {
    long trigger = 0;
    long *victim = nullptr;
    bool operator()(long a, long b) const
    {
        if (a == trigger || b == trigger)
            *victim = 1000;
        return a < b;
    }
};

TEST(CheckedMode, ATreeBrokenByTheCallIsReportedAfterIt)
{
    using damaged_set = vorbel::tree<item, &item::hook, vorbel::key_of<&item::key, damaging_less>>;
    std::vector<item> records(12);
    item spare = make(500);
    damaged_set t(damaging_less{500, &records[4].key});
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].key = 10 * static_cast<long>(i);
        t.insert(records[i]);
    }
#if VORBEL_CHECKED >= 2
    EXPECT_DEATH(t.insert(spare),
                 "^vorbel: " + literally("insert: gbt_check fails after the call: GBT_CHECK_ORDER") + "\n$");
#else
    EXPECT_EXIT(
        {
            t.insert(spare);
            std::fprintf(stderr, "no report, key %ld\n", records[4].key);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^no report, key 1000\n$");
#endif
}

} // namespace
