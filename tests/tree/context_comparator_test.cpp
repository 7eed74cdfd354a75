// The _ctx form of every comparing call against its plain form: on two trees
// built alike, the same result, the same comparator calls in the same order
// (comparator_log of support/item.h), the same tree and counters afterwards,
// and every call of the _ctx form handed the caller's context unchanged.
// The cases pass through every path that compares: descents that hit and
// miss, refused duplicates, partial rebuilds and whole-tree rebuilds of
// insertions, global rebuilds of deletions, threaded steps that descend from
// the top, cursors stepping past their path and deleting there, and the bulk
// build's ordering check, and gbt_check's walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/shape.h"
#include "vorbel/gbt.h"

namespace vorbel_test {
namespace {

enum class build { random, ascending_suspended, ascending_active };

// Keys 0, 2, ..., 2(n - 1) linked; spare items with odd keys for insertion
// and as search keys.
struct fixture {
    static constexpr std::int64_t spares = 8;
    std::int64_t n;
    std::unique_ptr<item[]> items;
    std::unique_ptr<item[]> spare;
    std::vector<gbt_node *> loose; // items for the bulk build, ascending
    gbt_root root{};

    fixture(std::int64_t count, build how)
        : n(count), items(new item[std::size_t(count)]), spare(new item[spares])
    {
        std::vector<std::int64_t> order(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i)
            order[std::size_t(i)] = i;
        if (how == build::random)
            std::shuffle(order.begin(), order.end(), std::mt19937_64(42));
        gbt_root_init(&root);
        if (how == build::ascending_suspended)
            gbt_suspend_rebalancing(&root);
        for (std::int64_t i : order) {
            items[std::size_t(i)] = {{nullptr, nullptr}, 2 * i};
            gbt_insert(&root, &items[std::size_t(i)].node, compare_items);
        }
        gbt_resume_rebalancing(&root);
        for (std::int64_t i = 0; i < spares; ++i)
            spare[std::size_t(i)] = {{nullptr, nullptr}, 2 * i + 1};
    }
    gbt_node *node(std::int64_t key) { return &items[std::size_t(key / 2)].node; }
    // A free record with any key (the last spare).
    gbt_node *key(std::int64_t k)
    {
        spare[spares - 1].key = k;
        return &spare[spares - 1].node;
    }
    gbt_node *spare_node(std::int64_t i) { return &spare[std::size_t(i)].node; }
};

int the_context; // what the _ctx calls are handed
void *const context = &the_context;

std::string name(const gbt_node *n) { return n == nullptr ? "NULL" : std::to_string(key_of(n)); }

// One call, in the plain or the _ctx form; returns what it gave, as text.
struct forms {
    bool ctx;
    gbt_compare_fn plain = comparator_log::compare;
    gbt_compare_ctx_fn with_context = comparator_log::compare_ctx;
};

using operation = std::function<std::string(fixture &, const forms &)>;

struct pair_case {
    const char *name;
    std::int64_t size;
    build how;
    operation run;
};

// The cursor's node, then `steps` steps forward and `back` steps back.
std::string walk(gbt_cursor &c, int steps, int back = 0)
{
    std::string out = name(gbt_cursor_node(&c));
    for (int i = 0; i < steps; ++i)
        out += " " + name(gbt_cursor_next(&c));
    out += " /";
    for (int i = 0; i < back; ++i)
        out += " " + name(gbt_cursor_prev(&c));
    return out;
}

const pair_case cases[] = {
    {"insert", 300, build::random,
     [](fixture &f, const forms &w) {
         gbt_node *n = f.spare_node(0); // key 1
         return name(w.ctx ? gbt_insert_ctx(&f.root, n, w.with_context, context)
                           : gbt_insert(&f.root, n, w.plain));
     }},
    {"insert of a present key", 300, build::random,
     [](fixture &f, const forms &w) {
         gbt_node *n = f.spare_node(0);
         reinterpret_cast<item *>(n)->key = 40;
         return name(w.ctx ? gbt_insert_ctx(&f.root, n, w.with_context, context)
                           : gbt_insert(&f.root, n, w.plain));
     }},
    // Ascending insertions into a tree built ascending: partial rebuilds.
    {"insert with partial rebuilds", 64, build::ascending_active,
     [](fixture &f, const forms &w) {
         std::string out;
         for (std::int64_t i = 0; i < fixture::spares - 1; ++i) {
             auto *it = reinterpret_cast<item *>(f.spare_node(i));
             it->key = 1000 + i;
             out += name(w.ctx ? gbt_insert_ctx(&f.root, &it->node, w.with_context, context)
                               : gbt_insert(&f.root, &it->node, w.plain)) +
                    " ";
         }
         return out + "height " + std::to_string(tree_height(f.root.root_node));
     }},
    // Below a chain with rebalancing active: deeper than the path, the whole tree is rebuilt.
    {"insert below a deep chain", 60, build::ascending_suspended,
     [](fixture &f, const forms &w) {
         auto *it = reinterpret_cast<item *>(f.spare_node(0));
         it->key = 1001;
         const std::string got = name(w.ctx ? gbt_insert_ctx(&f.root, &it->node, w.with_context, context)
                                            : gbt_insert(&f.root, &it->node, w.plain));
         EXPECT_LE(tree_height(f.root.root_node), 6u) << "the whole tree was meant to be rebuilt";
         return got;
     }},
    {"lookup, hit and miss", 300, build::random,
     [](fixture &f, const forms &w) {
         std::string out;
         for (std::int64_t k : {40, 41, -5, 1000})
             out += name(w.ctx ? gbt_lookup_ctx(&f.root, f.key(k), w.with_context, context)
                               : gbt_lookup(&f.root, f.key(k), w.plain)) +
                    " ";
         return out;
     }},
    {"delete, hit and miss", 300, build::random,
     [](fixture &f, const forms &w) {
         std::string out;
         for (std::int64_t k : {40, 41, 0, 598})
             out += name(w.ctx ? gbt_delete_ctx(&f.root, f.key(k), w.with_context, context)
                               : gbt_delete(&f.root, f.key(k), w.plain)) +
                    " ";
         return out;
     }},
    {"delete setting off a global rebuild", 30, build::random,
     [](fixture &f, const forms &w) {
         f.root.deletions = 10 * 30; // one more deletion passes 10 * treeweight
         const std::string got = name(w.ctx ? gbt_delete_ctx(&f.root, f.key(20), w.with_context, context)
                                            : gbt_delete(&f.root, f.key(20), w.plain));
         EXPECT_EQ(f.root.deletions, 0u) << "the global rebuild was meant to run";
         return got;
     }},
    {"get_next and get_prev", 300, build::random,
     [](fixture &f, const forms &w) {
         std::string out;
         for (std::int64_t k : {40, 41, -5, 598, 1000}) {
             out += name(w.ctx ? gbt_get_next_ctx(&f.root, f.key(k), w.with_context, context)
                               : gbt_get_next(&f.root, f.key(k), w.plain)) +
                    " ";
             out += name(w.ctx ? gbt_get_prev_ctx(&f.root, f.key(k), w.with_context, context)
                               : gbt_get_prev(&f.root, f.key(k), w.plain)) +
                    " ";
         }
         return out;
     }},
    {"get_next_or_equal and get_prev_or_equal", 300, build::random,
     [](fixture &f, const forms &w) {
         std::string out;
         for (std::int64_t k : {40, 41, -5, 0, 598, 1000}) {
             out += name(w.ctx ? gbt_get_next_or_equal_ctx(&f.root, f.key(k), w.with_context, context)
                               : gbt_get_next_or_equal(&f.root, f.key(k), w.plain)) +
                    " ";
             out += name(w.ctx ? gbt_get_prev_or_equal_ctx(&f.root, f.key(k), w.with_context, context)
                               : gbt_get_prev_or_equal(&f.root, f.key(k), w.plain)) +
                    " ";
         }
         return out;
     }},
    // Every node's neighbours: with children, and from the top without.
    {"threaded steps", 40, build::random,
     [](fixture &f, const forms &w) {
         std::string out;
         for (std::int64_t k = 0; k < 80; k += 2) {
             out += name(w.ctx ? gbt_get_next_threaded_ctx(&f.root, f.node(k), w.with_context, context)
                               : gbt_get_next_threaded(&f.root, f.node(k), w.plain)) +
                    " ";
             out += name(w.ctx ? gbt_get_prev_threaded_ctx(&f.root, f.node(k), w.with_context, context)
                               : gbt_get_prev_threaded(&f.root, f.node(k), w.plain)) +
                    " ";
         }
         return out;
     }},
    // Cursors on a chain 60 deep: steps past the path use the kept comparator.
    {"cursor_first and steps past the path", 60, build::ascending_suspended,
     [](fixture &f, const forms &w) {
         gbt_cursor c;
         w.ctx ? gbt_cursor_first_ctx(&c, &f.root, w.with_context, context)
               : gbt_cursor_first(&c, &f.root, w.plain);
         return walk(c, 70);
     }},
    {"cursor_last and steps past the path", 60, build::ascending_suspended,
     [](fixture &f, const forms &w) {
         gbt_cursor c;
         w.ctx ? gbt_cursor_last_ctx(&c, &f.root, w.with_context, context)
               : gbt_cursor_last(&c, &f.root, w.plain);
         return walk(c, 0, 70) + walk(c, 5);
     }},
    // Past the start by a step on the path (the top), then back and down the
    // chain past the path: the cursor still steps in its own form.
    {"cursor past the first node and back past the path", 60, build::ascending_suspended,
     [](fixture &f, const forms &w) {
         gbt_cursor c;
         w.ctx ? gbt_cursor_first_ctx(&c, &f.root, w.with_context, context)
               : gbt_cursor_first(&c, &f.root, w.plain);
         EXPECT_EQ(c.depth, 1u);
         const std::string before = name(gbt_cursor_prev(&c));
         return before + " " + walk(c, 70);
     }},
    {"cursor_seek and steps", 60, build::ascending_suspended,
     [](fixture &f, const forms &w) {
         std::string out;
         for (std::int64_t k : {95, 20, 200}) {
             gbt_cursor c;
             w.ctx ? gbt_cursor_seek_ctx(&c, &f.root, f.key(k), w.with_context, context)
                   : gbt_cursor_seek(&c, &f.root, f.key(k), w.plain);
             out += walk(c, 0, 3);
             out += walk(c, 6) + "; ";
         }
         return out;
     }},
    // Deeper than the path: the deletion finds the node's link by a descent.
    {"cursor_delete without a path", 60, build::ascending_suspended,
     [](fixture &f, const forms &w) {
         gbt_cursor c;
         w.ctx ? gbt_cursor_seek_ctx(&c, &f.root, f.key(100), w.with_context, context)
               : gbt_cursor_seek(&c, &f.root, f.key(100), w.plain);
         EXPECT_EQ(c.depth, 0u);
         const std::string got = name(gbt_cursor_delete(&c));
         return got + " " + walk(c, 3, 5);
     }},
    // Without a path and setting off a global rebuild: both descents.
    {"cursor_delete without a path setting off a global rebuild", 60, build::ascending_suspended,
     [](fixture &f, const forms &w) {
         f.root.deletions = 10 * 60;
         gbt_cursor c;
         w.ctx ? gbt_cursor_seek_ctx(&c, &f.root, f.key(100), w.with_context, context)
               : gbt_cursor_seek(&c, &f.root, f.key(100), w.plain);
         const std::string got = name(gbt_cursor_delete(&c));
         EXPECT_EQ(f.root.deletions, 0u) << "the global rebuild was meant to run";
         return got + " " + walk(c, 3, 5);
     }},
    // gbt_check: the pair comparisons of a valid tree; on a chain longer than
    // its kept path, the descents that find dropped nodes again; and a tree
    // put out of order, with the second walk after the fault.
    {"check", 300, build::random,
     [](fixture &f, const forms &w) {
         return std::to_string(w.ctx ? gbt_check_ctx(&f.root, w.with_context, context)
                                     : gbt_check(&f.root, w.plain));
     }},
    {"check of a deep chain", 150, build::ascending_suspended,
     [](fixture &f, const forms &w) {
         return std::to_string(w.ctx ? gbt_check_ctx(&f.root, w.with_context, context)
                                     : gbt_check(&f.root, w.plain));
     }},
    {"check of a tree out of order", 150, build::ascending_suspended,
     [](fixture &f, const forms &w) {
         std::swap(f.items[100].key, f.items[120].key);
         const auto result =
             w.ctx ? gbt_check_ctx(&f.root, w.with_context, context) : gbt_check(&f.root, w.plain);
         std::swap(f.items[100].key, f.items[120].key);
         EXPECT_EQ(result, GBT_CHECK_ORDER);
         return std::to_string(result);
     }},
    {"bulk build", 0, build::random,
     [](fixture &f, const forms &w) {
         std::vector<gbt_node *> nodes;
         for (std::int64_t i = 0; i < fixture::spares; ++i)
             nodes.push_back(f.spare_node(i));
         std::string out;
         std::swap(nodes[3], nodes[4]); // refused at the fourth pair
         out += std::to_string(w.ctx ? gbt_build_sorted_ctx(&f.root, nodes.data(), 8, w.with_context, context)
                                     : gbt_build_sorted(&f.root, nodes.data(), 8, w.plain)) +
                " ";
         std::swap(nodes[3], nodes[4]);
         out += std::to_string(w.ctx ? gbt_build_sorted_ctx(&f.root, nodes.data(), 8, w.with_context, context)
                                     : gbt_build_sorted(&f.root, nodes.data(), 8, w.plain)) +
                " ";
         // Not empty now: refused before any comparison.
         out += std::to_string(w.ctx ? gbt_build_sorted_ctx(&f.root, nodes.data(), 8, w.with_context, context)
                                     : gbt_build_sorted(&f.root, nodes.data(), 8, w.plain));
         return out;
     }},
};

TEST(ContextComparators, EachCtxFormMakesThePlainFormsCallsWithTheContext)
{
    for (const pair_case &c : cases) {
        SCOPED_TRACE(c.name);
        fixture plain_tree(c.size, c.how), ctx_tree(c.size, c.how);
        std::string plain_result, ctx_result;
        std::vector<call> plain_calls;
        {
            comparator_log log;
            plain_result = c.run(plain_tree, forms{false});
            plain_calls = log.calls();
            EXPECT_TRUE(log.contexts().empty());
        }
        comparator_log log;
        ctx_result = c.run(ctx_tree, forms{true});
        EXPECT_EQ(ctx_result, plain_result);
        EXPECT_EQ(log.calls(), plain_calls);
        EXPECT_FALSE(plain_calls.empty()) << "the case was meant to compare";
        EXPECT_EQ(log.contexts(), std::vector<const void *>(log.calls().size(), context));
        EXPECT_EQ(describe(ctx_tree.root), describe(plain_tree.root));
        EXPECT_EQ(ctx_tree.root.treeweight, plain_tree.root.treeweight);
        EXPECT_EQ(ctx_tree.root.deletions, plain_tree.root.deletions);
        EXPECT_EQ(ctx_tree.root.suspended, plain_tree.root.suspended);
        EXPECT_TRUE(verify(ctx_tree.root));
    }
}

// A build without a comparator trusts the order in both forms: no call, not
// even with a context given.
TEST(ContextComparators, BulkBuildWithoutComparatorInBothForms)
{
    fixture plain_tree(0, build::random), ctx_tree(0, build::random);
    std::vector<gbt_node *> plain_nodes, ctx_nodes;
    for (std::int64_t i = 0; i < fixture::spares; ++i) {
        plain_nodes.push_back(plain_tree.spare_node(i));
        ctx_nodes.push_back(ctx_tree.spare_node(i));
    }
    comparator_log log;
    EXPECT_EQ(gbt_build_sorted(&plain_tree.root, plain_nodes.data(), 8, nullptr), GBT_BUILD_OK);
    EXPECT_EQ(gbt_build_sorted_ctx(&ctx_tree.root, ctx_nodes.data(), 8, nullptr, context), GBT_BUILD_OK);
    EXPECT_TRUE(log.calls().empty());
    EXPECT_EQ(describe(ctx_tree.root), describe(plain_tree.root));
}

} // namespace
} // namespace vorbel_test
