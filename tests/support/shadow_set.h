// shadow_set: a tree of items mirrored by a std::set<int64_t>, for randomized
// tests. Every operation runs the library call, checks its result against the
// set and against the rules of the counters (treeweight, deletions, the global
// rebuild after more than 10 * treeweight deletions), and validates the tree
// (support/validator.h, and gbt_check against the same verdict and depth
// bound): on every operation while the tree is small, and on
// big trees often enough that validation costs about `check_budget` node
// visits per operation. Each operation returns an assertion result that
// names the operation (its number and arguments) and the fault:
//
//   shadow_set tree({.key_count = 1000});
//   SCOPED_TRACE("seed " + std::to_string(seed));
//   for (int i = 0; i < 5000; ++i)
//       ASSERT_TRUE(tree.random_step(rng));
//
// Key k is always the item storage[k]; one more item, storage[key_count],
// is offered when a key already in the tree is inserted again. Storage and
// root record may be supplied by the caller (for instance records in a
// transactional region, presented with bit 62 set); `around` then wraps
// every library call (for instance in a transaction). The shadow set reads
// records only through their ordinary memory (bit 62 cleared). With
// `context_forms`, every call that compares is made in its _ctx form, with a
// comparator that checks it is handed the shadow set's context.
#ifndef VORBEL_TESTS_SUPPORT_SHADOW_SET_H
#define VORBEL_TESTS_SUPPORT_SHADOW_SET_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "support/item.h"
#include "vorbel/gbt.h"

namespace vorbel_test {

class shadow_set {
public:
    struct options {
        std::int64_t key_count = 0; // keys 0 .. key_count - 1
        item *storage = nullptr;    // key_count + 1 items; nullptr: own storage
        gbt_root *root = nullptr;   // nullptr: own root record
        std::function<void(const std::function<void()> &)> around; // wraps each library call
        std::size_t check_budget = 256;                            // node visits of validation per operation
        bool context_forms = false;                                // the _ctx form of every comparing call
    };

    explicit shadow_set(const options &opts);
    shadow_set(const shadow_set &) = delete;
    shadow_set &operator=(const shadow_set &) = delete;

    // Inserts storage[key]; if key is present, offers the spare item instead,
    // which must be refused with the present node.
    ::testing::AssertionResult insert(std::int64_t key);
    ::testing::AssertionResult erase(std::int64_t key);
    // gbt_delete_first / gbt_delete_last.
    ::testing::AssertionResult erase_first();
    ::testing::AssertionResult erase_last();
    // gbt_cursor_seek to the lower bound of key, gbt_cursor_delete there, then
    // one step (forward or back) from where the cursor is left, in one library
    // call: the cursor lands on the removed node's successor, and the step
    // gives the successor's successor or the removed node's predecessor.
    ::testing::AssertionResult cursor_erase(std::int64_t key, bool step_forward);
    ::testing::AssertionResult lookup(std::int64_t key);
    // gbt_get_next / gbt_get_prev with a free key record (any key).
    ::testing::AssertionResult next(std::int64_t key);
    ::testing::AssertionResult prev(std::int64_t key);
    // gbt_get_next_or_equal / gbt_get_prev_or_equal with a free key record.
    ::testing::AssertionResult next_or_equal(std::int64_t key);
    ::testing::AssertionResult prev_or_equal(std::int64_t key);
    // gbt_get_next_threaded / _prev_threaded from the node of a present key.
    ::testing::AssertionResult next_threaded(std::int64_t key);
    ::testing::AssertionResult prev_threaded(std::int64_t key);
    ::testing::AssertionResult first();
    ::testing::AssertionResult last();
    ::testing::AssertionResult suspend();
    ::testing::AssertionResult resume();
    // gbt_perfect_balance_root with the tree's weight: the tree must come out
    // perfectly balanced with its counters unchanged.
    ::testing::AssertionResult rebalance();
    // Full validation now.
    ::testing::AssertionResult check();
    // One operation chosen at random (mostly insertions and deletions).
    ::testing::AssertionResult random_step(std::mt19937_64 &rng);

    const std::set<std::int64_t> &keys() const { return keys_; }
    std::size_t size() const { return keys_.size(); }
    gbt_root *root() const { return root_; }
    gbt_node *node(std::int64_t key) const { return &storage_[key].node; }
    std::size_t operations() const { return operations_; }
    // Global rebuilds that deletions were expected to make (and made).
    std::size_t global_rebuilds() const { return global_rebuilds_; }
    // Comparator calls made in the _ctx forms (with the right context).
    std::size_t context_calls() const { return context_.calls; }

private:
    void run(const std::function<void()> &call);
    void begin(std::string what);
    ::testing::AssertionResult fail(const std::string &why) const;
    ::testing::AssertionResult expect_node(gbt_node *actual, const std::int64_t *expected_key) const;
    ::testing::AssertionResult finish(bool perfect_expected = false);
    // The counters after a removal of `removed` (or after gbt_delete found
    // nothing, which may still rebuild): deletions, the global rebuild.
    ::testing::AssertionResult removal_done(std::optional<std::int64_t> removed, bool may_rebuild);
    static std::int32_t compare_in_context(const gbt_node *a, const gbt_node *b, void *context);
    const gbt_root &record() const { return *plain_address(root_); }

    options options_;
    std::unique_ptr<item[]> own_storage_;
    gbt_root own_root_{};
    item *storage_;
    gbt_root *root_;
    std::set<std::int64_t> keys_;
    std::uint32_t deletions_ = 0;
    bool suspended_ = false;
    bool depth_bound_holds_ = true;      // every change since the last full rebuild was an active insertion
    bool grown_while_suspended_ = false; // an insertion while suspended since the last full rebuild
    std::size_t operations_ = 0;
    std::size_t global_rebuilds_ = 0;
    std::size_t since_check_ = 0;
    std::string operation_;
    // The context of the _ctx calls: points to itself, so that the
    // comparator sees whether it was handed this one.
    struct call_context {
        const call_context *self;
        std::size_t calls;
    } context_{&context_, 0};
};

} // namespace vorbel_test

#endif
