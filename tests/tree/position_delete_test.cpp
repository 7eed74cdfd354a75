// Deletion at a position (gbt_delete_first, gbt_delete_last,
// gbt_cursor_delete) against gbt_delete of the same node. Two trees are built
// alike; one loses nodes by position, the other by key, and after every step
// they must be identical node for node, with the same counters and the same
// number of writes. Scripts of random steps cover balanced trees, trees
// grown while suspended far deeper than a cursor's path, deletions while
// suspended, and enough deletions to set off global rebuilds.
//
// Memory modes: with the stand-in host linked, ordinary memory and records in
// its region read directly or through the accessors; there each step runs
// in a transaction that is aborted first (every byte must come back), then
// committed. Built with VORBEL_TEST_NO_HOST, the same scripts run on ordinary
// memory in a process without a host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/gtest_validator.h"
#include "support/item.h"
#include "vorbel/gbt.h"
#if !defined(VORBEL_TEST_NO_HOST)
#include "vorbel/standin_host.h"
#endif

namespace vorbel_test {
namespace {

constexpr std::int64_t capacity = 700;

struct twin_block {
    gbt_root roots[2];
    item items[2][capacity];
};

constexpr int by_position = 0; // the side that deletes by position
constexpr int by_key = 1;      // the side that deletes by key

struct mode {
    const char *name;
    bool region;
    int read; // vorbel_host_read_mode
};

#if defined(VORBEL_TEST_NO_HOST)
const mode modes[] = {{"no_host", false, 0}};
#else
const mode modes[] = {{"ordinary", false, VORBEL_HOST_READ_DIRECT},
                      {"region_direct", true, VORBEL_HOST_READ_DIRECT},
                      {"region_mediated", true, VORBEL_HOST_READ_MEDIATED}};
#endif

// Writes an operation made (memset, writeptr and write32 each count one); 0 on
// ordinary memory, which never reaches an accessor.
std::uint64_t writes_since_reset()
{
#if defined(VORBEL_TEST_NO_HOST)
    return 0;
#else
    vorbel_host_access_counts c{};
    vorbel_host_get_access_counts(&c);
    return c.writeptr + c.write32 + c.memset;
#endif
}

void reset_counts()
{
#if !defined(VORBEL_TEST_NO_HOST)
    vorbel_host_reset_access_counts();
#endif
}

// The context comparator of the cursors positioned by _ctx calls.
int context_tag;
std::int32_t compare_in_context(const gbt_node *a, const gbt_node *b, void *context)
{
    EXPECT_EQ(context, &context_tag);
    return compare_items(a, b);
}

class twins {
public:
    explicit twins(const mode &m) : mode_(m)
    {
#if !defined(VORBEL_TEST_NO_HOST)
        if (m.region)
            block_ = static_cast<twin_block *>(vorbel_host_region_alloc(sizeof(twin_block)));
#endif
        if (block_ == nullptr) {
            own_ = std::make_unique<twin_block>();
            block_ = own_.get();
        }
        for (int side : {by_position, by_key})
            for (std::int64_t k = 0; k < capacity; ++k)
                plain().items[side][k] = {{nullptr, nullptr}, k};
        run([&] {
            gbt_root_init(root(by_position));
            gbt_root_init(root(by_key));
        });
    }

    twin_block &plain() const { return *plain_address(block_); }
    gbt_root *root(int side) const { return &block_->roots[side]; }
    const gbt_root &record(int side) const { return plain().roots[side]; }
    gbt_node *node(int side, std::int64_t key) const { return &block_->items[side][key].node; }

