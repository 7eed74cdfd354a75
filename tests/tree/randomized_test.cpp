// Seeded randomized comparison against std::set (support/shadow_set.h) on
// ordinary memory: results, counters and structure checked after every
// operation. Every test runs twice, with the plain and with the _ctx form of
// every comparing call, from the same seeds. Set VORBEL_TEST_SEED to rerun
// with another seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/shadow_set.h"

namespace vorbel_test {
namespace {

std::uint64_t seed_for(std::uint64_t fixed)
{
    const char *env = std::getenv("VORBEL_TEST_SEED");
    return env != nullptr ? std::strtoull(env, nullptr, 0) : fixed;
}

enum class order { sorted, reversed, random };
const char *name(order o)
{
    return o == order::sorted ? "sorted" : o == order::reversed ? "reversed" : "random";
}

// Keys 0, 2, 4, ... (odd keys stay free for the mixed phase) in the order.
std::vector<std::int64_t> bulk_keys(std::size_t count, order o, std::mt19937_64 &rng)
{
    std::vector<std::int64_t> keys(count);
    for (std::size_t i = 0; i < count; ++i)
        keys[i] = 2 * static_cast<std::int64_t>(i);
    if (o == order::reversed)
        std::reverse(keys.begin(), keys.end());
    if (o == order::random)
        std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
}

// The comparator form of a run: plain, or _ctx with the shadow set's context.
class Randomized : public ::testing::TestWithParam<bool> {
protected:
    bool context_forms() const { return GetParam(); }
    // After a run in the _ctx forms: the comparator saw only their context.
    void expect_context_used(const shadow_set &tree) const
    {
        if (context_forms())
            EXPECT_GT(tree.context_calls(), 0u);
        else
            EXPECT_EQ(tree.context_calls(), 0u);
    }
};

struct bulk_case {
    std::size_t size;
    order input;
    std::uint64_t seed;
};

// Insertion of a bulk (depth bound checked throughout), mixed operations,
// then removal of everything.
TEST_P(Randomized, BulkInsertMixedOperationsThenRemoval)
{
    const bulk_case cases[] = {
        {1000, order::sorted, 101},  {1000, order::reversed, 102},  {1000, order::random, 103},
        {20000, order::sorted, 104}, {20000, order::reversed, 105}, {20000, order::random, 106},
    };
    for (const auto &c : cases) {
        const std::uint64_t seed = seed_for(c.seed);
        SCOPED_TRACE(std::to_string(c.size) + " " + name(c.input) + " keys, seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        shadow_set tree({.key_count = 2 * static_cast<std::int64_t>(c.size),
                         .check_budget = 256,
                         .context_forms = context_forms()});
        for (std::int64_t k : bulk_keys(c.size, c.input, rng))
            ASSERT_TRUE(tree.insert(k));
        ASSERT_TRUE(tree.check());
        for (int i = 0; i < 4000; ++i)
            ASSERT_TRUE(tree.random_step(rng));
        ASSERT_TRUE(tree.resume());
        std::vector<std::int64_t> left(tree.keys().begin(), tree.keys().end());
        std::shuffle(left.begin(), left.end(), rng);
        for (std::int64_t k : left)
            ASSERT_TRUE(tree.erase(k));
        ASSERT_TRUE(tree.check());
        EXPECT_EQ(tree.size(), 0u);
        expect_context_used(tree);
    }
}

// A small key space under heavy churn: many global rebuilds, every
// operation fully validated.
TEST_P(Randomized, SmallTreeChurn)
{
    for (std::int64_t keys : {4, 16, 64}) {
        const std::uint64_t seed = seed_for(200 + static_cast<std::uint64_t>(keys));
        SCOPED_TRACE(std::to_string(keys) + " keys, seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        shadow_set tree({.key_count = keys, .context_forms = context_forms()});
        for (int i = 0; i < 20000; ++i)
            ASSERT_TRUE(tree.random_step(rng));
        ASSERT_TRUE(tree.check());
        EXPECT_GT(tree.global_rebuilds(), 5u) << "the churn is meant to reach the global rebuild";
        expect_context_used(tree);
    }
}

// Bulk loading with rebalancing suspended, a rebuild on demand, then mixed
// operations on the rebuilt tree.
TEST_P(Randomized, SuspendedBulkLoadThenRebuild)
{
    for (order o : {order::sorted, order::random}) {
        const std::uint64_t seed = seed_for(o == order::sorted ? 301 : 302);
        SCOPED_TRACE(std::string(name(o)) + " bulk, seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        const std::size_t size = o == order::sorted ? 3000 : 30000; // a sorted bulk is a chain
        shadow_set tree({.key_count = 2 * static_cast<std::int64_t>(size),
                         .check_budget = 256,
                         .context_forms = context_forms()});
        ASSERT_TRUE(tree.suspend());
        for (std::int64_t k : bulk_keys(size, o, rng))
            ASSERT_TRUE(tree.insert(k));
        ASSERT_TRUE(tree.resume());
        ASSERT_TRUE(tree.rebalance());
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE(tree.random_step(rng));
        ASSERT_TRUE(tree.check());
        expect_context_used(tree);
    }
}

INSTANTIATE_TEST_SUITE_P(ComparatorForms, Randomized, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "ctx" : "plain"); });

} // namespace
} // namespace vorbel_test
