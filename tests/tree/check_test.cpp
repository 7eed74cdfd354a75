// gbt_check: hand-broken trees for each fault, valid trees of many shapes
// with their comparator calls, the depth warning against the insertion's
// table and against real resumes and rebuilds, a randomized comparison with
// a reference checker that keeps everything in memory, ten-million-node
// chains on a 64 KiB stack, and trees in the stand-in host's region.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "stress/small_stack.h"
#include "support/item.h"
#include "support/shape.h"
#include "support/validator.h"
#include "tree_helpers.h"
#include "vorbel/gbt.h"
#include "vorbel/standin_host.h"

// Names in failure messages (found by argument-dependent lookup).
void PrintTo(gbt_check_result result, std::ostream *out)
{
    switch (result) {
    case GBT_CHECK_OK:
        *out << "GBT_CHECK_OK";
        return;
    case GBT_CHECK_ORDER:
        *out << "GBT_CHECK_ORDER";
        return;
    case GBT_CHECK_DUPLICATE:
        *out << "GBT_CHECK_DUPLICATE";
        return;
    case GBT_CHECK_WEIGHT:
        *out << "GBT_CHECK_WEIGHT";
        return;
    case GBT_CHECK_CYCLE:
        *out << "GBT_CHECK_CYCLE";
        return;
    case GBT_CHECK_DEPTH:
        *out << "GBT_CHECK_DEPTH";
        return;
    }
    *out << "gbt_check_result " << static_cast<int>(result);
}

namespace vorbel_test {
namespace {

// ---- Fixtures -------------------------------------------------------------------

// A tree linked from a shape over in-order positions: position i holds key
// 2 (i + 1), so odd keys are free for faults. Counters: treeweight n + 1,
// deletions 0, rebalancing active.
struct linked_tree {
    std::size_t n;
    std::unique_ptr<item[]> items;
    gbt_root root{};

    explicit linked_tree(const tree_shape &shape)
        : n(static_cast<std::size_t>(shape.size())), items(std::make_unique<item[]>(n))
    {
        auto at = [&](std::int64_t i) { return i < 0 ? nullptr : &items[static_cast<std::size_t>(i)].node; };
        for (std::size_t i = 0; i < n; ++i)
            items[i] = {{at(shape.left[i]), at(shape.right[i])}, 2 * static_cast<std::int64_t>(i + 1)};
        root = {at(shape.top), static_cast<std::uint32_t>(n + 1), 0, 0};
    }
    gbt_node *node(std::size_t i) { return &items[i].node; }
    std::vector<std::int64_t> keys() const
    {
        std::vector<std::int64_t> k;
        for (std::size_t i = 0; i < n; ++i)
            k.push_back(items[i].key);
        return k;
    }
};

// Everything gbt_check could write: every record's bytes.
struct snapshot {
    std::vector<item> items;
    gbt_root root;

