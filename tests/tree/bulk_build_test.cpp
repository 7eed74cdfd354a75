// gbt_build_sorted: the tree it links (the whole-tree rebuild's), its
// ordering check, its refusals and their order, and the counters it leaves,
// also in a root that has seen deletions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/shape.h"
#include "tree_helpers.h"
#include "vorbel/gbt.h"

namespace vorbel_test {
namespace {

std::vector<gbt_node *> nodes_of(item *items, std::size_t n)
{
    std::vector<gbt_node *> nodes;
    for (std::size_t i = 0; i < n; ++i)
        nodes.push_back(&items[i].node);
    return nodes;
}

TEST(BuildSorted, GivesTheRebuiltTreeForEveryCount)
{
    for (std::size_t n = 0; n <= 600; n += (n < 140 ? 1 : 37)) {
        SCOPED_TRACE("n " + std::to_string(n));
        auto built = make_items(n);
        auto rebuilt = make_items(n);

        gbt_root by_bulk;
        gbt_root_init(&by_bulk);
        gbt_suspend_rebalancing(&by_bulk);
        const auto nodes = nodes_of(built.get(), n);
        comparator_log log;
        ASSERT_EQ(gbt_build_sorted(&by_bulk, nodes.data(), static_cast<uint32_t>(n), comparator_log::compare),
                  GBT_BUILD_OK);
        std::vector<call> ordering_check;
        for (std::size_t i = 1; i < n; ++i)
            ordering_check.emplace_back(built[i - 1].key, built[i].key);
        EXPECT_EQ(log.calls(), ordering_check);
        EXPECT_EQ(by_bulk.treeweight, n + 1);
        EXPECT_EQ(by_bulk.deletions, 0u);
        EXPECT_EQ(by_bulk.suspended, 1u);

        // The same keys as a hand-linked descending chain, rebuilt whole.
        gbt_root by_rebuild;
        link_chain(by_rebuild, rebuilt.get(), n, false);
        gbt_perfect_balance_root(&by_rebuild, by_rebuild.treeweight);

        EXPECT_EQ(describe(by_bulk, 1000), describe(by_rebuild, 1000));
        EXPECT_TRUE(has_shape(by_bulk.root_node, expected_perfect_shape(static_cast<std::int64_t>(n))));
        EXPECT_TRUE(verify(by_bulk));
    }
}

TEST(BuildSorted, WithoutComparatorTrustsTheOrder)
{
    auto items = make_items(100);
    const auto nodes = nodes_of(items.get(), 100);
    gbt_root root;
    gbt_root_init(&root);
    ASSERT_EQ(gbt_build_sorted(&root, nodes.data(), 100, nullptr), GBT_BUILD_OK);
    EXPECT_EQ(tree_height(root.root_node), 7u);
    const item probe{{nullptr, nullptr}, 57};
    EXPECT_EQ(gbt_lookup(&root, &probe.node, compare_items), &items[56].node);
}

// A refused build writes nothing: every node and the root keep their bytes.
// The refusals come in this order: a root holding nodes, then a count above
// GBT_BUILD_MAX_COUNT, then the ordering check. So a count at the limit
// reaches the ordering check, which stops at the first pair out of order
// before any node past it is read: counts near the limit need no memory.
TEST(BuildSorted, RefusesBadInputWritingNothing)
{
    constexpr std::uint32_t limit = GBT_BUILD_MAX_COUNT;
    struct refusal {
        const char *name;
        std::vector<std::int64_t> keys;
        std::uint32_t count; // 0: keys.size()
        bool root_holds_a_node;
        gbt_build_result expected;
        std::vector<call> calls;
    };
    const std::vector<refusal> cases = {
        {"descending pair at the start", {1, 0, 2, 3, 4}, 0, false, GBT_BUILD_NOT_ASCENDING, {{1, 0}}},
        {"equal pair in the middle",
         {0, 1, 2, 2, 3},
         0,
         false,
         GBT_BUILD_NOT_ASCENDING,
         {{0, 1}, {1, 2}, {2, 2}}},
        {"descending pair at the end",
         {0, 1, 2, 4, 3},
         0,
         false,
         GBT_BUILD_NOT_ASCENDING,
         {{0, 1}, {1, 2}, {2, 4}, {4, 3}}},
        {"root not empty", {0, 1, 2}, 0, true, GBT_BUILD_NOT_EMPTY, {}},
        {"count at the limit is not too many: the ordering check runs",
         {5, 3},
         limit,
         false,
         GBT_BUILD_NOT_ASCENDING,
         {{5, 3}}},
        {"count at the limit, equal first pair", {4, 4}, limit, false, GBT_BUILD_NOT_ASCENDING, {{4, 4}}},
        {"one above the limit: refused before any call", {5, 3}, limit + 1u, false, GBT_BUILD_TOO_MANY, {}},
        {"largest count", {5, 3}, UINT32_MAX, false, GBT_BUILD_TOO_MANY, {}},
        {"a root holding nodes comes before too many", {5, 3}, limit + 1u, true, GBT_BUILD_NOT_EMPTY, {}},
        {"count at the limit into a root holding nodes", {5, 3}, limit, true, GBT_BUILD_NOT_EMPTY, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<item> items(c.keys.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            items[i].key = c.keys[i];
            items[i].node.left = reinterpret_cast<gbt_node *>(0x1111); // stale
            items[i].node.right = reinterpret_cast<gbt_node *>(0x2222);
        }
        item present{{nullptr, nullptr}, 100};
        gbt_root root;
        gbt_root_init(&root);
        if (c.root_holds_a_node)
            gbt_insert(&root, &present.node, compare_items);
        const auto nodes = nodes_of(items.data(), items.size());
        const std::vector<item> items_before = items;
        const gbt_root root_before = root;
        const std::uint32_t count = c.count != 0 ? c.count : static_cast<std::uint32_t>(nodes.size());

        comparator_log log;
        EXPECT_EQ(gbt_build_sorted(&root, nodes.data(), count, comparator_log::compare), c.expected);
        EXPECT_EQ(log.calls(), c.calls);
        EXPECT_EQ(std::memcmp(items.data(), items_before.data(), items.size() * sizeof(item)), 0);
        EXPECT_EQ(std::memcmp(&root, &root_before, sizeof root), 0);
    }

    gbt_root root;
    gbt_root_init(&root);
    EXPECT_EQ(gbt_build_sorted(&root, nullptr, GBT_BUILD_MAX_COUNT + 1u, compare_items), GBT_BUILD_TOO_MANY);
    EXPECT_EQ(root.root_node, nullptr);
    EXPECT_EQ(root.treeweight, 1u);
}

// A root emptied by deletions still counts them (and may be suspended). A
// build into it starts the counters afresh: treeweight count + 1, deletions
// 0, suspended as it was; so the next global rebuild comes after more than
// 10 * weight deletions from the build on, not counting the earlier ones.
struct emptied_case {
    const char *name;
    std::size_t first_count;
    bool suspended_while_emptying;
    bool suspended_at_build;
    std::size_t count;
    std::uint32_t deletions_left; // counted when the root is empty
};

const emptied_case emptied_cases[] = {
    // 100 deletions with rebalancing active: a global rebuild at the 92nd
    // (weight 9), 8 deletions counted since.
    {"emptied while active, built while active", 100, false, false, 50, 8},
    {"emptied while suspended, built while suspended", 100, true, true, 50, 100},
    {"emptied while suspended, built while active", 30, true, false, 7, 30},
    // The 28th deletion leaves weight 3, too light for a rebuild.
    {"emptied while active, built while suspended", 30, false, true, 4, 30},
    {"emptied while suspended, nothing built", 20, true, false, 0, 20},
};

void build_into_emptied_root(const emptied_case &c)
{
    auto first = make_items(c.first_count);
    auto second = make_items(c.count);
    gbt_root root;
    gbt_root_init(&root);
    const auto first_nodes = nodes_of(first.get(), c.first_count);
    ASSERT_EQ(
        gbt_build_sorted(&root, first_nodes.data(), static_cast<uint32_t>(c.first_count), compare_items),
        GBT_BUILD_OK);
    if (c.suspended_while_emptying)
        gbt_suspend_rebalancing(&root);
    for (std::size_t i = 0; i < c.first_count; ++i) {
        const item probe{{nullptr, nullptr}, first[(i * 7) % c.first_count].key};
        ASSERT_NE(gbt_delete(&root, &probe.node, compare_items), nullptr);
    }
    ASSERT_EQ(root.root_node, nullptr);
    ASSERT_EQ(root.treeweight, 1u);
    ASSERT_EQ(root.deletions, c.deletions_left);
    if (c.suspended_at_build)
        gbt_suspend_rebalancing(&root);
    else
        gbt_resume_rebalancing(&root);

    const auto nodes = nodes_of(second.get(), c.count);
    ASSERT_EQ(gbt_build_sorted(&root, nodes.data(), static_cast<uint32_t>(c.count), compare_items),
              GBT_BUILD_OK);
    EXPECT_EQ(root.treeweight, c.count + 1);
    EXPECT_EQ(root.deletions, 0u);
    EXPECT_EQ(root.suspended, c.suspended_at_build ? 1u : 0u);
    EXPECT_TRUE(verify(root, {.check_perfect_shape = true}));
    if (c.count < 4)
        return; // too light for a global rebuild

    // Deleting and reinserting keeps count nodes but for the one deleted, so
    // each deletion leaves weight count: the rebuild is due at deletion
    // 10 * count + 1, the first to exceed ten times the weight.
    gbt_resume_rebalancing(&root);
    const std::size_t due = 10 * c.count + 1;
    for (std::size_t k = 1; k <= due; ++k) {
        SCOPED_TRACE("deletion " + std::to_string(k));
        item &it = second[k % c.count];
        const item probe{{nullptr, nullptr}, it.key};
        ASSERT_EQ(gbt_delete(&root, &probe.node, compare_items), &it.node);
        if (k < due) {
            ASSERT_EQ(root.deletions, k);
        } else {
            EXPECT_EQ(root.deletions, 0u) << "the global rebuild is due";
            EXPECT_TRUE(verify(root, {.check_perfect_shape = true}));
        }
        ASSERT_EQ(gbt_insert(&root, &it.node, compare_items), &it.node);
    }
}

TEST(BuildSorted, IntoARootEmptiedByDeletions)
{
    for (const auto &c : emptied_cases) {
        SCOPED_TRACE(c.name);
        build_into_emptied_root(c);
    }
}

} // namespace
} // namespace vorbel_test
