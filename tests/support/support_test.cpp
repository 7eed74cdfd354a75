// The test support library checked against hand-made trees: the closed form
// of the rebuilt shape against the shapes written out for small weights, and
// the validator against trees with one planted fault each.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/shadow_set.h"
#include "support/shape.h"

namespace vorbel_test {
namespace {

TEST(DepthTable, EntriesAreRoundedPowersOfTheLogFactor)
{
    EXPECT_EQ(min_weight_for_depth[0], 0);
    for (int d = 1; d <= 40; ++d)
        EXPECT_EQ(min_weight_for_depth[d], std::llround(std::pow(2.0, (d - 1) / 1.35)) + 1) << "depth " << d;
}

TEST(DepthTable, LargestAdmittedDepth)
{
    EXPECT_EQ(max_depth_for_weight(1), 0);
    EXPECT_EQ(max_depth_for_weight(2), 1);
    EXPECT_EQ(max_depth_for_weight(5), 3);
    EXPECT_EQ(max_depth_for_weight(6), 4);
    EXPECT_EQ(max_depth_for_weight(8), 4);
    EXPECT_EQ(max_depth_for_weight(9), 5);
    EXPECT_EQ(max_depth_for_weight(497075202), 40);
    EXPECT_EQ(max_depth_for_weight(INT64_MAX), 40);
}

// The shapes written out for small weights, over x1 < x2 < ... as 1, 2, ...

TEST(ExpectedPerfectShape, MatchesTheListedSmallShapes)
{
    for (const auto &c : listed_shapes)
        EXPECT_EQ(to_text(expected_perfect_shape(c.weight - 1)), c.text) << "weight " << c.weight;
    EXPECT_EQ(to_text(expected_perfect_shape(0)), "-");
}

TEST(ExpectedPerfectShape, FullLevelsAreCompleteAndTheHeightMinimal)
{
    for (std::int64_t n = 1; n <= 3000; ++n) {
        const tree_shape s = expected_perfect_shape(n);
        const auto height = static_cast<std::size_t>(std::ceil(std::log2(static_cast<double>(n + 1))));
        // Levels by breadth-first walk; also checks that the in-order of the
        // shape is 0 .. n - 1.
        std::vector<std::int64_t> level{s.top}, inorder, stack;
        std::vector<std::size_t> per_level;
        while (!level.empty()) {
            per_level.push_back(level.size());
            std::vector<std::int64_t> below;
            for (std::int64_t p : level)
                for (std::int64_t c :
                     {s.left[static_cast<std::size_t>(p)], s.right[static_cast<std::size_t>(p)]})
                    if (c >= 0)
                        below.push_back(c);
            level = std::move(below);
        }
        ASSERT_EQ(per_level.size(), height) << "n = " << n;
        for (std::size_t d = 0; d + 1 < height; ++d)
            ASSERT_EQ(per_level[d], std::size_t{1} << d) << "n = " << n << ", level " << d + 1;
        for (std::int64_t p = s.top; p >= 0 || !stack.empty();) {
            for (; p >= 0; p = s.left[static_cast<std::size_t>(p)])
                stack.push_back(p);
            p = stack.back();
            stack.pop_back();
            inorder.push_back(p);
            p = s.right[static_cast<std::size_t>(p)];
        }
        ASSERT_EQ(inorder.size(), static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i)
            ASSERT_EQ(inorder[static_cast<std::size_t>(i)], i) << "n = " << n;
    }
}

TEST(ExpectedRebuildShape, SmallerWeightsLeaveAChainAndLargerOnesCountAsTrue)
{
    EXPECT_EQ(to_text(expected_rebuild_shape(8, 7)), "4(2(1,3),6(5,7(-,8)))");
    const std::string vine = "1(-,2(-,3(-,4(-,5(-,6(-,7(-,8)))))))";
    for (std::int64_t w : {2, 1, 0, -1, -1000})
        EXPECT_EQ(to_text(expected_rebuild_shape(8, w)), vine) << "weight " << w;
    EXPECT_EQ(to_text(expected_rebuild_shape(8, 3)), "2(1,3(-,4(-,5(-,6(-,7(-,8))))))");
    EXPECT_EQ(to_text(expected_rebuild_shape(8, 100)), to_text(expected_perfect_shape(8)));
}

TEST(ShapeTree, TextRoundTripsThroughTheLinkedTree)
{
    for (const char *text : {"2(1,4(3,-))", "-5(-7,3(-,8))", "1", "10(-,20(-,30))"}) {
        shape_tree t(text);
        EXPECT_EQ(describe(*t.root()), text);
        EXPECT_EQ(t.record().treeweight, node_count(text) + 1);
        EXPECT_TRUE(verify(*t.root()));
    }
    shape_tree anonymous("o(o,o(o,-))", {.stride = 10});
    EXPECT_EQ(describe(*anonymous.root()), "20(10,40(30,-))");
    EXPECT_EQ(anonymous.keys(), (std::vector<std::int64_t>{10, 20, 30, 40}));
    EXPECT_EQ(describe(*shape_tree("-").root()), "-");
}

TEST(ShapeTree, RegionLinksCarryBit62AndReadThroughTheirMemory)
{
    shape_tree t("2(1,3)", {.region = true});
    EXPECT_TRUE(in_region(t.root()));
    EXPECT_TRUE(in_region(t.record().root_node));
    EXPECT_EQ(t.node(2), t.record().root_node);
    EXPECT_EQ(describe(*t.root()), "2(1,3)");
    EXPECT_TRUE(verify(*t.root()));
}

TEST(ShapeTree, RejectsMalformedText)
{
    for (const char *text : {"1(2", "1(2,3", "1(o,-)", "x", "1 2", "1(,)"})
        EXPECT_THROW(shape_tree{text}, std::invalid_argument) << text;
}

TEST(ComparatorLog, RecordsKeyPairsAndAnswersExtremes)
{
    item a{{}, 1}, b{{}, 2};
    {
        comparator_log log;
        EXPECT_EQ(comparator_log::compare(&a.node, &b.node), -1);
        EXPECT_EQ(comparator_log::compare(&b.node, &a.node), 1);
        EXPECT_EQ(comparator_log::compare(&a.node, &a.node), 0);
        EXPECT_EQ(log.calls(), (std::vector<call>{{1, 2}, {2, 1}, {1, 1}}));
    }
    comparator_log log(comparator_log::extreme);
    EXPECT_EQ(comparator_log::compare(&a.node, &b.node), INT32_MIN);
    EXPECT_EQ(comparator_log::compare(&b.node, &a.node), INT32_MAX);
    EXPECT_EQ(comparator_log::compare(&b.node, &b.node), 0);
}

// ---- The validator finds planted faults ------------------------------------

std::int32_t reversed(const gbt_node *a, const gbt_node *b) { return compare_items(b, a); }

TEST(Verify, NamesThePlantedFault)
{
    struct fault_case {
        const char *name;
        const char *text;
        void (*plant)(shape_tree &);
        verify_options options;
        const char *message; // empty: the tree passes
    };
    const fault_case cases[] = {
        {"sound tree", "4(2(1,3),6(5,7))", [](shape_tree &) {}, {}, ""},
        {"out of order", "2(3,-)", [](shape_tree &) {}, {}, "key 2 follows key 3"},
        {"treeweight",
         "2(1,3)",
         [](shape_tree &t) { t.record().treeweight = 5; },
         {},
         "treeweight is 5 for 3"},
        {"shared child",
         "2(1,3)",
         [](shape_tree &t) { t.at(3).node.left = t.node(1); },
         {},
         "key 1 is reachable twice"},
        {"cycle", "1(-,2)", [](shape_tree &t) { t.at(2).node.right = t.node(1); }, {}, "reachable twice"},
        {"cycle, weight unchecked",
         "1(-,2)",
         [](shape_tree &t) { t.at(2).node.left = t.node(1); },
         {.check_treeweight = false, .node_limit = 1000},
         "reachable twice"},
        {"depth bound",
         "1(-,2(-,3(-,4(-,5))))",
         [](shape_tree &) {},
         {.check_depth_bound = true},
         "height 5 exceeds the depth bound 4"},
        {"depth bound holds", "2(1,4(3,5))", [](shape_tree &) {}, {.check_depth_bound = true}, ""},
        {"not perfect",
         "2(1,3(-,4))",
         [](shape_tree &) {},
         {.check_perfect_shape = true},
         "expected x3 as the left child of key 3"},
        {"perfect", "2(1,4(3,-))", [](shape_tree &) {}, {.check_perfect_shape = true}, ""},
        {"by comparator", "2(1,3)", [](shape_tree &) {}, {.cmp = reversed}, "not in ascending order"},
    };
    for (const auto &c : cases) {
        shape_tree t(c.text);
        c.plant(t);
        const check_result result = check_tree(*t.root(), c.options);
        if (*c.message == '\0') {
            EXPECT_TRUE(result.ok) << c.name << ": " << result.fault;
            EXPECT_EQ(result.fault, "") << c.name;
        } else {
            EXPECT_FALSE(result.ok) << c.name;
            EXPECT_NE(result.fault.find(c.message), std::string::npos) << c.name << ": " << result.fault;
        }
        // The gtest adapter passes the verdict and the fault on unchanged.
        const ::testing::AssertionResult assertion = verify(*t.root(), c.options);
        EXPECT_EQ(static_cast<bool>(assertion), result.ok) << c.name;
        EXPECT_EQ(std::string(assertion.message()), result.fault) << c.name;
    }
}

TEST(Verify, WalksAChainOfMillionsWithoutRecursion)
{
    constexpr std::size_t n = 2'000'000;
    auto items = std::make_unique<item[]>(n);
    gbt_root root{};
    for (std::size_t i = 0; i < n; ++i) {
        items[i].key = static_cast<std::int64_t>(i);
        items[i].node = {i == 0 ? nullptr : &items[i - 1].node, nullptr}; // descending left chain
    }
    root.root_node = &items[n - 1].node;
    root.treeweight = n + 1;
    EXPECT_TRUE(verify(root));
    EXPECT_EQ(tree_height(root.root_node), n);
    items[0].node.left = &items[n / 2].node;
    EXPECT_FALSE(verify(root));
}

TEST(ShadowSet, NoticesATamperedCounter)
{
    shadow_set tree({.key_count = 100});
    std::mt19937_64 rng(1);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(tree.random_step(rng));
    tree.root()->deletions += 1;
    const auto result = tree.lookup(5);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("deletions"), std::string::npos) << result.message();
}

} // namespace
} // namespace vorbel_test
