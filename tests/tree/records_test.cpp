// Root and node records: initialisation, counters, suspension.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/shape.h"
#include "tree_helpers.h"
#include "vorbel/gbt.h"

namespace vorbel_test {
namespace {

TEST(Records, RootRecordIsTwentyFourBytes)
{
    EXPECT_EQ(gbt_sizeof_root(), 24u);
    EXPECT_EQ(gbt_sizeof_root(), sizeof(gbt_root));
}

TEST(Records, FreshRootIsAnEmptyActiveTree)
{
    gbt_node stale{};
    gbt_root root;
    std::memset(&root, 0xa5, sizeof root);
    root.root_node = &stale;
    gbt_root_init(&root);
    EXPECT_EQ(gbt_size(&root), 0u);
    EXPECT_EQ(gbt_get_treeweight(&root), 1u);
    EXPECT_EQ(gbt_get_root_node(&root), nullptr);
    EXPECT_EQ(root.deletions, 0u);
    EXPECT_EQ(root.suspended, 0u);
}

TEST(Records, SizeIsTreeweightLessOneInUnsigned32Bits)
{
    gbt_root root{nullptr, 0, 0, 0};
    EXPECT_EQ(gbt_size(&root), 0xffffffffu);
    root.treeweight = 9;
    EXPECT_EQ(gbt_size(&root), 8u);
    EXPECT_EQ(gbt_get_treeweight(&root), 9u);
}

TEST(Records, NodeInitsClearStaleChildren)
{
    for (void (*init)(gbt_node *) : {gbt_node_init, gbt_lookup_node_init}) {
        item it{{}, 1};
        it.node = {&it.node, &it.node};
        init(&it.node);
        EXPECT_EQ(it.node.left, nullptr);
        EXPECT_EQ(it.node.right, nullptr);
        EXPECT_EQ(it.key, 1) << "the fill covers the node only";
    }
}

// Four ascending insertions rebuild the tree exactly when rebalancing is
// active at the fourth: the weight-5 shape instead of a chain.
TEST(Records, SuspensionSwitchesInsertionRebalancing)
{
    struct suspension_case {
        const char *name;
        void (*before)(gbt_root *);
        std::uint32_t suspended;
        const char *shape;
    };
    const suspension_case cases[] = {
        {"active", [](gbt_root *) {}, 0, "2(1,4(3,-))"},
        {"suspended", [](gbt_root *r) { gbt_suspend_rebalancing(r); }, 1, "1(-,2(-,3(-,4)))"},
        {"suspended twice",
         [](gbt_root *r) {
             gbt_suspend_rebalancing(r);
             gbt_suspend_rebalancing(r);
         },
         1, "1(-,2(-,3(-,4)))"},
        {"suspended then resumed",
         [](gbt_root *r) {
             gbt_suspend_rebalancing(r);
             gbt_resume_rebalancing(r);
         },
         0, "2(1,4(3,-))"},
        {"resumed, never suspended", [](gbt_root *r) { gbt_resume_rebalancing(r); }, 0, "2(1,4(3,-))"},
        {"resumed twice",
         [](gbt_root *r) {
             gbt_suspend_rebalancing(r);
             gbt_resume_rebalancing(r);
             gbt_resume_rebalancing(r);
         },
         0, "2(1,4(3,-))"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto items = make_items(4);
        gbt_root root;
        gbt_root_init(&root);
        c.before(&root);
        EXPECT_EQ(root.suspended, c.suspended);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(gbt_insert(&root, &items[i].node, compare_items), &items[i].node);
        EXPECT_EQ(describe(root), c.shape);
        EXPECT_EQ(gbt_get_treeweight(&root), 5u);
        EXPECT_EQ(root.suspended, c.suspended) << "neither insertion nor suspension change the flag";
        EXPECT_TRUE(verify(root));
    }
}

TEST(Records, ResumingRebuildsNothing)
{
    auto items = make_items(6);
    gbt_root root;
    gbt_root_init(&root);
    gbt_suspend_rebalancing(&root);
    for (int i = 0; i < 6; ++i)
        gbt_insert(&root, &items[i].node, compare_items);
    gbt_resume_rebalancing(&root);
    EXPECT_EQ(describe(root), "1(-,2(-,3(-,4(-,5(-,6)))))");
    gbt_perfect_balance_root(&root, gbt_get_treeweight(&root));
    EXPECT_TRUE(verify(root, {.check_perfect_shape = true}));
}

} // namespace
} // namespace vorbel_test
