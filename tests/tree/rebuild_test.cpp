// gbt_perfect_balance_root: the rebuilt shape depends on the node count
// alone (and on a smaller weight, when one is given).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/shape.h"
#include "tree_helpers.h"
#include "vorbel/gbt.h"

namespace vorbel_test {
namespace {

enum class input { ascending_chain, descending_chain, random_tree };
const input inputs[] = {input::ascending_chain, input::descending_chain, input::random_tree};
const char *name(input i)
{
    switch (i) {
    case input::ascending_chain:
        return "ascending right chain";
    case input::descending_chain:
        return "descending left chain";
    case input::random_tree:
        return "random tree";
    }
    return "?";
}

// Links items[0 .. n) (keys 1 .. n) into root in the given input shape.
void build(gbt_root &root, item *items, std::size_t n, input shape, std::mt19937_64 &rng)
{
    if (shape != input::random_tree)
        return link_chain(root, items, n, shape == input::ascending_chain);
    std::vector<item *> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = &items[i];
    std::shuffle(order.begin(), order.end(), rng);
    gbt_root_init(&root);
    insert_suspended(root, order);
}

TEST(PerfectBalance, ListedSmallShapesFromEveryInputShape)
{
    std::mt19937_64 rng(7);
    for (const auto &c : listed_shapes) {
        for (input in : inputs) {
            SCOPED_TRACE("weight " + std::to_string(c.weight) + ", " + name(in));
            const auto n = static_cast<std::size_t>(c.weight - 1);
            auto items = make_items(n);
            gbt_root root;
            build(root, items.get(), n, in, rng);
            gbt_perfect_balance_root(&root, c.weight);
            EXPECT_EQ(describe(root), c.text);
            EXPECT_TRUE(verify(root));
        }
    }
}

TEST(PerfectBalance, EightNodesWithASmallerWeight)
{
    const struct {
        std::int64_t weight;
        const char *text;
    } cases[] = {
        {7, "4(2(1,3),6(5,7(-,8)))"},
        {3, "2(1,3(-,4(-,5(-,6(-,7(-,8))))))"},
        {2, "1(-,2(-,3(-,4(-,5(-,6(-,7(-,8)))))))"},
        {1, "1(-,2(-,3(-,4(-,5(-,6(-,7(-,8)))))))"},
        {0, "1(-,2(-,3(-,4(-,5(-,6(-,7(-,8)))))))"},
        {-1, "1(-,2(-,3(-,4(-,5(-,6(-,7(-,8)))))))"},
        {INT64_MIN, "1(-,2(-,3(-,4(-,5(-,6(-,7(-,8)))))))"},
    };
    std::mt19937_64 rng(8);
    for (const auto &c : cases) {
        for (input in : inputs) {
            SCOPED_TRACE("weight " + std::to_string(c.weight) + ", " + name(in));
            auto items = make_items(8);
            gbt_root root;
            build(root, items.get(), 8, in, rng);
            gbt_perfect_balance_root(&root, c.weight);
            EXPECT_EQ(describe(root), c.text);
            EXPECT_TRUE(verify(root));
        }
    }
}

TEST(PerfectBalance, EverySmallerWeightFoldsThatManyNodes)
{
    std::mt19937_64 rng(9);
    for (std::size_t n : {5u, 33u, 100u}) {
        for (std::int64_t w = -2; w <= static_cast<std::int64_t>(n) + 1; ++w) {
            SCOPED_TRACE("n " + std::to_string(n) + ", weight " + std::to_string(w));
            auto items = make_items(n);
            gbt_root root;
            build(root, items.get(), n, input::random_tree, rng);
            gbt_perfect_balance_root(&root, w);
            EXPECT_TRUE(has_shape(root.root_node, expected_rebuild_shape(static_cast<std::int64_t>(n), w)));
            EXPECT_TRUE(verify(root));
        }
    }
}

TEST(PerfectBalance, LargerWeightCountsAsTheTrueOne)
{
    std::mt19937_64 rng(10);
    for (std::size_t n : {1u, 2u, 8u, 100u, 1000u}) {
        for (std::int64_t w :
             {std::int64_t(n) + 2, 2 * std::int64_t(n) + 5, std::int64_t{1} << 40, INT64_MAX}) {
            for (input in : inputs) {
                SCOPED_TRACE("n " + std::to_string(n) + ", weight " + std::to_string(w) + ", " + name(in));
                auto items = make_items(n);
                gbt_root root;
                build(root, items.get(), n, in, rng);
                gbt_perfect_balance_root(&root, w);
                EXPECT_TRUE(verify(root, {.check_perfect_shape = true}));
            }
        }
    }
}

// For every count the shape is the closed form, whatever the input shape,
// and a second rebuild of the result gives it again.
TEST(PerfectBalance, EveryCountUpToThreeThousandGivesTheClosedForm)
{
    std::mt19937_64 rng(11);
    constexpr std::size_t largest = 3000;
    auto items = make_items(largest);
    for (std::size_t n = 1; n <= largest; ++n) {
        const tree_shape expected = expected_perfect_shape(static_cast<std::int64_t>(n));
        for (input in : inputs) {
            gbt_root root;
            build(root, items.get(), n, in, rng);
            gbt_perfect_balance_root(&root, static_cast<std::int64_t>(n) + 1);
            ASSERT_TRUE(has_shape(root.root_node, expected)) << "n " << n << ", " << name(in);
            gbt_perfect_balance_root(&root, static_cast<std::int64_t>(n) + 1);
            ASSERT_TRUE(has_shape(root.root_node, expected))
                << "n " << n << ", " << name(in) << ", rebuilt twice";
            ASSERT_TRUE(verify(root)) << "n " << n << ", " << name(in);
        }
    }
}

TEST(PerfectBalance, EmptyTreeIsLeftAlone)
{
    for (std::int64_t w : {1, 5, 0, -1}) {
        gbt_root root{nullptr, 1, 3, 1};
        gbt_perfect_balance_root(&root, w);
        EXPECT_EQ(root.root_node, nullptr) << "weight " << w;
        EXPECT_EQ(root.treeweight, 1u);
        EXPECT_EQ(root.deletions, 3u);
        EXPECT_EQ(root.suspended, 1u);
    }
}

TEST(PerfectBalance, CountersAndSuspensionAreUntouched)
{
    for (std::uint32_t suspended : {0u, 1u}) {
        auto items = make_items(20);
        gbt_root root;
        link_chain(root, items.get(), 20, true);
        root.deletions = 7;
        root.suspended = suspended;
        root.treeweight = 21;
        gbt_perfect_balance_root(&root, 21);
        EXPECT_TRUE(verify(root, {.check_perfect_shape = true})) << "suspended " << suspended;
        EXPECT_EQ(root.treeweight, 21u);
        EXPECT_EQ(root.deletions, 7u);
        EXPECT_EQ(root.suspended, suspended);
    }
}

} // namespace
} // namespace vorbel_test
