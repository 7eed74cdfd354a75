// A cursor of the 1.0 layout, which ends at path[], used with this library:
// the plain positioning calls, the steps (also past the path) and
// gbt_cursor_delete (also without a path and across a global rebuild) must
// never touch the 16 bytes that 1.1 appends. The cursor sits at the very end
// of a readable page, before one that is not: any access to the appended
// fields faults.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

#include "support/item.h"
#include "vorbel/gbt.h"

namespace vorbel_test {
namespace {

constexpr std::size_t layout_1_0_size = offsetof(gbt_cursor, cmp_ctx);
static_assert(layout_1_0_size == 360, "the 1.0 cursor ends at path[]");

class guarded_cursor {
public:
    guarded_cursor()
    {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void *p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("mmap");
        base_ = static_cast<unsigned char *>(p);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0)
            throw std::runtime_error("mprotect");
    }
    ~guarded_cursor() { munmap(base_, 2 * page_); }
    gbt_cursor *get() const { return reinterpret_cast<gbt_cursor *>(base_ + page_ - layout_1_0_size); }

private:
    std::size_t page_;
    unsigned char *base_;
};

struct chain {
    static constexpr std::int64_t n = 100;
    item items[n];
    gbt_root root;
    // Keys 0 .. n-1 as a right spine grown while suspended, then resumed.
    chain()
    {
        gbt_root_init(&root);
        gbt_suspend_rebalancing(&root);
        for (std::int64_t k = 0; k < n; ++k) {
            items[k] = {{nullptr, nullptr}, k};
            gbt_insert(&root, &items[k].node, compare_items);
        }
        gbt_resume_rebalancing(&root);
    }
};

TEST(CursorLayout, PlainCallsNeverTouchTheFieldsAppendedIn1_1)
{
    guarded_cursor guard;
    gbt_cursor *c = guard.get();
    auto t = std::make_unique<chain>();
    item probe{{nullptr, nullptr}, 0};

    // Walks both ways, past the path at the chain's deep end.
    std::int64_t k = 0;
    for (gbt_node *n = gbt_cursor_first(c, &t->root, compare_items); n != nullptr; n = gbt_cursor_next(c))
        ASSERT_EQ(key_of(n), k++);
    EXPECT_EQ(k, chain::n);
    for (gbt_node *n = gbt_cursor_last(c, &t->root, compare_items); n != nullptr; n = gbt_cursor_prev(c))
        ASSERT_EQ(key_of(n), --k);
    EXPECT_EQ(gbt_cursor_next(c), &t->items[0].node); // from before the first

    // Deletions on the path, without a path, and one setting off a global rebuild.
    probe.key = 10;
    ASSERT_EQ(gbt_cursor_seek(c, &t->root, &probe.node, compare_items), &t->items[10].node);
    EXPECT_EQ(gbt_cursor_delete(c), &t->items[10].node);
    EXPECT_EQ(gbt_cursor_node(c), &t->items[11].node);
    probe.key = 80;
    ASSERT_EQ(gbt_cursor_seek(c, &t->root, &probe.node, compare_items), &t->items[80].node);
    ASSERT_EQ(c->depth, 0u);
    EXPECT_EQ(gbt_cursor_delete(c), &t->items[80].node);
    EXPECT_EQ(gbt_cursor_prev(c), &t->items[79].node);
    t->root.deletions = 10 * 98; // passes 10 * treeweight with the next deletion
    EXPECT_EQ(gbt_cursor_delete(c), &t->items[79].node);
    EXPECT_EQ(t->root.deletions, 0u);
    EXPECT_EQ(gbt_cursor_node(c), &t->items[81].node);
    EXPECT_EQ(gbt_cursor_prev(c), &t->items[78].node);
    gbt_cursor_last(c, &t->root, compare_items);
    EXPECT_EQ(gbt_cursor_delete(c), &t->items[99].node);
    EXPECT_EQ(gbt_cursor_node(c), nullptr);
    EXPECT_EQ(gbt_cursor_delete(c), nullptr);
    EXPECT_EQ(gbt_cursor_prev(c), &t->items[98].node);
}

// The guard works: a _ctx positioning call, which stores the appended fields,
// faults on it.
TEST(CursorLayoutDeathTest, CtxCallsWriteTheAppendedFields)
{
    auto t = std::make_unique<chain>();
    EXPECT_DEATH(
        {
            guarded_cursor guard;
            gbt_cursor_first_ctx(
                guard.get(), &t->root,
                [](const gbt_node *a, const gbt_node *b, void *) { return compare_items(a, b); }, nullptr);
        },
        "");
}

} // namespace
} // namespace vorbel_test
