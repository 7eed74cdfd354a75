// gbt_check's field accesses, observed through the counting host with every
// record in the region and every read mediated: one context per call, the
// root record's four fields once, each node's children once per walk, and
// no write.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/counting_host.h"
#include "support/item.h"
#include "support/shape.h"
#include "tree_helpers.h"
#include "vorbel/gbt.h"

namespace vorbel_test {
namespace {

const void *const handle = reinterpret_cast<const void *>(std::uintptr_t{0x7a11});

struct reads_of {
    shape_tree &t;
    gbt_node *n(std::int64_t key) { return key == 0 ? nullptr : t.node(key); }
    access left(std::int64_t of, std::int64_t value)
    {
        return access::readptr(&n(of)->left, n(value), handle);
    }
    access right(std::int64_t of, std::int64_t value)
    {
        return access::readptr(&n(of)->right, n(value), handle);
    }
    access top(std::int64_t value) { return access::readptr(&t.root()->root_node, n(value), handle); }
    access weight(std::uint32_t v) { return access::read32(&t.root()->treeweight, v, handle); }
    access deletions(std::uint32_t v) { return access::read32(&t.root()->deletions, v, handle); }
    access suspended(std::uint32_t v) { return access::read32(&t.root()->suspended, v, handle); }
};

TEST(CheckAccess, ReadsInWalkOrderThroughTheAccessors)
{
    shape_tree t("4(2(1,3),5)", {.region = true});
    reads_of r{t};
    const std::vector<access> expected = {
        r.top(4),      r.weight(6),  r.deletions(0), r.suspended(0),
        r.left(4, 2),  r.left(2, 1), r.left(1, 0), // down to 1
        r.right(1, 0),                             // back to 2
        r.right(2, 3), r.left(3, 0),               // 3
        r.right(3, 0),                             // back to 4
        r.right(4, 5), r.left(5, 0),               // 5
        r.right(5, 0),
    };
    counting_host::scope host(handle, write_bound);
    EXPECT_EQ(gbt_check(t.root(), compare_items), GBT_CHECK_OK);
    EXPECT_EQ(counting_host::log(), expected);
    EXPECT_EQ(counting_host::context_calls(), 1u);
}

// A chain deeper than the 64 entries kept at full resolution, and a damaged
// tree that makes the walk run again: still one context, reads only.
TEST(CheckAccess, FindingEntriesAgainAndWalkingAgainOnlyRead)
{
    struct access_case {
        const char *name;
        std::string text;
        void (*damage)(shape_tree &);
        gbt_check_result expected;
    };
    std::string left_chain = "1";
    for (int k = 2; k <= 300; ++k)
        left_chain = std::to_string(k) + "(" + left_chain + ",-)";
    const access_case cases[] = {
        {"a left chain of 300", left_chain, [](shape_tree &t) { t.record().suspended = 1; }, GBT_CHECK_OK},
        {"a subtree linked twice", "4(2(1,3),6(5,7))", [](shape_tree &t) { t.at(6).node.left = t.node(2); },
         GBT_CHECK_CYCLE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        shape_tree t(c.text, {.region = true});
        c.damage(t);
        counting_host::scope host(handle, write_bound);
        EXPECT_EQ(gbt_check(t.root(), compare_items), c.expected);
        EXPECT_EQ(counting_host::context_calls(), 1u);
        EXPECT_EQ(counting_host::writes(), std::vector<access>{});
        EXPECT_GE(counting_host::log().size(), 2 * t.size() + 4);
    }
}

} // namespace
} // namespace vorbel_test