    snapshot(const item *first, std::size_t n, const gbt_root &r) : items(first, first + n), root(r) {}
    bool operator==(const snapshot &o) const
    {
        return items.size() == o.items.size() &&
               (items.empty() ||
                std::memcmp(items.data(), o.items.data(), items.size() * sizeof(item)) == 0) &&
               std::memcmp(&root, &o.root, sizeof root) == 0;
    }
};

// A shape of n nodes with long paths: each range [lo, hi) takes its end
// (lo, or hi - 1) as its top with probability `chain`, otherwise a random
// position, so chain = 1 gives a random zigzag path.
tree_shape random_shape(std::int64_t n, double chain, std::mt19937_64 &rng)
{
    tree_shape s;
    s.left.assign(static_cast<std::size_t>(n), -1);
    s.right.assign(static_cast<std::size_t>(n), -1);
    struct range {
        std::int64_t lo, hi, parent;
        bool left;
    };
    std::vector<range> pending;
    if (n > 0)
        pending.push_back({0, n, -1, false});
    std::bernoulli_distribution at_end(chain), low(0.5);
    while (!pending.empty()) {
        const range r = pending.back();
        pending.pop_back();
        const std::int64_t top = at_end(rng)
                                     ? (low(rng) ? r.lo : r.hi - 1)
                                     : std::uniform_int_distribution<std::int64_t>(r.lo, r.hi - 1)(rng);
        if (r.parent < 0)
            s.top = top;
        else
            (r.left ? s.left : s.right)[static_cast<std::size_t>(r.parent)] = top;
        if (r.lo < top)
            pending.push_back({r.lo, top, top, true});
        if (top + 1 < r.hi)
            pending.push_back({top + 1, r.hi, top, false});
    }
    return s;
}

// A left chain (largest on top) or right chain of n nodes.
tree_shape chain_shape(std::int64_t n, bool left)
{
    tree_shape s;
    s.left.assign(static_cast<std::size_t>(n), -1);
    s.right.assign(static_cast<std::size_t>(n), -1);
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        if (left)
            s.left[static_cast<std::size_t>(i + 1)] = i;
        else
            s.right[static_cast<std::size_t>(i)] = i + 1;
    }
    s.top = n == 0 ? -1 : left ? n - 1 : 0;
    return s;
}

// ---- The reference checker --------------------------------------------------------

// The walk gbt_check documents, with the whole path kept and every visited
// node remembered: the same result for every tree in which the walk's path
// never grows past the 64 entries gbt_check keeps at full resolution.
gbt_check_result reference_check(const gbt_root &root, gbt_compare_fn cmp)
{
    const std::int64_t budget = std::int64_t{root.treeweight} - 1;
    const std::int64_t weight = std::int64_t{root.treeweight} + root.deletions;
    const std::size_t deepest =
        root.suspended != 0 ? SIZE_MAX : static_cast<std::size_t>(max_depth_for_weight(weight));
    std::vector<std::pair<const gbt_node *, std::size_t>> pending;
    std::unordered_set<const gbt_node *> visited;
    const gbt_node *arrival = root.root_node;
    std::size_t arrival_depth = 1;
    const gbt_node *previous = nullptr;
    bool overflowed = false, too_deep = false;
    for (;;) {
        std::pair<const gbt_node *, std::size_t> at;
        if (arrival != nullptr) {
            const gbt_node *n = arrival;
            std::size_t d = arrival_depth;
            std::unordered_set<const gbt_node *> descent{n};
            while (n->left != nullptr) {
                if (!overflowed) {
                    if (static_cast<std::int64_t>(visited.size() + pending.size()) + 1 > budget)
                        overflowed = true;
                    else
                        pending.emplace_back(n, d);
                }
                n = n->left;
                ++d;
                if (!descent.insert(n).second)
                    return GBT_CHECK_CYCLE;
            }
            at = {n, d};
            arrival = nullptr;
        } else if (!pending.empty()) {
            at = pending.back();
            pending.pop_back();
        } else {
            break;
        }
        if (previous != nullptr) {
            if (at.first == previous)
                return GBT_CHECK_CYCLE;
            gbt_check_result fault = GBT_CHECK_OK;
            const std::int32_t forward = cmp(previous, at.first);
            if (forward >= 0) {
                fault = forward == 0 ? GBT_CHECK_DUPLICATE : GBT_CHECK_ORDER;
            } else {
                const std::int32_t backward = cmp(at.first, previous);
                if (backward <= 0)
                    fault = backward == 0 ? GBT_CHECK_DUPLICATE : GBT_CHECK_ORDER;
            }
            if (fault != GBT_CHECK_OK)
                return visited.count(at.first) != 0 ? GBT_CHECK_CYCLE : fault;
        }
        if (static_cast<std::int64_t>(visited.size()) + 1 > budget || overflowed)
            return GBT_CHECK_WEIGHT;
        too_deep = too_deep || at.second > deepest;
        visited.insert(at.first);
        previous = at.first;
        arrival = at.first->right;
        arrival_depth = at.second + 1;
    }
    if (static_cast<std::int64_t>(visited.size()) != budget)
        return GBT_CHECK_WEIGHT;
    return too_deep ? GBT_CHECK_DEPTH : GBT_CHECK_OK;
}

// gbt_check, and that it wrote nothing.
::testing::AssertionResult checks_to(gbt_check_result expected, const item *items, std::size_t n,
                                     gbt_root &root, gbt_compare_fn cmp = compare_items)
{
    const snapshot before(items, n, root);
    const gbt_check_result got = gbt_check(&root, cmp);
    if (!(snapshot(items, n, root) == before))
        return ::testing::AssertionFailure() << "gbt_check changed a record";
    if (got != expected)
        return ::testing::AssertionFailure() << "gbt_check gave " << ::testing::PrintToString(got)
                                             << ", expected " << ::testing::PrintToString(expected);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult checks_to(gbt_check_result expected, shape_tree &t,
                                     gbt_compare_fn cmp = compare_items)
{
    return checks_to(expected, t.preorder().empty() ? nullptr : t.preorder().front(), t.size(), t.record(),
                     cmp);
}

// ---- Valid trees --------------------------------------------------------------------

// The pairs adjacent in order, each in both argument orders.
std::vector<call> pair_calls(const std::vector<std::int64_t> &keys)
{
    std::vector<call> calls;
    for (std::size_t i = 1; i < keys.size(); ++i) {
        calls.emplace_back(keys[i - 1], keys[i]);
        calls.emplace_back(keys[i], keys[i - 1]);
    }
    return calls;
}

// `calls` is the pairs of `keys` (ascending), each pair perhaps preceded by
// descent calls cmp(last visited, tree node).
::testing::AssertionResult pairs_with_descents(const std::vector<call> &calls,
                                               const std::vector<std::int64_t> &keys)
{
    std::size_t next = 1; // keys[next - 1] is the last visited node
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const bool more = next < keys.size();
        if (more && calls[i] == call{keys[next - 1], keys[next]} && i + 1 < calls.size() &&
            calls[i + 1] == call{keys[next], keys[next - 1]}) {
            ++i;
            ++next;
        } else if (calls[i].first != keys[next - 1]) {
            return ::testing::AssertionFailure() << "call " << i << " (" << calls[i].first << ", "
                                                 << calls[i].second << ") after visiting " << keys[next - 1];
        }
    }
    if (next != std::max<std::size_t>(keys.size(), 1))
        return ::testing::AssertionFailure() << "only " << next << " of " << keys.size() << " nodes compared";
    return ::testing::AssertionSuccess();
}

TEST(CheckValid, EveryShapeIsOkWithTwoCallsPerAdjacentPair)
{
    std::vector<std::string> texts = {"-", "1", "2(1,-)", "1(-,2)", "2(1,3)", "o(o(-,o),-)"};
    for (const auto &s : listed_shapes)
        texts.emplace_back(s.text);
    for (int n : {0, 1, 2, 3, 7, 31, 100, 255, 1000})
        texts.push_back(blob_text(n));
    for (int n : {2, 10, 63})
        texts.push_back(right_chain_text(static_cast<std::size_t>(n)));
    texts.push_back(spine_text(40));
    texts.push_back(spine_text(30, 10, blob_text(50)));
    texts.push_back(scapegoat_at_top(blob_text(20)));
    for (const auto &text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        shape_tree t(text);
        std::vector<std::int64_t> keys = t.keys();
        // Suspended: no depth is too deep.
        t.record().suspended = 1;
        comparator_log log;
        ASSERT_TRUE(checks_to(GBT_CHECK_OK, t, comparator_log::compare));
        EXPECT_EQ(log.calls(), pair_calls(keys));
        // The comparator's extreme results are only signs.
        comparator_log extreme(comparator_log::extreme);
        EXPECT_EQ(gbt_check(t.root(), comparator_log::compare), GBT_CHECK_OK);
    }
}

TEST(CheckValid, RandomShapesIncludingDeepOnesAreOk)
{
    struct shape_case {
        std::int64_t n;
        double chain;
        int trees;
    };
    const shape_case cases[] = {
        {1, 0, 1},        {50, 0, 40},   {50, 0.9, 40},     {50, 1, 40},   {3000, 0, 10},
        {3000, 0.95, 10}, {3000, 1, 10}, {20000, 0.999, 3}, {20000, 1, 3},
    };
    std::mt19937_64 rng(11);
    for (const auto &c : cases) {
        for (int i = 0; i < c.trees; ++i) {
            SCOPED_TRACE(std::to_string(c.n) + " nodes, chain " + std::to_string(c.chain) + ", tree " +
                         std::to_string(i));
            const tree_shape shape = random_shape(c.n, c.chain, rng);
            linked_tree t(shape);
            t.root.suspended = 1;
            const std::vector<std::int64_t> keys = t.keys();
            comparator_log log;
            ASSERT_TRUE(checks_to(GBT_CHECK_OK, t.items.get(), t.n, t.root, comparator_log::compare));
            const auto pairs = pair_calls(keys);
            // A path of up to 65 nodes fits the 64 entries above its end.
            if (tree_height(t.root.root_node) <= 65) {
                EXPECT_EQ(log.calls(), pairs);
            } else {
                // The pairs in order, and between them the descents that
                // find ancestors again, each call with the last visited node
                // first.
                EXPECT_TRUE(pairs_with_descents(log.calls(), keys));
                EXPECT_LE(log.calls().size(), pairs.size() + 4 * t.n);
            }
            // Active: the warning exactly when some node lies deeper than
            // the table admits.
            t.root.suspended = 0;
            const bool deep =
                tree_height(t.root.root_node) > static_cast<std::size_t>(max_depth_for_weight(t.n + 1));
            EXPECT_EQ(gbt_check(&t.root, compare_items), deep ? GBT_CHECK_DEPTH : GBT_CHECK_OK);
        }
    }
}

// A descending left chain of 300000 nodes, longer than 64^3: the walk finds
// entries again from four levels of the path store.
TEST(CheckValid, LongLeftChainFindsEntriesAgain)
{
    linked_tree t(chain_shape(300000, true));
    t.root.suspended = 1;
    comparator_log log;
    ASSERT_TRUE(checks_to(GBT_CHECK_OK, t.items.get(), t.n, t.root, comparator_log::compare));
    EXPECT_TRUE(pairs_with_descents(log.calls(), t.keys()));
    std::printf("[ left chain of %zu ] %zu comparator calls\n", t.n, log.calls().size());
    EXPECT_LE(log.calls().size(), 2 * (t.n - 1) + 4 * t.n);
}

// The shape given by child indices (-1: none) over nodes 0 .. n-1, as a shape
// over in-order positions.
tree_shape shape_from_links(std::int64_t top, const std::vector<std::int64_t> &left,
                            const std::vector<std::int64_t> &right)
{
    std::vector<std::int64_t> position(left.size(), -1), order, stack;
    for (std::int64_t i = top; i >= 0 || !stack.empty();) {
        for (; i >= 0; i = left[static_cast<std::size_t>(i)])
            stack.push_back(i);
        i = stack.back();
        stack.pop_back();
        position[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(order.size());
        order.push_back(i);
        i = right[static_cast<std::size_t>(i)];
    }
    tree_shape s;
    auto at = [&](std::int64_t i) {
        return i < 0 ? std::int64_t{-1} : position[static_cast<std::size_t>(i)];
    };
    s.top = at(top);
    for (std::int64_t i : order) {
        s.left.push_back(at(left[static_cast<std::size_t>(i)]));
        s.right.push_back(at(right[static_cast<std::size_t>(i)]));
    }
    return s;
}

// A left turn, then a long right run, then many units below it that each
// push the path 65 entries deeper and come back: every unit's top drops out
// of the newest 64 entries and must be found again. Found from an entry
// of the run just above it, not from above the run, the cost stays linear.
TEST(CheckValid, UnitsBelowALongRightRunStayLinear)
{
    constexpr std::int64_t run = 5000, units = 2000, unit_chain = 65;
    std::vector<std::int64_t> left, right;
    auto add = [&] {
        left.push_back(-1);
        right.push_back(-1);
        return static_cast<std::int64_t>(left.size() - 1);
    };
    const std::int64_t top = add();
    std::int64_t at = top;
    for (std::int64_t i = 0; i < run; ++i) {
        const std::int64_t r = add();
        (at == top ? left : right)[static_cast<std::size_t>(at)] = r;
        at = r;
    }
    for (std::int64_t u = 0; u < units; ++u) {
        const std::int64_t unit = add();
        right[static_cast<std::size_t>(at)] = unit;
        std::int64_t c = unit;
        for (std::int64_t i = 0; i < unit_chain; ++i) {
            const std::int64_t next = add();
            left[static_cast<std::size_t>(c)] = next;
            c = next;
        }
        at = unit;
    }
    linked_tree t(shape_from_links(top, left, right));
    t.root.suspended = 1;
    comparator_log log;
    ASSERT_TRUE(checks_to(GBT_CHECK_OK, t.items.get(), t.n, t.root, comparator_log::compare));
    EXPECT_TRUE(pairs_with_descents(log.calls(), t.keys()));
    EXPECT_LE(log.calls().size(), 2 * (t.n - 1) + 4 * t.n);
}

// ---- The depth warning -----------------------------------------------------------

// A chain of d nodes at treeweight + deletions one below and exactly at the
// least weight that admits depth d; above depth 40 no weight admits it.
TEST(CheckDepth, WarningFollowsTheInsertionsTable)
{
    for (int d = 4; d <= 41; ++d) {
        SCOPED_TRACE("depth " + std::to_string(d));
        linked_tree t(chain_shape(d, d % 2 == 0));
        const std::int64_t least = d <= 40 ? min_weight_for_depth[d] : INT64_MAX;
        const auto deletions_at = [&](std::int64_t weight) {
            return static_cast<std::uint32_t>(std::min<std::int64_t>(weight - (d + 1), UINT32_MAX));
        };
        t.root.deletions = deletions_at(least - 1);
        EXPECT_TRUE(checks_to(GBT_CHECK_DEPTH, t.items.get(), t.n, t.root));
        if (d <= 40) {
            t.root.deletions = deletions_at(least);
            EXPECT_TRUE(checks_to(GBT_CHECK_OK, t.items.get(), t.n, t.root));
        }
        t.root.suspended = 1;
        t.root.deletions = 0;
        EXPECT_TRUE(checks_to(GBT_CHECK_OK, t.items.get(), t.n, t.root));
    }
}

// treeweight + deletions above 2^32 must not wrap: 41 + (2^32 - 1) admits 40.
TEST(CheckDepth, WeightAndDeletionsAddWithoutWrapping)
{
    linked_tree t(chain_shape(40, false));
    t.root.deletions = UINT32_MAX;
    EXPECT_TRUE(checks_to(GBT_CHECK_OK, t.items.get(), t.n, t.root));
    linked_tree deeper(chain_shape(41, false));
    deeper.root.deletions = UINT32_MAX;
    EXPECT_TRUE(checks_to(GBT_CHECK_DEPTH, deeper.items.get(), deeper.n, deeper.root));
}

void delete_smallest(gbt_root &root, item *items, int count)
{
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(gbt_delete(&root, &items[i].node, compare_items), &items[i].node);
}

// Grown while suspended: resuming alone leaves the deep chain and the warning;
// a rebuild by the caller, or the one after many deletions, removes it.
TEST(CheckDepth, ResumeWithoutRebuildWarnsAndARebuildClearsIt)
{
    struct resume_case {
        const char *name;
        std::function<void(gbt_root &, item *)> after_resume;
        gbt_check_result expected;
    };
    constexpr int n = 200; // keys 1 .. 200, inserted ascending: a right chain
    const resume_case cases[] = {
        {"resumed only", [](gbt_root &, item *) {}, GBT_CHECK_DEPTH},
        {"rebuilt with the tree's weight",
         [](gbt_root &root, item *) { gbt_perfect_balance_root(&root, gbt_get_treeweight(&root)); },
         GBT_CHECK_OK},
        {"rebuilt with a weight too small for the chain",
         [](gbt_root &root, item *) { gbt_perfect_balance_root(&root, 20); }, GBT_CHECK_DEPTH},
        // Deleting from the top of the ascending chain: after k deletions
        // the global rebuild follows once k > 10 * (n + 1 - k), at k = 183.
        {"182 nodes deleted, no global rebuild yet",
         [](gbt_root &root, item *items) { delete_smallest(root, items, 182); }, GBT_CHECK_DEPTH},
        {"183 nodes deleted: the global rebuild",
         [](gbt_root &root, item *items) {
             delete_smallest(root, items, 183);
             EXPECT_EQ(root.deletions, 0u) << "the rebuild resets the deletions";
         },
         GBT_CHECK_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto items = make_items(n + 1);
        gbt_root root;
        gbt_root_init(&root);
        gbt_suspend_rebalancing(&root);
        for (int i = 0; i < n; ++i)
            gbt_insert(&root, &items[i].node, compare_items);
        EXPECT_EQ(gbt_check(&root, compare_items), GBT_CHECK_OK) << "suspended";
        gbt_resume_rebalancing(&root);
        c.after_resume(root, items.get());
        EXPECT_TRUE(checks_to(c.expected, items.get(), n + 1, root));
    }
}

// ---- Faults -------------------------------------------------------------------------

struct fault_case {
    const char *name;
    const char *text;
    std::function<void(shape_tree &)> damage;
    gbt_check_result expected;
};

// `of`'s left / right child becomes the node of key `to` (0: none).
std::function<void(shape_tree &)> set_left(std::int64_t of, std::int64_t to)
{
    return [=](shape_tree &t) { t.at(of).node.left = to == 0 ? nullptr : t.node(to); };
}
std::function<void(shape_tree &)> set_right(std::int64_t of, std::int64_t to)
{
    return [=](shape_tree &t) { t.at(of).node.right = to == 0 ? nullptr : t.node(to); };
}
std::function<void(shape_tree &)> set_key(std::int64_t of, std::int64_t to)
{
    return [=](shape_tree &t) { t.at(of).key = to; };
}
std::function<void(shape_tree &)> add_weight(std::int64_t delta)
{
    return [=](shape_tree &t) {
        t.record().treeweight = static_cast<std::uint32_t>(t.record().treeweight + delta);
    };
}
std::function<void(shape_tree &)> both(std::function<void(shape_tree &)> a,
                                       std::function<void(shape_tree &)> b)
{
    return [=](shape_tree &t) {
        a(t);
        b(t);
    };
}
std::function<void(shape_tree &)> nothing()
{
    return [](shape_tree &) {};
}

const char *const fifteen = "8(4(2(1,3),6(5,7)),12(10(9,11),14(13,15)))";

const fault_case fault_cases[] = {
    // Order.
    {"leaf keys swapped", "2(3,1)", nothing(), GBT_CHECK_ORDER},
    {"a key below its ancestor's in the right subtree", "4(2(1,5),6)", nothing(), GBT_CHECK_ORDER},
    {"a key changed in place past its successor", fifteen, set_key(6, 9), GBT_CHECK_ORDER},
    {"a key changed in place below its predecessor", fifteen, set_key(12, 10), GBT_CHECK_ORDER},
    {"the top's key changed past everything", fifteen, set_key(8, 100), GBT_CHECK_ORDER},
    // Duplicates.
    {"equal keys adjacent in order", "2(1,2)", nothing(), GBT_CHECK_DUPLICATE},
    {"a key changed to its successor's", fifteen, set_key(6, 7), GBT_CHECK_DUPLICATE},
    {"a key changed to its predecessor's", fifteen, set_key(9, 8), GBT_CHECK_DUPLICATE},
    // Weight.
    {"treeweight one high", fifteen, add_weight(1), GBT_CHECK_WEIGHT},
    {"treeweight one low", fifteen, add_weight(-1), GBT_CHECK_WEIGHT},
    {"treeweight 0", "2(1,3)", add_weight(-4), GBT_CHECK_WEIGHT},
    {"an empty tree with treeweight 2", "-", add_weight(1), GBT_CHECK_WEIGHT},
    {"one node with treeweight 1", "1", add_weight(-1), GBT_CHECK_WEIGHT},
    {"a left chain with treeweight 1", "3(2(1,-),-)", add_weight(-3), GBT_CHECK_WEIGHT},
    {"a subtree cut off", fifteen, set_left(12, 0), GBT_CHECK_WEIGHT},
    // Cycles and shared subtrees.
    {"a left child linking back to the top", "2(1,3)", set_left(1, 2), GBT_CHECK_CYCLE},
    {"a node its own left child", "2(1,3)", set_left(1, 1), GBT_CHECK_CYCLE},
    {"a node its own right child", "2(1,3)", set_right(3, 3), GBT_CHECK_CYCLE},
    {"the largest node's right child is the top", fifteen, set_right(15, 8), GBT_CHECK_CYCLE},
    {"a right child linking back to its parent", "2(1,3)", set_right(1, 2), GBT_CHECK_CYCLE},
    {"a long left cycle", "6(5(4(3(2(1,-),-),-),-),-)", set_left(1, 6), GBT_CHECK_CYCLE},
    {"a subtree linked twice", fifteen, set_left(12, 2), GBT_CHECK_CYCLE},
    {"one leaf as both children", "2(1,-)", set_right(2, 1), GBT_CHECK_CYCLE},
    {"a leaf linked twice, its sibling dropped", fifteen, set_left(10, 3), GBT_CHECK_CYCLE},
    // The first fault found wins; any fault beats the depth warning.
    {"out of order and treeweight low", "2(3,1)", add_weight(-1), GBT_CHECK_ORDER},
    {"too deep and treeweight high", "o(-,o(-,o(-,o(-,o(-,o)))))", add_weight(1), GBT_CHECK_WEIGHT},
    {"too deep and out of order", "1(-,2(-,3(-,4(-,6(-,5)))))", nothing(), GBT_CHECK_ORDER},
    {"too deep alone", "1(-,2(-,3(-,4(-,5(-,6)))))", nothing(), GBT_CHECK_DEPTH},
    {"a cycle with treeweight high", "2(1,3)", both(set_left(1, 2), add_weight(5)), GBT_CHECK_CYCLE},
};

class CheckFaults : public ::testing::TestWithParam<fault_case> {};

TEST_P(CheckFaults, FirstFaultIsReportedAndNothingWritten)
{
    const fault_case &c = GetParam();
    shape_tree t(c.text);
    c.damage(t);
    // Both in the tree as damaged and against the reference's reading of it.
    EXPECT_EQ(reference_check(t.record(), compare_items), c.expected);
    EXPECT_TRUE(checks_to(c.expected, t));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CheckFaults, ::testing::ValuesIn(fault_cases), [](const auto &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// Comparators that are not strict orders, as a caller might write them.
std::int32_t truncated_difference(const gbt_node *a, const gbt_node *b)
{
    return static_cast<std::int32_t>(key_of(a) - key_of(b)); // wraps for keys 2^31 apart
}
std::int32_t always_less(const gbt_node *, const gbt_node *) { return -1; }
std::int32_t halves(const gbt_node *a, const gbt_node *b)
{
    const std::int64_t x = key_of(a) / 2, y = key_of(b) / 2;
    return x < y ? -1 : x > y ? 1 : 0;
}

TEST(CheckFaults, ComparatorsThatAreNotStrictOrders)
{
    struct comparator_case {
        const char *name;
        gbt_compare_fn insert_with, check_with;
        std::vector<std::int64_t> keys;
        gbt_check_result expected;
    };
    const std::int64_t far = std::int64_t{1} << 31;
    const comparator_case cases[] = {
        {"a wrapping difference, keys 2^31 apart",
         truncated_difference,
         truncated_difference,
         {0, far},
         GBT_CHECK_ORDER},
        {"the same comparator with keys close together",
         truncated_difference,
         truncated_difference,
         {3, 1, 4, 15, 9, 2, 6},
         GBT_CHECK_OK},
        {"always less", always_less, always_less, {1, 2, 3}, GBT_CHECK_ORDER},
        {"coarser than the tree's order", compare_items, halves, {4, 5, 8, 1}, GBT_CHECK_DUPLICATE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<item> items(c.keys.size());
        gbt_root root;
        gbt_root_init(&root);
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            items[i] = {{nullptr, nullptr}, c.keys[i]};
            gbt_insert(&root, &items[i].node, c.insert_with);
        }
        EXPECT_EQ(gbt_check(&root, c.check_with), c.expected) << describe(root);
    }
}

// Trees far deeper than 64 left turns, damaged where the walk must find
// ancestors again: the same faults as on small trees.
TEST(CheckFaults, DeepChainFaults)
{
    constexpr std::int64_t n = 5000;
    struct deep_case {
        const char *name;
        bool left_chain;
        std::function<void(linked_tree &)> damage;
        gbt_check_result expected;
    };
    // Position i holds key 2 (i + 1); the left chain has position n - 1 on top.
    const deep_case cases[] = {
        {"valid left chain", true, [](linked_tree &) {}, GBT_CHECK_OK},
        {"valid right chain", false, [](linked_tree &) {}, GBT_CHECK_OK},
        {"neighbours' keys swapped mid-chain", true,
         [](linked_tree &t) { std::swap(t.items[2500].key, t.items[2501].key); }, GBT_CHECK_ORDER},
        {"a key far below its place, high in the chain", true, [](linked_tree &t) { t.items[4000].key = 1; },
         GBT_CHECK_ORDER},
        {"a key far above its place, low in the chain", true,
         [](linked_tree &t) { t.items[100].key = 3 * n; }, GBT_CHECK_ORDER},
        {"a key equal to its predecessor's", true,
         [](linked_tree &t) { t.items[3000].key = t.items[2999].key; }, GBT_CHECK_DUPLICATE},
        // The walk keeps every 64th entry of the path once the newest 64 are
        // gone, so it finds the 63 entries below each kept one again, with
        // cmp(last visited, node): the deepest of them (64 * 30 + 63 from
        // the top) is the successor of the node visited then.
        {"a key equal to its predecessor's, met while finding its node again", true,
         [](linked_tree &t) {
             const std::size_t refound = std::size_t(n) - 1 - (64 * 30 + 63);
             t.items[refound].key = t.items[refound - 1].key;
         },
         GBT_CHECK_DUPLICATE},
        {"the bottom's left child is the top", true,
         [](linked_tree &t) { t.items[0].node.left = t.root.root_node; }, GBT_CHECK_CYCLE},
        {"the bottom's right child is the middle", true,
         [](linked_tree &t) { t.items[0].node.right = t.node(2500); }, GBT_CHECK_CYCLE},
        {"the right chain's end links back to its start", false,
         [](linked_tree &t) { t.items[n - 1].node.right = t.node(0); }, GBT_CHECK_CYCLE},
        {"treeweight one high", true, [](linked_tree &t) { ++t.root.treeweight; }, GBT_CHECK_WEIGHT},
        {"treeweight one low", true, [](linked_tree &t) { --t.root.treeweight; }, GBT_CHECK_WEIGHT},
        {"the chain cut in the middle", true, [](linked_tree &t) { t.items[2500].node.left = nullptr; },
         GBT_CHECK_WEIGHT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        linked_tree t(chain_shape(n, c.left_chain));
        t.root.suspended = 1;
        c.damage(t);
        EXPECT_TRUE(checks_to(c.expected, t.items.get(), t.n, t.root));
    }
}

// ---- Randomized comparison with the reference ----------------------------------------

// One random fault: a key, a child link, or the counters.
void damage_at_random(linked_tree &t, std::mt19937_64 &rng)
{
    auto any = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng);
    };
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (t.n == 0 || kind >= 8) {
        t.root.treeweight = static_cast<std::uint32_t>(t.root.treeweight + (kind % 2 == 0 ? 1 : -1));
        return;
    }
    item &victim = t.items[any(t.n)];
    if (kind < 3) {
        victim.key = static_cast<std::int64_t>(any(2 * t.n + 3));
        return;
    }
    gbt_node *&link = kind < 6 ? victim.node.left : victim.node.right;
    link = kind == 6 ? nullptr : t.node(any(t.n));
}

TEST(CheckRandomized, SameResultAsTheReference)
{
    std::mt19937_64 rng(2024);
    std::size_t results[GBT_CHECK_DEPTH + 1] = {};
    for (int round = 0; round < 6000; ++round) {
        const std::int64_t n =
            std::uniform_int_distribution<std::int64_t>(0, round % 10 == 0 ? 3000 : 60)(rng);
        const double chain = std::uniform_real_distribution<double>(0, 1)(rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " nodes");
        linked_tree t(random_shape(n, chain, rng));
        t.root.suspended = std::bernoulli_distribution(0.3)(rng) ? 1 : 0;
        t.root.deletions =
            static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 3 * n : 0);
        const int faults = std::uniform_int_distribution<int>(0, 2)(rng);
        // A damaged link joins two paths of the tree at most: while they
        // fit in the 64 entries, the walk never finds an entry again.
        const bool shallow = (faults + 1) * tree_height(t.root.root_node) <= 64;
        for (int f = 0; f < faults; ++f)
            damage_at_random(t, rng);
        const gbt_check_result expected = reference_check(t.root, compare_items);
        const gbt_check_result got = gbt_check(&t.root, compare_items);
        // Exact while the walk keeps every ancestor; deeper, a fault may
        // surface first in a descent that finds an ancestor again.
        if (shallow || faults == 0)
            ASSERT_EQ(got, expected) << describe(t.root, 200);
        else
            ASSERT_EQ(got == GBT_CHECK_OK || got == GBT_CHECK_DEPTH,
                      expected == GBT_CHECK_OK || expected == GBT_CHECK_DEPTH)
                << "reference " << ::testing::PrintToString(expected) << ", gbt_check "
                << ::testing::PrintToString(got);
        ++results[got];
    }
    // Every result occurs, or the faults drawn do not test what they should.
    for (gbt_check_result r : {GBT_CHECK_OK, GBT_CHECK_ORDER, GBT_CHECK_DUPLICATE, GBT_CHECK_WEIGHT,
                               GBT_CHECK_CYCLE, GBT_CHECK_DEPTH})
        EXPECT_GT(results[r], 20u) << ::testing::PrintToString(r);
}

// ---- Deep trees on a small stack -------------------------------------------------------

TEST(CheckDeep, TenMillionNodeChainsOnA64KiBStack)
{
    constexpr std::int64_t n = 10'000'000;
    constexpr std::size_t stack_bytes = 64 * 1024;
    for (bool left : {true, false}) {
        SCOPED_TRACE(left ? "descending left chain" : "ascending right chain");
        linked_tree t(chain_shape(n, left));
        gbt_check_result active = GBT_CHECK_OK, suspended = GBT_CHECK_OK, cycle = GBT_CHECK_OK;
        const std::size_t used = run_on_small_stack(stack_bytes, [&] {
            active = gbt_check(&t.root, compare_items);
            t.root.suspended = 1;
            suspended = gbt_check(&t.root, compare_items);
            // The bottom links back to the top.
            gbt_node *&bottom = left ? t.items[0].node.left : t.items[n - 1].node.right;
            bottom = t.root.root_node;
            cycle = gbt_check(&t.root, compare_items);
            bottom = nullptr;
        });
        EXPECT_EQ(active, GBT_CHECK_DEPTH);
        EXPECT_EQ(suspended, GBT_CHECK_OK);
        EXPECT_EQ(cycle, GBT_CHECK_CYCLE);
        std::printf("[ %s ] stack touched: %zu of %zu bytes\n", left ? "left chain" : "right chain", used,
                    stack_bytes);
    }
}

// ---- In the stand-in host's region -------------------------------------------------------

struct mode_case {
    const char *name;
    vorbel_host_read_mode mode;
    bool mediated;
};

class CheckInTheRegion : public ::testing::TestWithParam<mode_case> {};

// A perfect tree of 31 region records: mediated, gbt_check reads the top,
// the three counters and both children of every node through the accessors
// (2 * 31 + 1 pointer reads, 3 32-bit reads) and writes nothing; direct, it
// calls no accessor. A damaged key is still found.
TEST_P(CheckInTheRegion, ReadsGoThroughTheAccessors)
{
    constexpr std::size_t n = 31;
    auto *root = static_cast<gbt_root *>(vorbel_host_region_alloc(sizeof(gbt_root)));
    auto *items = static_cast<item *>(vorbel_host_region_alloc(n * sizeof(item)));
    ASSERT_NE(root, nullptr);
    ASSERT_NE(items, nullptr);
    item *plain = plain_address(items);
    const tree_shape shape = expected_perfect_shape(n);
    auto at = [&](std::int64_t i) { return i < 0 ? nullptr : &items[i].node; };
    for (std::size_t i = 0; i < n; ++i)
        plain[i] = {{at(shape.left[i]), at(shape.right[i])}, static_cast<std::int64_t>(2 * i)};
    *plain_address(root) = {at(shape.top), static_cast<std::uint32_t>(n + 1), 0, 0};

    auto counts_of = [](const std::function<void()> &operation) {
        vorbel_host_reset_access_counts();
        operation();
        vorbel_host_access_counts c{};
        vorbel_host_get_access_counts(&c);
        return std::vector<std::uint64_t>{c.readptr, c.read32, c.writeptr, c.write32, c.memset};
    };
    const std::uint64_t m = GetParam().mediated ? 1 : 0;
    vorbel_host_begin(GetParam().mode);
    gbt_check_result result = GBT_CHECK_DEPTH;
    EXPECT_EQ(counts_of([&] { result = gbt_check(root, compare_items); }),
              (std::vector<std::uint64_t>{m * (2 * n + 1), m * 3, 0, 0, 0}));
    EXPECT_EQ(result, GBT_CHECK_OK);
    plain[20].key = 3;
    EXPECT_EQ(gbt_check(root, compare_items), GBT_CHECK_ORDER);
    vorbel_host_commit();
}

INSTANTIATE_TEST_SUITE_P(Modes, CheckInTheRegion,
                         ::testing::Values(mode_case{"direct", VORBEL_HOST_READ_DIRECT, false},
                                           mode_case{"mediated", VORBEL_HOST_READ_MEDIATED, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vorbel_test
