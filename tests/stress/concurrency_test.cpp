// Threads (label `concurrency`, run under ThreadSanitizer by the tsan preset).
//
// Readers: many threads run every read-only operation on one shared tree with
// no writer, in ordinary memory and in the host's region (each reader in a
// transaction of its own, in either read mode). A read-only operation that
// wrote anything would show as a race, or as a refused accessor call.
//
// Writers: each thread inserts into and deletes from a tree of its own, in
// parallel, with partial and global rebuilds, in ordinary memory and in the
// region (each thread in its own transaction).
//
// Trees hold the keys 0, 2, 4, ..., 2(n - 1), so every expected result is a
// little arithmetic on the probed key.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/item.h"
#include "vorbel/gbt.h"
#include "vorbel/standin_host.h"

namespace {

using vorbel_test::compare_items;
using vorbel_test::item;

enum class memory { ordinary, region_direct, region_mediated };

struct mode_case {
    const char *name;
    memory where;
};

const mode_case modes[] = {{"ordinary", memory::ordinary},
                           {"region_direct", memory::region_direct},
                           {"region_mediated", memory::region_mediated}};

bool in_region(memory m) { return m != memory::ordinary; }

vorbel_host_read_mode read_mode(memory m)
{
    return m == memory::region_mediated ? VORBEL_HOST_READ_MEDIATED : VORBEL_HOST_READ_DIRECT;
}

// A root and n records with keys 0, 2, ..., in ordinary memory or the region.
struct tree_storage {
    memory where;
    std::size_t n;
    std::vector<item> ordinary_records;
    gbt_root ordinary_root{};
    item *records = nullptr; // address the library sees
    gbt_root *root = nullptr;

