// A tree of ten million nodes that is one chain, linked by hand through the
// public record layout with rebalancing active, then every operation run on a
// thread with a 64 KiB stack. Nothing may recurse along the chain; the
// insertion that lands at depth ~10^7 rebuilds the whole tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "small_stack.h"
#include "support/gtest_validator.h"
#include "support/item.h"
#include "vorbel/gbt.h"

namespace {

constexpr std::size_t chain_nodes = 10'000'000;
constexpr std::size_t stack_bytes = 64 * 1024;

using vorbel_test::compare_items;
using vorbel_test::item;

enum class shape { ascending_right_chain, descending_left_chain };

struct chain_case {
    const char *name;
    shape kind;
};

// Records 0..n-1 hold keys 0, 2, 4, ...; odd keys are absent.
struct chain {
    std::unique_ptr<item[]> records;
    std::size_t count;
    gbt_root root;

    chain(std::size_t n, shape kind) : records(new item[n + 1]), count(n)
    {
        for (std::size_t i = 0; i < n; ++i)
            records[i] = {{nullptr, nullptr}, static_cast<std::int64_t>(2 * i)};
        if (kind == shape::ascending_right_chain) {
            for (std::size_t i = 0; i + 1 < n; ++i)
                records[i].node.right = &records[i + 1].node;
            root.root_node = &records[0].node;
        } else {
            for (std::size_t i = 1; i < n; ++i)
                records[i].node.left = &records[i - 1].node;
            root.root_node = &records[n - 1].node;
        }
        root.treeweight = static_cast<std::uint32_t>(n + 1);
        root.deletions = 0;
        root.suspended = 0;
    }
    gbt_node *at(std::size_t i) { return &records[i].node; }
};

struct probe {
    item key_record;
    explicit probe(std::int64_t key) : key_record{{nullptr, nullptr}, key} {}
    const gbt_node *key() const { return &key_record.node; }
};

// One observed result, checked on the main thread.
struct observation {
    std::string what;
    const gbt_node *expected;
    const gbt_node *actual;
};

class DeepChain : public ::testing::TestWithParam<chain_case> {};

TEST_P(DeepChain, EveryOperationRunsOnA64KiBStackAndTheInsertionRebuilds)
{
    const std::size_t n = chain_nodes;
    chain c(n, GetParam().kind);
    gbt_root *root = &c.root;
    std::vector<observation> seen;
    std::uint32_t size_after_deletes = 0;
    gbt_node *inserted_result = nullptr;
    // Below every key for the left chain, above for the right chain: both
    // land at the bottom of the chain, at depth ~n.
    const bool ascending = GetParam().kind == shape::ascending_right_chain;
    item &fresh = c.records[n];
    fresh = {{nullptr, nullptr}, ascending ? static_cast<std::int64_t>(2 * n) : -2};

    const std::size_t used = vorbel_test::run_on_small_stack(stack_bytes, [&] {
        auto note = [&](const char *what, const gbt_node *expected, const gbt_node *actual) {
            seen.push_back({what, expected, actual});
        };
        const auto last = static_cast<std::int64_t>(2 * (n - 1));
        const probe last_key(last), after_last(last + 1), beyond(last + 2), before_first(-1), first_key(0),
            between_first(1), near_last(last - 2), mid_key(static_cast<std::int64_t>(n));

        note("lookup last", c.at(n - 1), gbt_lookup(root, last_key.key(), compare_items));
        note("lookup first", c.at(0), gbt_lookup(root, first_key.key(), compare_items));
        note("lookup middle", c.at(n / 2), gbt_lookup(root, mid_key.key(), compare_items));
        note("lookup absent after last", nullptr, gbt_lookup(root, after_last.key(), compare_items));
        note("lookup absent before first", nullptr, gbt_lookup(root, before_first.key(), compare_items));

        note("next of near-last", c.at(n - 1), gbt_get_next(root, near_last.key(), compare_items));
        note("next of last", nullptr, gbt_get_next(root, last_key.key(), compare_items));
        note("next before first", c.at(0), gbt_get_next(root, before_first.key(), compare_items));
        note("prev of last", c.at(n - 2), gbt_get_prev(root, last_key.key(), compare_items));
        note("prev beyond", c.at(n - 1), gbt_get_prev(root, beyond.key(), compare_items));
        note("prev of first", nullptr, gbt_get_prev(root, first_key.key(), compare_items));
        note("prev between first two", c.at(0), gbt_get_prev(root, between_first.key(), compare_items));

        note("threaded next of last", nullptr, gbt_get_next_threaded(root, c.at(n - 1), compare_items));
        note("threaded next of near-last", c.at(n - 1),
             gbt_get_next_threaded(root, c.at(n - 2), compare_items));
        note("threaded prev of last", c.at(n - 2), gbt_get_prev_threaded(root, c.at(n - 1), compare_items));
        note("threaded prev of second", c.at(0), gbt_get_prev_threaded(root, c.at(1), compare_items));
        note("threaded prev of first", nullptr, gbt_get_prev_threaded(root, c.at(0), compare_items));
        note("threaded next of first", c.at(1), gbt_get_next_threaded(root, c.at(0), compare_items));

        note("first", c.at(0), gbt_get_first(root));
        note("last", c.at(n - 1), gbt_get_last(root));

        gbt_cursor cursor;
        note("cursor first", c.at(0), gbt_cursor_first(&cursor, root, compare_items));
        for (std::size_t i = 1; i <= 3; ++i)
            note("cursor forward from first", c.at(i), gbt_cursor_next(&cursor));
        note("cursor back to second", c.at(2), gbt_cursor_prev(&cursor));
        note("cursor last", c.at(n - 1), gbt_cursor_last(&cursor, root, compare_items));
        for (std::size_t i = 2; i <= 4; ++i)
            note("cursor back from last", c.at(n - i), gbt_cursor_prev(&cursor));
        note("cursor forward again", c.at(n - 3), gbt_cursor_next(&cursor));
        note("cursor seek near-last", c.at(n - 2),
             gbt_cursor_seek(&cursor, root, near_last.key(), compare_items));
        note("cursor next after seek", c.at(n - 1), gbt_cursor_next(&cursor));
        note("cursor past the end", nullptr, gbt_cursor_next(&cursor));
        note("cursor back from past the end", c.at(n - 1), gbt_cursor_prev(&cursor));
        note("cursor seek between first two", c.at(1),
             gbt_cursor_seek(&cursor, root, between_first.key(), compare_items));
        note("cursor seek after last", nullptr,
             gbt_cursor_seek(&cursor, root, after_last.key(), compare_items));

        note("delete middle", c.at(n / 2), gbt_delete(root, mid_key.key(), compare_items));
        note("delete middle again", nullptr, gbt_delete(root, mid_key.key(), compare_items));
        note("delete last", c.at(n - 1), gbt_delete(root, last_key.key(), compare_items));
        note("delete absent", nullptr, gbt_delete(root, after_last.key(), compare_items));
        note("lookup deleted middle", nullptr, gbt_lookup(root, mid_key.key(), compare_items));
        size_after_deletes = gbt_size(root);

        inserted_result = gbt_insert(root, &fresh.node, compare_items);
    });

    for (const auto &o : seen)
        EXPECT_EQ(o.expected, o.actual) << GetParam().name << ": " << o.what;
    EXPECT_EQ(n - 2, size_after_deletes);
    EXPECT_EQ(&fresh.node, inserted_result);
    EXPECT_LE(used, stack_bytes);

    const std::size_t expected_nodes = n - 1;
    EXPECT_EQ(expected_nodes + 1, c.root.treeweight);
    EXPECT_TRUE(vorbel_test::verify(c.root));
    const std::size_t height = vorbel_test::tree_height(c.root.root_node);
    const auto optimum = static_cast<std::size_t>(std::ceil(std::log2(double(expected_nodes + 1))));
    EXPECT_EQ(optimum, height) << "the insertion at depth ~10^7 must rebuild the whole tree";
    RecordProperty("stack_bytes_touched", std::to_string(used));
    std::printf("[ %s ] stack touched: %zu of %zu bytes, height after rebuild %zu\n", GetParam().name, used,
                stack_bytes, height);
}

INSTANTIATE_TEST_SUITE_P(TenMillion, DeepChain,
                         ::testing::Values(chain_case{"ascending_right_chain", shape::ascending_right_chain},
                                           chain_case{"descending_left_chain", shape::descending_left_chain}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
