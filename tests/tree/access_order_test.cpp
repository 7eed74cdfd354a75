// Field accesses in the order they happen, observed through the counting
// host with every record in the region and every read mediated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/counting_host.h"
#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/shape.h"
#include "tree_helpers.h"
#include "vorbel/gbt.h"

namespace vorbel_test {
namespace {

const void *const handle = reinterpret_cast<const void *>(std::uintptr_t{0x7a11});

// Builders of expected accesses on a region fixture.
struct expect_on {
    shape_tree &t;
    gbt_root *root() { return t.root(); }
    gbt_node *n(std::int64_t key) { return key == 0 ? nullptr : t.node(key); }
    access left(std::int64_t of, std::int64_t value)
    {
        return access::readptr(&n(of)->left, n(value), handle);
    }
    access right(std::int64_t of, std::int64_t value)
    {
        return access::readptr(&n(of)->right, n(value), handle);
    }
    access top(std::int64_t value) { return access::readptr(&root()->root_node, n(value), handle); }
    access set_left(std::int64_t of, std::int64_t value)
    {
        return access::writeptr(&n(of)->left, n(value), handle);
    }
    access set_right(std::int64_t of, std::int64_t value)
    {
        return access::writeptr(&n(of)->right, n(value), handle);
    }
    access set_top(std::int64_t value) { return access::writeptr(&root()->root_node, n(value), handle); }
    access weight(std::uint32_t v) { return access::read32(&root()->treeweight, v, handle); }
    access set_weight(std::uint32_t v) { return access::write32(&root()->treeweight, v, handle); }
    access deletions(std::uint32_t v) { return access::read32(&root()->deletions, v, handle); }
    access set_deletions(std::uint32_t v) { return access::write32(&root()->deletions, v, handle); }
    access suspended(std::uint32_t v) { return access::read32(&root()->suspended, v, handle); }
};

struct order_case {
    const char *name;
    const char *fixture;
    std::int64_t key;
    const char *shape;
    std::vector<access> (*expected)(expect_on &);
};

// Descent, final read of F's link, then the removal (the ten rows of the
// removal's access order), then the global-rebuild test's reads.
const order_case delete_orders[] = {
    {"F without right child", "4(2(1,3),6(5,-))", 6, "4(2(1,3),5)",
     [](expect_on &e) {
         return std::vector<access>{
             e.top(4),          e.right(4, 6),      e.right(6, 0), // descent
             e.right(4, 6),                                        // F
             e.deletions(0),    e.set_deletions(1),                // row 1
             e.weight(7),       e.set_weight(6),                   // row 2
             e.right(4, 6),                                        // row 3: L's link gives L = F
             e.left(6, 5),                                         // row 4
             e.set_right(4, 5),                                    // row 5: F's link := F.left
             e.suspended(0),    e.deletions(1),     e.weight(6),
         };
     }},
    {"successor deeper in F's right subtree", "2(1,5(3(-,4),6))", 2, "3(1,5(4,6))",
     [](expect_on &e) {
         return std::vector<access>{
             e.top(2),          e.right(2, 5),      e.left(5, 3), e.left(3, 0), // descent
             e.top(2),                                                          // F
             e.deletions(0),    e.set_deletions(1),                             // row 1
             e.weight(7),       e.set_weight(6),                                // row 2
             e.left(5, 3),                                                      // row 3: L's link gives L
             e.right(3, 4),                                                     // row 4
             e.set_left(5, 4),                                                  // row 5: L's link := L.right
             e.top(2),          e.right(2, 5),                                  // row 6
             e.set_right(3, 5),                                                 // row 7
             e.top(2),          e.left(2, 1),                                   // row 8
             e.set_left(3, 1),                                                  // row 9
             e.set_top(3),                                                      // row 10
             e.suspended(0),    e.deletions(1),     e.weight(6),
         };
     }},
    // L is F's right child: F.right, read after L is cut out, gives L's
    // former right child.
    {"successor is F's right child", "20(10,30(-,40))", 20, "30(10,40)",
     [](expect_on &e) {
         return std::vector<access>{
             e.top(20),           e.right(20, 30),    e.left(30, 0),   e.top(20),           e.deletions(0),
             e.set_deletions(1),  e.weight(5),        e.set_weight(4), e.right(20, 30),     e.right(30, 40),
             e.set_right(20, 40), e.top(20),          e.right(20, 40), e.set_right(30, 40), e.top(20),
             e.left(20, 10),      e.set_left(30, 10), e.set_top(30),   e.suspended(0),      e.deletions(1),
             e.weight(4),
         };
     }},
    {"key no node equals", "2(1,3)", 5, "2(1,3)",
     [](expect_on &e) {
         return std::vector<access>{
             e.top(2),       e.right(2, 3),  e.right(3, 0), e.right(2, 3),
             e.suspended(0), e.deletions(0), e.weight(4),
         };
     }},
    {"empty tree: nothing written", "-", 5, "-",
     [](expect_on &e) {
         return std::vector<access>{e.top(0), e.suspended(0), e.deletions(0), e.weight(1)};
     }},
};

TEST(AccessOrder, Deletion)
{
    for (const auto &c : delete_orders) {
        SCOPED_TRACE(c.name);
        shape_tree t(c.fixture, {.region = true});
        item key{{}, c.key};
        expect_on e{t};
        counting_host::scope host(handle, write_bound);
        gbt_delete(t.root(), &key.node, compare_items);
        EXPECT_EQ(counting_host::log(), c.expected(e));
        EXPECT_EQ(describe(*t.root()), c.shape);
    }
}

TEST(AccessOrder, InsertionIntoAnEmptyTree)
{
    shape_tree t("-", {.region = true});
    item added{{&added.node, &added.node}, 1};
    gbt_node *node = region_address(&added.node);
    expect_on e{t};
    counting_host::scope host(handle, write_bound);
    EXPECT_EQ(gbt_insert(t.root(), node, compare_items), node);
    EXPECT_EQ(counting_host::log(), (std::vector<access>{
                                        access::memset(node, 0, 16, handle),
                                        e.top(0),
                                        access::writeptr(&t.root()->root_node, node, handle),
                                        e.weight(1),
                                        e.set_weight(2),
                                        e.suspended(0),
                                    }));
}

// A node with a right (left) child: only that subtree is read, never the
// root record.
TEST(AccessOrder, ThreadedStepIntoTheOwnSubtree)
{
    shape_tree t("40(20(10,30),60(50,70))", {.region = true});
    expect_on e{t};
    counting_host::scope host(handle, write_bound);
    EXPECT_EQ(gbt_get_next_threaded(t.root(), t.node(40), compare_items), t.node(50));
    EXPECT_EQ(counting_host::log(), (std::vector<access>{e.right(40, 60), e.left(60, 50), e.left(50, 0)}));
    counting_host::clear();
    EXPECT_EQ(gbt_get_prev_threaded(t.root(), t.node(40), compare_items), t.node(30));
    EXPECT_EQ(counting_host::log(), (std::vector<access>{e.left(40, 20), e.right(20, 30), e.right(30, 0)}));
}

// ---- Rotations of the rebuild -----------------------------------------------

struct rotations {
    std::size_t left = 0, right = 0;
};

// Splits the rebuild's writes into rotations of three pointer writes each;
// the third write of a left rotation sets B.left, of a right one L.right.
::testing::AssertionResult count_rotations(const item *items, std::size_t n, const gbt_root *root,
                                           rotations &out)
{
    const std::vector<access> writes = counting_host::writes();
    if (writes.size() % 3 != 0)
        return ::testing::AssertionFailure() << writes.size() << " writes are not whole rotations";
    const auto base = reinterpret_cast<std::uintptr_t>(region_address(items));
    const auto top = reinterpret_cast<std::uintptr_t>(&root->root_node);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const access &w = writes[i];
        if (w.kind != access_kind::writeptr)
            return ::testing::AssertionFailure() << "not a child pointer write: " << w;
        const bool node_field = w.address >= base && w.address < base + n * sizeof(item) &&
                                (w.address - base) % sizeof(item) < sizeof(gbt_node);
        if (!node_field && !(w.address == top && i % 3 == 0))
            return ::testing::AssertionFailure() << "write outside the subtree's links: " << w;
        if (i % 3 == 2)
            ++((w.address - base) % sizeof(item) == 0 ? out.left : out.right);
    }
    return ::testing::AssertionSuccess();
}

TEST(AccessOrder, RebuildRotationCounts)
{
    std::mt19937_64 rng(41);
    for (std::size_t n : {1u, 2u, 3u, 7u, 8u, 100u, 1000u}) {
        const auto P = static_cast<std::size_t>(std::exp2(std::floor(std::log2(double(n + 1)))));
        const auto lg = static_cast<std::size_t>(std::log2(double(P)));
        for (int shape = 0; shape < 3; ++shape) {
            SCOPED_TRACE("n " + std::to_string(n) + ", input " +
                         (shape == 0   ? "ascending chain"
                          : shape == 1 ? "descending chain"
                                       : "random tree"));
            auto items = make_items(n);
            gbt_root record;
            if (shape < 2) {
                link_chain(record, items.get(), n, shape == 0);
            } else {
                std::vector<item *> order;
                for (std::size_t i = 0; i < n; ++i)
                    order.push_back(&items[i]);
                std::shuffle(order.begin(), order.end(), rng);
                gbt_root_init(&record);
                insert_suspended(record, order);
            }
            // Right rotations while flattening: every node off the top's
            // right spine needs one.
            std::size_t spine = 0;
            for (const gbt_node *p = record.root_node; p != nullptr; p = p->right)
                ++spine;
            // Present the whole tree in the region.
            for (std::size_t i = 0; i < n; ++i) {
                items[i].node.left = region_address(items[i].node.left);
                items[i].node.right = region_address(items[i].node.right);
            }
            record.root_node = region_address(record.root_node);
            gbt_root *root = region_address(&record);

            rotations counted;
            {
                counting_host::scope host(handle, write_bound);
                gbt_perfect_balance_root(root, static_cast<std::int64_t>(n + 1));
                ASSERT_TRUE(count_rotations(items.get(), n, root, counted));
            }
            EXPECT_EQ(counted.left, n - lg);
            EXPECT_EQ(counted.right, n - spine);
            if (shape == 0)
                EXPECT_EQ(counted.right, 0u);
            if (shape == 1)
                EXPECT_EQ(counted.right, n - 1);
            EXPECT_TRUE(verify(record, {.check_perfect_shape = true}));
        }
    }
}

TEST(AccessOrder, RebuildOfAnEmptyTreeWritesNothing)
{
    shape_tree t("-", {.region = true});
    counting_host::scope host(handle, write_bound);
    gbt_perfect_balance_root(t.root(), 5);
    EXPECT_TRUE(counting_host::writes().empty());
}

// A chain of n nodes (keys 1 .. n), each the right (or left) child of the
// one before: deeper than a cursor's path for n > GBT_CURSOR_PATH_CAPACITY.
std::string chain_text(int n, bool right)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += i + 1 == n ? "o" : right ? "o(-," : "o(";
    for (int i = 1; i < n; ++i)
        text += right ? ")" : ",-)";
    return text;
}