    // Runs `call` on both trees: directly on ordinary memory; in the region,
    // aborted (every byte and *cursor must come back as they were), then
    // committed.
    template <class Call>
    void run(Call &&call, gbt_cursor *cursor = nullptr)
    {
#if !defined(VORBEL_TEST_NO_HOST)
        if (mode_.region) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(&plain());
            const std::vector<unsigned char> before(bytes, bytes + sizeof(twin_block));
            gbt_cursor saved{};
            if (cursor != nullptr)
                saved = *cursor;
            vorbel_host_begin(static_cast<vorbel_host_read_mode>(mode_.read));
            call();
            vorbel_host_abort();
            ASSERT_TRUE(std::memcmp(before.data(), bytes, before.size()) == 0) << "abort left bytes changed";
            if (cursor != nullptr)
                *cursor = saved;
            vorbel_host_begin(static_cast<vorbel_host_read_mode>(mode_.read));
            call();
            vorbel_host_commit();
            return;
        }
#endif
        call();
    }

    // Both trees have the same shape over the same keys, and the same counters.
    ::testing::AssertionResult identical() const
    {
        const gbt_root &a = record(by_position), &b = record(by_key);
        if (a.treeweight != b.treeweight || a.deletions != b.deletions || a.suspended != b.suspended)
            return ::testing::AssertionFailure()
                   << "counters differ: treeweight " << a.treeweight << " / " << b.treeweight
                   << ", deletions " << a.deletions << " / " << b.deletions << ", suspended " << a.suspended
                   << " / " << b.suspended;
        verify_options v;
        if (auto r = verify(a, v); !r)
            return r;
        std::vector<std::pair<const gbt_node *, const gbt_node *>> stack{{a.root_node, b.root_node}};
        while (!stack.empty()) {
            auto [x, y] = stack.back();
            stack.pop_back();
            if ((x == nullptr) != (y == nullptr))
                return ::testing::AssertionFailure()
                       << "a child present on one side only, below key " << (x ? key_of(x) : key_of(y));
            if (x == nullptr)
                continue;
            if (key_of(x) != key_of(y))
                return ::testing::AssertionFailure()
                       << "key " << key_of(x) << " where the other tree has " << key_of(y);
            stack.emplace_back(plain_address(x)->left, plain_address(y)->left);
            stack.emplace_back(plain_address(x)->right, plain_address(y)->right);
        }
        return ::testing::AssertionSuccess();
    }

private:
    const mode &mode_;
    std::unique_ptr<twin_block> own_;
    twin_block *block_ = nullptr;
};

enum class build { random, ascending, descending };

struct script {
    const char *name;
    std::int64_t size;
    build order;
    bool grow_suspended; // the build runs suspended (chains for ascending builds)
    int resume_at;       // the step before which rebalancing is resumed; -1 never
    int steps;
    int insert_percent; // steps that insert a missing key into both trees
    int toggle_percent; // steps that suspend or resume both trees
    std::uint64_t seed;
    // What the script is for: at least these many global rebuilds and
    // deletions at cursors without a path.
    std::size_t least_rebuilds, least_deep_cursor_deletions;
};

const script scripts[] = {
    {"random_balanced", 400, build::random, false, -1, 900, 35, 0, 1, 0, 0},
    // Chains 600 deep, cursors far past their path; no rebuild ever.
    {"ascending_chain_suspended", 600, build::ascending, true, -1, 500, 10, 0, 2, 0, 10},
    {"descending_chain_suspended", 600, build::descending, true, -1, 500, 10, 0, 3, 0, 10},
    // A chain 100 deep under churn while suspended, deletions piling up past
    // 10 * treeweight; resumed, the next deletion rebuilds the whole tree.
    {"chain_piled_then_resumed", 100, build::ascending, true, 2400, 3000, 50, 0, 4, 1, 10},
    // Small trees under churn, suspended now and then: many global rebuilds,
    // deletions piling up while suspended.
    {"small_churn_toggling", 24, build::random, false, -1, 4000, 48, 4, 5, 4, 0},
    {"random_suspended_mix", 300, build::random, true, 0, 1500, 40, 3, 6, 0, 0},
};

enum class removal { first, last, fresh_cursor, same_cursor };
const char *name_of(removal r)
{
    return r == removal::first          ? "delete_first"
           : r == removal::last         ? "delete_last"
           : r == removal::fresh_cursor ? "cursor_delete after a seek"
                                        : "cursor_delete again";
}

class PositionDelete : public ::testing::TestWithParam<std::tuple<mode, script>> {};

TEST_P(PositionDelete, LeavesTheTreeGbtDeleteOfTheSameNodeLeaves)
{
    const mode &m = std::get<0>(GetParam());
    const script &s = std::get<1>(GetParam());
    ASSERT_LE(s.size, capacity);
    twins t(m);
    std::mt19937_64 rng(s.seed);
    std::set<std::int64_t> keys;
    std::vector<std::int64_t> order(static_cast<std::size_t>(s.size));
    for (std::int64_t k = 0; k < s.size; ++k)
        order[static_cast<std::size_t>(k)] = k;
    if (s.order == build::random)
        std::shuffle(order.begin(), order.end(), rng);
    if (s.order == build::descending)
        std::reverse(order.begin(), order.end());
    bool suspended = s.grow_suspended;
    t.run([&] {
        for (int side : {by_position, by_key}) {
            if (s.grow_suspended)
                gbt_suspend_rebalancing(t.root(side));
            for (std::int64_t k : order)
                gbt_insert(t.root(side), t.node(side, k), compare_items);
        }
    });
    keys.insert(order.begin(), order.end());
    ASSERT_TRUE(t.identical());

    gbt_cursor cursor{};
    bool cursor_valid = false;    // no write to the tree since the cursor's last deletion
    std::int64_t cursor_key = -1; // the key under a valid cursor, -1 past an end
    std::size_t rebuilds = 0, deep_cursor_deletions = 0, by_kind[4] = {};
    for (int step = 0; step < s.steps; ++step) {
        const int roll = std::uniform_int_distribution<int>(0, 99)(rng);
        if (roll < s.toggle_percent || (step == s.resume_at && suspended)) {
            suspended = !suspended;
            t.run([&] {
                for (int side : {by_position, by_key})
                    suspended ? gbt_suspend_rebalancing(t.root(side)) : gbt_resume_rebalancing(t.root(side));
            });
            continue;
        }
        if (roll < s.toggle_percent + s.insert_percent || keys.empty()) {
            std::int64_t k = std::uniform_int_distribution<std::int64_t>(0, s.size - 1)(rng);
            if (keys.count(k))
                continue;
            t.run([&] {
                gbt_insert(t.root(by_position), t.node(by_position, k), compare_items);
                gbt_insert(t.root(by_key), t.node(by_key, k), compare_items);
            });
            keys.insert(k);
            cursor_valid = false;
            ASSERT_TRUE(t.identical()) << "after inserting " << k;
            continue;
        }

        auto kind = static_cast<removal>(std::uniform_int_distribution<int>(0, 3)(rng));
        if (kind == removal::same_cursor && (!cursor_valid || cursor_key < 0))
            kind = removal::fresh_cursor;
        // Where a fresh cursor goes: a random key's node, by seek (half of them
        // with the _ctx form) or by a few steps from the key before it.
        const std::int64_t target = *std::next(keys.begin(), std::uniform_int_distribution<std::ptrdiff_t>(
                                                                 0, std::ptrdiff_t(keys.size()) - 1)(rng));
        const bool with_context = rng() % 2 == 0;
        const int steps_after = int(rng() % 3); // moves of a kept cursor before its next deletion
        const bool step_forward = rng() % 2 == 0;
        SCOPED_TRACE("step " + std::to_string(step) + ": " + name_of(kind) + ", " +
                     std::to_string(keys.size()) + " keys");

        gbt_node *removed = nullptr, *removed_by_key = nullptr;
        std::uint64_t position_writes = 0, key_writes = 0;
        std::uint32_t depth_before = 0;
        const std::uint32_t deletions_before = t.record(by_position).deletions;
        t.run(
            [&] {
                gbt_root *root = t.root(by_position);
                if (kind == removal::fresh_cursor) {
                    item probe{{nullptr, nullptr}, target};
                    with_context
                        ? gbt_cursor_seek_ctx(&cursor, root, &probe.node, compare_in_context, &context_tag)
                        : gbt_cursor_seek(&cursor, root, &probe.node, compare_items);
                }
                depth_before = cursor.depth;
                reset_counts();
                switch (kind) {
                case removal::first:
                    removed = gbt_delete_first(root);
                    break;
                case removal::last:
                    removed = gbt_delete_last(root);
                    break;
                default:
                    removed = gbt_cursor_delete(&cursor);
                    break;
                }
                position_writes = writes_since_reset();
                if (removed == nullptr)
                    return;
                item probe{{nullptr, nullptr}, key_of(removed)};
                reset_counts();
                removed_by_key = gbt_delete(t.root(by_key), &probe.node, compare_items);
                key_writes = writes_since_reset();
            },
            &cursor);
        if (kind != removal::first && kind != removal::last)
            ASSERT_NE(removed, nullptr);
        if (removed == nullptr)
            continue;
        const std::int64_t gone = key_of(removed);
        const std::int64_t want = kind == removal::first          ? *keys.begin()
                                  : kind == removal::last         ? *keys.rbegin()
                                  : kind == removal::fresh_cursor ? target
                                                                  : cursor_key;
        ASSERT_EQ(gone, want);
        ASSERT_EQ(keys.count(gone), 1u);
        ASSERT_EQ(removed, t.node(by_position, gone));
        ASSERT_EQ(removed_by_key, t.node(by_key, gone));
        EXPECT_EQ(position_writes, key_writes) << "writes of the two deletions of " << gone;
        const auto after = keys.upper_bound(gone);
        keys.erase(gone);
        ASSERT_TRUE(t.identical()) << "after removing " << gone;
        ++by_kind[static_cast<int>(kind)];
        if (t.record(by_position).deletions < deletions_before)
            ++rebuilds;

        if (kind == removal::first || kind == removal::last) {
            cursor_valid = false;
            continue;
        }
        if (depth_before == 0)
            ++deep_cursor_deletions;
        // The cursor is on the successor, then moves a little for the next
        // deletion at it.
        ASSERT_EQ(gbt_cursor_node(&cursor), after == keys.end() ? nullptr : t.node(by_position, *after));
        cursor_valid = true;
        auto at = after;
        cursor_key = at == keys.end() ? -1 : *at;
        for (int i = 0; i < steps_after; ++i) {
            gbt_node *got = nullptr;
            t.run([&] { got = step_forward ? gbt_cursor_next(&cursor) : gbt_cursor_prev(&cursor); }, &cursor);
            if (step_forward) {
                if (at != keys.end())
                    ++at;
            } else {
                at = at == keys.begin() ? keys.end() : std::prev(at);
            }
            ASSERT_EQ(got, at == keys.end() ? nullptr : t.node(by_position, *at));
            cursor_key = at == keys.end() ? -1 : *at;
            if (got == nullptr)
                break;
        }
    }
    RecordProperty("global_rebuilds", std::to_string(rebuilds));
    RecordProperty("deep_cursor_deletions", std::to_string(deep_cursor_deletions));
    for (int k = 0; k < 4; ++k)
        EXPECT_GT(by_kind[k], 0u) << name_of(static_cast<removal>(k)) << " never ran";
    EXPECT_GE(rebuilds, s.least_rebuilds);
    EXPECT_GE(deep_cursor_deletions, s.least_deep_cursor_deletions);
}

INSTANTIATE_TEST_SUITE_P(Scripts, PositionDelete,
                         ::testing::Combine(::testing::ValuesIn(modes), ::testing::ValuesIn(scripts)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
} // namespace vorbel_test
