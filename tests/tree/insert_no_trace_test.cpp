// A count past the pending stack in a process without a trace service: no
// record can be emitted, and the insertion goes on exactly as with one.
#include <gtest/gtest.h>

#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/shape.h"
#include "tree_helpers.h"
#include "vorbel/gbt.h"

namespace vorbel_test {
namespace {

TEST(InsertWithoutTraceService, CountPastThePendingStackStillRebuildsExactly)
{
    EXPECT_EQ(vorbel_trace_init(), -1) << "this process has no trace service";
    shape_tree t(scapegoat_at_top(spine_text(40, 35, blob_text(9))), {.stride = 10});
    item added{{}, 10 * static_cast<std::int64_t>(t.size() + 1)};
    EXPECT_EQ(gbt_insert(t.root(), &added.node, compare_items), &added.node);
    EXPECT_TRUE(verify(*t.root(), {.check_perfect_shape = true}));
}

} // namespace
} // namespace vorbel_test