    tree_storage(memory m, std::size_t count) : where(m), n(count)
    {
        if (in_region(m)) {
            records = static_cast<item *>(vorbel_host_region_alloc(n * sizeof(item)));
            root = static_cast<gbt_root *>(vorbel_host_region_alloc(sizeof(gbt_root)));
            if (records == nullptr || root == nullptr)
                throw std::runtime_error("region exhausted");
            // Keys are the test's own data, set once through the backing bytes.
            auto *backing = static_cast<item *>(vorbel_host_region_backing(records));
            for (std::size_t i = 0; i < n; ++i)
                backing[i].key = static_cast<std::int64_t>(2 * i);
        } else {
            ordinary_records.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                ordinary_records[i].key = static_cast<std::int64_t>(2 * i);
            records = ordinary_records.data();
            root = &ordinary_root;
        }
    }
    gbt_node *at(std::size_t i) const { return &records[i].node; }
    gbt_node *at_key(std::int64_t key) const
    {
        return key >= 0 && key < std::int64_t(2 * n) && key % 2 == 0 ? at(std::size_t(key / 2)) : nullptr;
    }
};

// Runs `body` inside a transaction when the tree lies in the region.
template <class F>
void in_transaction(memory m, bool commit, F &&body)
{
    if (in_region(m))
        vorbel_host_begin(read_mode(m));
    body();
    if (in_region(m)) {
        if (commit)
            vorbel_host_commit();
        else
            vorbel_host_abort();
    }
}

// Inserts every record, in a random order, with rebalancing active.
void fill(const tree_storage &t, std::uint64_t seed)
{
    std::vector<std::size_t> order(t.n);
    for (std::size_t i = 0; i < t.n; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
    in_transaction(t.where, true, [&] {
        gbt_root_init(t.root);
        for (std::size_t i : order)
            gbt_insert(t.root, t.at(i), compare_items);
    });
}

struct probe {
    item r;
    explicit probe(std::int64_t key) : r{{nullptr, nullptr}, key} {}
    const gbt_node *node() const { return &r.node; }
};

// One reader: random read-only operations, each checked against arithmetic.
// Returns the number of wrong results.
std::size_t read_many(const tree_storage &t, std::uint64_t seed, std::size_t operations)
{
    std::mt19937_64 random(seed);
    const auto n = static_cast<std::int64_t>(t.n);
    std::uniform_int_distribution<std::int64_t> any_key(-2, 2 * n + 1);
    std::uniform_int_distribution<std::size_t> any_index(0, t.n - 1);
    std::size_t wrong = 0;
    auto check = [&](const gbt_node *expected, const gbt_node *actual) { wrong += expected != actual; };
    gbt_cursor cursor;
    for (std::size_t op = 0; op < operations; ++op) {
        const std::int64_t k = any_key(random);
        const probe key(k);
        const std::size_t i = any_index(random);
        const std::int64_t next_key = k < 0 ? 0 : (k / 2 + 1) * 2;
        const std::int64_t prev_key = k <= 0 ? -1 : std::min((k - 1) / 2, n - 1) * 2;
        const std::int64_t lower_bound = k <= 0 ? 0 : (k + 1) / 2 * 2;
        switch (op % 9) {
        case 0:
            check(t.at_key(k), gbt_lookup(t.root, key.node(), compare_items));
            break;
        case 1:
            check(t.at_key(next_key), gbt_get_next(t.root, key.node(), compare_items));
            break;
        case 2:
            check(t.at_key(prev_key), gbt_get_prev(t.root, key.node(), compare_items));
            break;
        case 3:
            check(i + 1 < t.n ? t.at(i + 1) : nullptr, gbt_get_next_threaded(t.root, t.at(i), compare_items));
            break;
        case 4:
            check(i > 0 ? t.at(i - 1) : nullptr, gbt_get_prev_threaded(t.root, t.at(i), compare_items));
            break;
        case 5:
            check(t.at(0), gbt_get_first(t.root));
            check(t.at(t.n - 1), gbt_get_last(t.root));
            wrong += gbt_size(t.root) != t.n || gbt_get_treeweight(t.root) != t.n + 1 ||
                     gbt_get_root_node(t.root) == nullptr;
            break;
        case 6: { // seek, then a few steps each way
            check(t.at_key(lower_bound), gbt_cursor_seek(&cursor, t.root, key.node(), compare_items));
            std::int64_t at = lower_bound;
            for (int s = 0; s < 4 && at < 2 * n; ++s) {
                at += 2;
                check(t.at_key(at), gbt_cursor_next(&cursor));
            }
            for (int s = 0; s < 2 && at < 2 * n && at > 0; ++s) {
                at -= 2;
                check(t.at_key(at), gbt_cursor_prev(&cursor));
            }
            break;
        }
        case 7: { // both ends
            check(t.at(0), gbt_cursor_first(&cursor, t.root, compare_items));
            check(nullptr, gbt_cursor_prev(&cursor));
            check(t.at(0), gbt_cursor_next(&cursor));
            check(t.at(t.n - 1), gbt_cursor_last(&cursor, t.root, compare_items));
            check(nullptr, gbt_cursor_next(&cursor));
            check(t.at(t.n - 1), gbt_cursor_prev(&cursor));
            break;
        }
        default: { // a whole in-order walk now and then
            if (op % 90 != 8)
                break;
            std::size_t visited = 0;
            for (gbt_node *v = gbt_cursor_first(&cursor, t.root, compare_items); v != nullptr;
                 v = gbt_cursor_next(&cursor))
                check(t.at(visited++), v);
            wrong += visited != t.n;
            break;
        }
        }
    }
    return wrong;
}

constexpr unsigned thread_count = 8;

class SharedTreeReaders : public ::testing::TestWithParam<mode_case> {};

TEST_P(SharedTreeReaders, ManyThreadsReadOneTreeWithNoWriter)
{
    const memory where = GetParam().where;
    tree_storage t(where, 5000);
    fill(t, 1);
    std::vector<std::size_t> wrong(thread_count);
    std::vector<std::thread> readers;
    for (unsigned r = 0; r < thread_count; ++r) {
        readers.emplace_back([&, r] {
            // A reader's own transaction; committing it must leave nothing to keep.
            in_transaction(where, true, [&] { wrong[r] = read_many(t, 100 + r, 20000); });
        });
    }
    for (auto &thread : readers)
        thread.join();
    for (unsigned r = 0; r < thread_count; ++r)
        EXPECT_EQ(0u, wrong[r]) << "reader " << r;
}

// One writer's whole life on its own tree: random insertions (committed),
// then, in one transaction, rounds of deleting and re-inserting the
// odd-indexed records until the deletions force global rebuilds, and a last
// deletion of the odd-indexed records.
struct writer_result {
    std::size_t wrong = 0;
    std::uint32_t global_rebuilds = 0;
};

writer_result write_many(const tree_storage &t, std::uint64_t seed, bool commit)
{
    writer_result result;
    std::mt19937_64 random(seed);
    fill(t, seed);
    in_transaction(t.where, commit, [&] {
        std::vector<std::size_t> odd;
        for (std::size_t i = 1; i < t.n; i += 2)
            odd.push_back(i);
        std::uint32_t last_deletions = 0;
        for (int round = 0; round < 24; ++round) {
            std::shuffle(odd.begin(), odd.end(), random);
            for (std::size_t i : odd) {
                const probe key(static_cast<std::int64_t>(2 * i));
                result.wrong += gbt_delete(t.root, key.node(), compare_items) != t.at(i);
            }
            // A global rebuild shows as the deletion count starting again.
            const std::uint32_t deletions =
                static_cast<const gbt_root *>(vorbel_host_region_backing(t.root))->deletions;
            result.global_rebuilds += deletions < last_deletions;
            last_deletions = deletions;
            std::shuffle(odd.begin(), odd.end(), random);
            for (std::size_t i : odd)
                result.wrong += gbt_insert(t.root, t.at(i), compare_items) != t.at(i);
        }
        // Leave only the even-indexed records.
        for (std::size_t i = 1; i < t.n; i += 2) {
            const probe key(static_cast<std::int64_t>(2 * i));
            result.wrong += gbt_delete(t.root, key.node(), compare_items) != t.at(i);
        }
    });
    return result;
}

// The tree's records in order, as indices, and its size.
std::pair<std::vector<std::size_t>, std::uint32_t> contents(const tree_storage &t)
{
    std::vector<std::size_t> indices;
    std::uint32_t size = 0;
    in_transaction(t.where == memory::ordinary ? memory::ordinary : memory::region_direct, true, [&] {
        gbt_cursor cursor;
        for (gbt_node *v = gbt_cursor_first(&cursor, t.root, compare_items); v != nullptr;
             v = gbt_cursor_next(&cursor))
            indices.push_back(static_cast<std::size_t>(reinterpret_cast<item *>(v) - t.records));
        size = gbt_size(t.root);
    });
    return {indices, size};
}

class SeparateTreeWriters : public ::testing::TestWithParam<mode_case> {};

TEST_P(SeparateTreeWriters, ThreadsWriteTheirOwnTreesInParallel)
{
    const memory where = GetParam().where;
    constexpr std::size_t n = 600;
    std::vector<std::unique_ptr<tree_storage>> trees;
    for (unsigned w = 0; w < thread_count; ++w)
        trees.push_back(std::make_unique<tree_storage>(where, n));
    // In the region every other writer aborts its transaction at the end,
    // while the others still write.
    auto commits = [&](unsigned w) { return !in_region(where) || w % 2 == 0; };
    std::vector<writer_result> results(thread_count);
    std::vector<std::thread> writers;
    for (unsigned w = 0; w < thread_count; ++w)
        writers.emplace_back([&, w] { results[w] = write_many(*trees[w], 1000 + w, commits(w)); });
    for (auto &thread : writers)
        thread.join();
    std::vector<std::size_t> all, even;
    for (std::size_t i = 0; i < n; ++i) {
        all.push_back(i);
        if (i % 2 == 0)
            even.push_back(i);
    }
    for (unsigned w = 0; w < thread_count; ++w) {
        EXPECT_EQ(0u, results[w].wrong) << "writer " << w;
        EXPECT_GE(results[w].global_rebuilds, 1u) << "writer " << w;
        const auto [indices, size] = contents(*trees[w]);
        const auto &expected = commits(w) ? even : all;
        EXPECT_EQ(expected, indices) << "writer " << w;
        EXPECT_EQ(expected.size(), size) << "writer " << w;
    }
}

auto mode_name = [](const auto &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Modes, SharedTreeReaders, ::testing::ValuesIn(modes), mode_name);
INSTANTIATE_TEST_SUITE_P(Modes, SeparateTreeWriters, ::testing::ValuesIn(modes), mode_name);

} // namespace