// Deletion at a position writes exactly what gbt_delete of the same node
// writes, value for value and in the same order: on every node of each
// fixture (by cursor), at both ends, while suspended, and setting off a
// global rebuild. The cursor is positioned before the log starts.
TEST(AccessOrder, DeletionAtAPositionWritesWhatGbtDeleteWrites)
{
    const std::string fixtures[] = {
        "4(2(1,3),6(5,7))",
        "2(1,5(3(-,4),6))",
        "3(1(-,2),5(4,-))",
        "1(-,2(-,3(-,4)))",
        "4(3(2(1,-),-),-)",
        chain_text(GBT_CURSOR_PATH_CAPACITY + 6, true),
        chain_text(GBT_CURSOR_PATH_CAPACITY + 6, false),
    };
    enum class counters { active, suspended, rebuild };
    enum class where { first, last, cursor };
    for (const std::string &text : fixtures) {
        shape_tree t(text, {.stride = 1, .region = true});
        for (counters state : {counters::active, counters::suspended, counters::rebuild}) {
            std::vector<std::pair<where, std::int64_t>> deletions = {{where::first, 0}, {where::last, 0}};
            for (std::int64_t key : t.keys())
                deletions.emplace_back(where::cursor, key);
            for (const auto &[at, cursor_key] : deletions) {
                const std::int64_t key = at == where::first  ? t.keys().front()
                                         : at == where::last ? t.keys().back()
                                                             : cursor_key;
                SCOPED_TRACE(text.substr(0, 24) + ", key " + std::to_string(key) + ", counters " +
                             std::to_string(int(state)) + ", " +
                             (at == where::first  ? "first"
                              : at == where::last ? "last"
                                                  : "cursor"));
                auto prepare = [&] {
                    t.relink();
                    t.record().suspended = state == counters::suspended ? 1 : 0;
                    t.record().deletions = state == counters::rebuild ? 10 * std::uint32_t(t.size()) : 0;
                };
                prepare();
                item probe{{}, key};
                std::vector<access> by_key;
                {
                    counting_host::scope host(handle, write_bound);
                    EXPECT_EQ(gbt_delete(t.root(), &probe.node, compare_items), t.node(key));
                    by_key = counting_host::writes();
                }
                const std::string shape = describe(*t.root());
                prepare();
                gbt_cursor cursor;
                counting_host::scope host(handle, write_bound);
                gbt_node *got = nullptr;
                if (at == where::cursor) {
                    ASSERT_EQ(gbt_cursor_seek(&cursor, t.root(), &probe.node, compare_items), t.node(key));
                    counting_host::clear();
                    got = gbt_cursor_delete(&cursor);
                } else {
                    got = at == where::first ? gbt_delete_first(t.root()) : gbt_delete_last(t.root());
                }
                EXPECT_EQ(got, t.node(key));
                EXPECT_EQ(counting_host::writes(), by_key);
                EXPECT_EQ(describe(*t.root()), shape);
                EXPECT_EQ(t.record().deletions == 0, state == counters::rebuild)
                    << "a global rebuild clears deletions";
            }
        }
    }
}

} // namespace
} // namespace vorbel_test
