#include "support/shadow_set.h"

#include <iterator>
#include <optional>

#include "support/gtest_validator.h"

namespace vorbel_test {

shadow_set::shadow_set(const options &opts) : options_(opts)
{
    const auto count = static_cast<std::size_t>(options_.key_count) + 1;
    if (options_.storage == nullptr) {
        own_storage_ = std::make_unique<item[]>(count);
        storage_ = own_storage_.get();
    } else {
        storage_ = options_.storage;
    }
    root_ = options_.root != nullptr ? options_.root : &own_root_;
    item *plain = plain_address(storage_);
    for (std::size_t k = 0; k < count; ++k) {
        plain[k].node = {nullptr, nullptr};
        plain[k].key = static_cast<std::int64_t>(k);
    }
    run([&] { gbt_root_init(root_); });
}

std::int32_t shadow_set::compare_in_context(const gbt_node *a, const gbt_node *b, void *context)
{
    auto *c = static_cast<call_context *>(context);
    if (c == nullptr || c->self != c)
        ADD_FAILURE() << "comparator handed context " << context << ", not the shadow set's";
    else
        ++c->calls;
    return compare_items(a, b);
}

void shadow_set::run(const std::function<void()> &library_call)
{
    if (options_.around)
        options_.around(library_call);
    else
        library_call();
}

void shadow_set::begin(std::string what)
{
    ++operations_;
    ++since_check_;
    operation_ = std::move(what);
}

::testing::AssertionResult shadow_set::fail(const std::string &why) const
{
    return ::testing::AssertionFailure() << "operation #" << operations_ << " (" << operation_ << ", "
                                         << keys_.size() << " keys before or after): " << why;
}

::testing::AssertionResult shadow_set::expect_node(gbt_node *actual, const std::int64_t *expected_key) const
{
    if (expected_key == nullptr) {
        if (actual != nullptr)
            return fail("expected NULL, got key " + std::to_string(key_of(actual)));
        return ::testing::AssertionSuccess();
    }
    if (actual != node(*expected_key))
        return fail("expected the node of key " + std::to_string(*expected_key) + ", got " +
                    (actual == nullptr ? std::string("NULL") : "key " + std::to_string(key_of(actual))));
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult shadow_set::finish(bool perfect_expected)
{
    const gbt_root &r = record();
    if (r.treeweight != keys_.size() + 1)
        return fail("treeweight " + std::to_string(r.treeweight) + " for " + std::to_string(keys_.size()) +
                    " keys");
    if (r.deletions != deletions_)
        return fail("deletions " + std::to_string(r.deletions) + ", expected " + std::to_string(deletions_));
    if ((r.suspended != 0) != suspended_)
        return fail("suspended is " + std::to_string(r.suspended));
    const bool small = keys_.size() <= 64;
    if (perfect_expected || small || since_check_ * options_.check_budget >= keys_.size()) {
        since_check_ = 0;
        verify_options v;
        v.check_depth_bound = depth_bound_holds_;
        v.check_perfect_shape = perfect_expected;
        if (auto result = verify(*root_, v); !result)
            return fail(result.message());
        // gbt_check finds no fault, and warns exactly when rebalancing is
        // active and a node lies deeper than the table admits for
        // treeweight + deletions, which only growth while suspended leaves.
        gbt_check_result checked = GBT_CHECK_OK;
        run([&] {
            checked = options_.context_forms ? gbt_check_ctx(root_, compare_in_context, &context_)
                                             : gbt_check(root_, compare_items);
        });
        const bool too_deep =
            !suspended_ &&
            tree_height(r.root_node) >
                static_cast<std::size_t>(max_depth_for_weight(std::int64_t{r.treeweight} + r.deletions));
        if (checked != (too_deep ? GBT_CHECK_DEPTH : GBT_CHECK_OK))
            return fail("gbt_check gave " + std::to_string(checked) +
                        (too_deep ? ", expected the depth warning" : ""));
        if (too_deep && !grown_while_suspended_)
            return fail("a node deeper than the depth table admits, with no growth while suspended");
        // The tree holds exactly the shadow's keys.
        const gbt_node *n = r.root_node;
        std::vector<const gbt_node *> stack;
        auto expected = keys_.begin();
        while (n != nullptr || !stack.empty()) {
            for (; n != nullptr; n = plain_address(n)->left)
                stack.push_back(n);
            n = stack.back();
            stack.pop_back();
            if (expected == keys_.end() || n != node(*expected))
                return fail("tree holds key " + std::to_string(key_of(n)) + " where the shadow has " +
                            (expected == keys_.end() ? std::string("nothing") : std::to_string(*expected)));
            ++expected;
            n = plain_address(n)->right;
        }
        if (expected != keys_.end())
            return fail("key " + std::to_string(*expected) + " is missing from the tree");
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult shadow_set::insert(std::int64_t key)
{
    begin("insert " + std::to_string(key));
    const bool present = keys_.count(key) != 0;
    gbt_node *offered = present ? &storage_[options_.key_count].node : node(key);
    item &plain_offered = *reinterpret_cast<item *>(plain_address(offered));
    if (present) {
        plain_offered.key = key;
        // Stale children must be cleared by the insertion itself.
        plain_offered.node = {offered, offered};
    }
    gbt_node *result = nullptr;
    run([&] {
        result = options_.context_forms ? gbt_insert_ctx(root_, offered, compare_in_context, &context_)
                                        : gbt_insert(root_, offered, compare_items);
    });
    if (auto r = expect_node(result, &key); !r)
        return r;
    if (present) {
        if (plain_offered.node.left != nullptr || plain_offered.node.right != nullptr)
            return fail("the refused node keeps a child");
    } else {
        keys_.insert(key);
        if (suspended_) {
            depth_bound_holds_ = false;
            grown_while_suspended_ = true;
        }
    }
    return finish();
}

::testing::AssertionResult shadow_set::erase(std::int64_t key)
{
    begin("erase " + std::to_string(key));
    item probe{{nullptr, nullptr}, key};
    gbt_node *result = nullptr;
    run([&] {
        result = options_.context_forms ? gbt_delete_ctx(root_, &probe.node, compare_in_context, &context_)
                                        : gbt_delete(root_, &probe.node, compare_items);
    });
    const bool present = keys_.count(key) != 0;
    if (auto r = expect_node(result, present ? &key : nullptr); !r)
        return r;
    return removal_done(present ? std::optional<std::int64_t>(key) : std::nullopt, true);
}

::testing::AssertionResult shadow_set::removal_done(std::optional<std::int64_t> removed, bool may_rebuild)
{
    if (removed) {
        keys_.erase(*removed);
        ++deletions_;
        depth_bound_holds_ = false;
    }
    const auto weight = static_cast<std::int64_t>(keys_.size()) + 1;
    const bool rebuilt = may_rebuild && !suspended_ && weight >= 4 && deletions_ > 10 * weight;
    if (rebuilt) {
        ++global_rebuilds_;
        deletions_ = 0;
        depth_bound_holds_ = true;
        grown_while_suspended_ = false;
    }
    return finish(rebuilt);
}

::testing::AssertionResult shadow_set::erase_first()
{
    begin("erase_first");
    gbt_node *result = nullptr;
    run([&] { result = gbt_delete_first(root_); });
    const std::int64_t *want = keys_.empty() ? nullptr : &*keys_.begin();
    if (auto r = expect_node(result, want); !r)
        return r;
    // An empty tree is left as it is: no node, no rebuild.
    return removal_done(want != nullptr ? std::optional<std::int64_t>(*want) : std::nullopt, want != nullptr);
}

::testing::AssertionResult shadow_set::erase_last()
{
    begin("erase_last");
    gbt_node *result = nullptr;
    run([&] { result = gbt_delete_last(root_); });
    const std::int64_t *want = keys_.empty() ? nullptr : &*keys_.rbegin();
    if (auto r = expect_node(result, want); !r)
        return r;
    return removal_done(want != nullptr ? std::optional<std::int64_t>(*want) : std::nullopt, want != nullptr);
}

::testing::AssertionResult shadow_set::cursor_erase(std::int64_t key, bool step_forward)
{
    begin("cursor_erase " + std::to_string(key) + (step_forward ? ", then next" : ", then prev"));
    item probe{{nullptr, nullptr}, key};
    gbt_node *sought = nullptr, *removed = nullptr, *landed = nullptr, *stepped = nullptr;
    run([&] {
        gbt_cursor cursor;
        sought = options_.context_forms
                     ? gbt_cursor_seek_ctx(&cursor, root_, &probe.node, compare_in_context, &context_)
                     : gbt_cursor_seek(&cursor, root_, &probe.node, compare_items);
        removed = gbt_cursor_delete(&cursor);
        landed = gbt_cursor_node(&cursor);
        stepped = step_forward ? gbt_cursor_next(&cursor) : gbt_cursor_prev(&cursor);
    });
    const auto at = keys_.lower_bound(key);
    const std::int64_t *want = at == keys_.end() ? nullptr : &*at;
    if (auto r = expect_node(sought, want); !r)
        return r;
    if (auto r = expect_node(removed, want); !r)
        return r;
    if (want == nullptr) { // past the last: nothing removed, no rebuild
        if (!expect_node(stepped, step_forward || keys_.empty() ? nullptr : &*keys_.rbegin()))
            return fail("the step from past the last after deleting nothing");
        return removal_done(std::nullopt, false);
    }
    const std::int64_t gone = *want;
    const auto after = std::next(at);
    const std::int64_t *successor = after == keys_.end() ? nullptr : &*after;
    if (auto r = expect_node(landed, successor); !r)
        return fail("the cursor is not on the successor: " + std::string(r.message()));
    const std::int64_t *expected_step = nullptr;
    if (step_forward) {
        if (successor != nullptr && std::next(after) != keys_.end())
            expected_step = &*std::next(after);
    } else if (at != keys_.begin()) {
        expected_step = &*std::prev(at);
    }
    if (auto r = expect_node(stepped, expected_step); !r)
        return fail(std::string("the step after the deletion: ") + r.message());
    return removal_done(gone, true);
}

::testing::AssertionResult shadow_set::lookup(std::int64_t key)
{
    begin("lookup " + std::to_string(key));
    item probe{{nullptr, nullptr}, key};
    gbt_node *result = nullptr;
    run([&] {
        result = options_.context_forms ? gbt_lookup_ctx(root_, &probe.node, compare_in_context, &context_)
                                        : gbt_lookup(root_, &probe.node, compare_items);
    });
    if (auto r = expect_node(result, keys_.count(key) ? &key : nullptr); !r)
        return r;
    return finish();
}

::testing::AssertionResult shadow_set::next(std::int64_t key)
{
    begin("next " + std::to_string(key));
    item probe{{nullptr, nullptr}, key};
    gbt_node *result = nullptr;
    run([&] {
        result = options_.context_forms ? gbt_get_next_ctx(root_, &probe.node, compare_in_context, &context_)
                                        : gbt_get_next(root_, &probe.node, compare_items);
    });
    const auto it = keys_.upper_bound(key);
    if (auto r = expect_node(result, it == keys_.end() ? nullptr : &*it); !r)
        return r;
    return finish();
}

::testing::AssertionResult shadow_set::prev(std::int64_t key)
{
    begin("prev " + std::to_string(key));
    item probe{{nullptr, nullptr}, key};
    gbt_node *result = nullptr;
    run([&] {
        result = options_.context_forms ? gbt_get_prev_ctx(root_, &probe.node, compare_in_context, &context_)
                                        : gbt_get_prev(root_, &probe.node, compare_items);
    });
    const auto it = keys_.lower_bound(key);
    if (auto r = expect_node(result, it == keys_.begin() ? nullptr : &*std::prev(it)); !r)
        return r;
    return finish();
}

::testing::AssertionResult shadow_set::next_or_equal(std::int64_t key)
{
    begin("next_or_equal " + std::to_string(key));
    item probe{{nullptr, nullptr}, key};
    gbt_node *result = nullptr;
    run([&] {
        result = options_.context_forms
                     ? gbt_get_next_or_equal_ctx(root_, &probe.node, compare_in_context, &context_)
                     : gbt_get_next_or_equal(root_, &probe.node, compare_items);
    });
    const auto it = keys_.lower_bound(key);
    if (auto r = expect_node(result, it == keys_.end() ? nullptr : &*it); !r)
        return r;
    return finish();
}

::testing::AssertionResult shadow_set::prev_or_equal(std::int64_t key)
{
    begin("prev_or_equal " + std::to_string(key));
    item probe{{nullptr, nullptr}, key};
    gbt_node *result = nullptr;
    run([&] {
        result = options_.context_forms
                     ? gbt_get_prev_or_equal_ctx(root_, &probe.node, compare_in_context, &context_)
                     : gbt_get_prev_or_equal(root_, &probe.node, compare_items);
    });
    const auto it = keys_.upper_bound(key);
    if (auto r = expect_node(result, it == keys_.begin() ? nullptr : &*std::prev(it)); !r)
        return r;
    return finish();
}

::testing::AssertionResult shadow_set::next_threaded(std::int64_t key)
{
    begin("next_threaded " + std::to_string(key));
    const auto it = keys_.find(key);
    if (it == keys_.end())
        return fail("key not in the tree (test error)");
    gbt_node *result = nullptr;
    run([&] {
        result = options_.context_forms
                     ? gbt_get_next_threaded_ctx(root_, node(key), compare_in_context, &context_)
                     : gbt_get_next_threaded(root_, node(key), compare_items);
    });
    const auto after = std::next(it);
    if (auto r = expect_node(result, after == keys_.end() ? nullptr : &*after); !r)
        return r;
    return finish();
}

::testing::AssertionResult shadow_set::prev_threaded(std::int64_t key)
{
    begin("prev_threaded " + std::to_string(key));
    const auto it = keys_.find(key);
    if (it == keys_.end())
        return fail("key not in the tree (test error)");
    gbt_node *result = nullptr;
    run([&] {
        result = options_.context_forms
                     ? gbt_get_prev_threaded_ctx(root_, node(key), compare_in_context, &context_)
                     : gbt_get_prev_threaded(root_, node(key), compare_items);
    });
    if (auto r = expect_node(result, it == keys_.begin() ? nullptr : &*std::prev(it)); !r)
        return r;
    return finish();
}

::testing::AssertionResult shadow_set::first()
{
    begin("first");
    gbt_node *result = nullptr;
    run([&] { result = gbt_get_first(root_); });
    if (auto r = expect_node(result, keys_.empty() ? nullptr : &*keys_.begin()); !r)
        return r;
    return finish();
}

::testing::AssertionResult shadow_set::last()
{
    begin("last");
    gbt_node *result = nullptr;
    run([&] { result = gbt_get_last(root_); });
    if (auto r = expect_node(result, keys_.empty() ? nullptr : &*keys_.rbegin()); !r)
        return r;
    return finish();
}

::testing::AssertionResult shadow_set::suspend()
{
    begin("suspend");
    run([&] { gbt_suspend_rebalancing(root_); });
    suspended_ = true;
    if (record().suspended != 1)
        return fail("suspended is " + std::to_string(record().suspended) + " after suspending");
    return finish();
}

::testing::AssertionResult shadow_set::resume()
{
    begin("resume");
    run([&] { gbt_resume_rebalancing(root_); });
    suspended_ = false;
    return finish();
}

::testing::AssertionResult shadow_set::rebalance()
{
    begin("rebalance");
    run([&] { gbt_perfect_balance_root(root_, record().treeweight); });
    depth_bound_holds_ = true;
    grown_while_suspended_ = false;
    return finish(true);
}

::testing::AssertionResult shadow_set::check()
{
    begin("check");
    since_check_ = keys_.size() + 1; // forces the full validation
    return finish();
}

::testing::AssertionResult shadow_set::random_step(std::mt19937_64 &rng)
{
    const std::int64_t n = options_.key_count;
    auto any_key = [&] { return std::uniform_int_distribution<std::int64_t>(-1, n)(rng); };
    auto present_key = [&]() -> std::int64_t {
        auto it = keys_.lower_bound(std::uniform_int_distribution<std::int64_t>(0, n - 1)(rng));
        return it == keys_.end() ? *keys_.begin() : *it;
    };
    const int roll = std::uniform_int_distribution<int>(0, 999)(rng);
    if (roll < 450)
        return insert(std::uniform_int_distribution<std::int64_t>(0, n - 1)(rng));
    if (roll < 680)
        return erase(roll % 2 == 0 && !keys_.empty() ? present_key() : any_key());
    if (roll < 700)
        return roll % 2 == 0 ? erase_first() : erase_last();
    if (roll < 750)
        return cursor_erase(any_key(), roll % 2 == 0);
    if (roll < 820)
        return lookup(roll % 2 == 0 && !keys_.empty() ? present_key() : any_key());
    if (roll < 850)
        return next(any_key());
    if (roll < 870)
        return next_or_equal(any_key());
    if (roll < 900)
        return prev(any_key());
    if (roll < 920)
        return prev_or_equal(any_key());
    if (roll < 960 && !keys_.empty())
        return roll % 2 == 0 ? next_threaded(present_key()) : prev_threaded(present_key());
    if (roll < 980)
        return roll % 2 == 0 ? first() : last();
    if (roll < 992)
        return suspended_ ? resume() : suspend();
    return rebalance();
}

} // namespace vorbel_test
