// Transactions on trees in the host's region, in both read modes.
//
// Every step of a scripted life of one tree runs from the same state: inside a
// transaction that is aborted, after which every byte of the root and of
// every record must be as before; once more for every prefix of its writes,
// with a simulated conflict that rolls the transaction back in the middle of
// the operation, with the same check; then inside a transaction that is
// committed, after which the tree must be valid and hold what the expected
// set holds. Both runs must make the same accessor calls and give the same
// result. The script passes through every write pattern of the library:
// plain insertions, partial rebuilds, whole-tree rebuilds of insertions too
// deep for the path, counting past the 32-entry stack (which threads and
// unthreads links), refused duplicates, plain deletions, global rebuilds (also
// on a key that is absent), deletions at a position (the first, the last, at a
// cursor on its path or past it, setting off global rebuilds), rebuilds with
// a true, smaller and larger weight, bulk builds and their refusals,
// suspension, resumption and re-initialisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/nested_shape.h"
#include "support/shadow_set.h"
#include "vorbel/gbt.h"
#include "vorbel/standin_host.h"

namespace {

using vorbel_test::compare_items;
using vorbel_test::item;
using vorbel_test::item_of;

// Records 0..capacity-1 hold keys 0, 2, 4, ...; each of the first `twins`
// records has a twin with the same key (for refused duplicates).
constexpr std::size_t capacity = 400;
constexpr std::size_t twins = 8;

struct block {
    gbt_root root;
    gbt_root side; // the other tree of merges and splits
    item records[capacity + twins];
};

// Where a simulated conflict returns to. Only trivially destructible objects
// live between the setjmp and the accessor that jumps.
std::jmp_buf conflict_return;

[[noreturn]] void return_from_conflict(void *target)
{
    std::longjmp(*static_cast<std::jmp_buf *>(target), 1);
}

struct accesses {
    std::uint64_t reads = 0, writes = 0;
    std::uint64_t writeptr = 0, write32 = 0, memset = 0;
    bool operator==(const accesses &) const = default;
};

accesses counted(const std::function<void()> &operation)
{
    vorbel_host_reset_access_counts();
    operation();
    vorbel_host_access_counts c{};
    vorbel_host_get_access_counts(&c);
    return {c.readptr + c.read32, c.writeptr + c.write32 + c.memset, c.writeptr, c.write32, c.memset};
}

class region_tree {
public:
    explicit region_tree(vorbel_host_read_mode mode) : mode_(mode)
    {
        b_ = static_cast<block *>(vorbel_host_region_alloc(sizeof(block)));
        if (b_ == nullptr)
            throw std::runtime_error("region exhausted");
        auto *backing = static_cast<block *>(vorbel_host_region_backing(b_));
        for (std::size_t i = 0; i < capacity + twins; ++i)
            backing->records[i].key = static_cast<std::int64_t>(2 * (i < capacity ? i : i - capacity));
    }

    gbt_root *root() const { return &b_->root; }
    gbt_root *side() const { return &b_->side; }
    const gbt_root &side_bytes() const
    {
        return static_cast<const block *>(vorbel_host_region_backing(b_))->side;
    }
    gbt_node *node(std::size_t i) const { return &b_->records[i].node; }
    gbt_node *twin(std::size_t i) const { return &b_->records[capacity + i].node; }
    const gbt_root &root_bytes() const
    {
        return static_cast<const block *>(vorbel_host_region_backing(b_))->root;
    }
    vorbel_host_read_mode mode() const { return mode_; }

    std::vector<unsigned char> snapshot() const
    {
        const auto *bytes = static_cast<const unsigned char *>(vorbel_host_region_backing(b_));
        return {bytes, bytes + sizeof(block)};
    }

    // In-order indices of the linked records, from the backing bytes (the
    // validator has checked the structure before).
    struct shape {
        std::vector<std::size_t> in_order;
        std::size_t height = 0;
    };
    shape walk() const { return walk(root_bytes()); }
    shape walk(const gbt_root &r) const
    {
        shape s;
        std::vector<std::pair<const gbt_node *, std::size_t>> stack;
        const gbt_node *n = r.root_node;
        std::size_t depth = 1;
        while (n != nullptr || !stack.empty()) {
            while (n != nullptr) {
                stack.emplace_back(n, depth++);
                n = item_of(n)->node.left;
            }
            auto [top, d] = stack.back();
            stack.pop_back();
            s.in_order.push_back(static_cast<std::size_t>(item_of(top) - item_of(node(0))));
            s.height = std::max(s.height, d);
            n = item_of(top)->node.right;
            depth = d + 1;
        }
        return s;
    }

private:
    vorbel_host_read_mode mode_;
    block *b_;
};

struct probe {
    item r;
    explicit probe(std::int64_t key) : r{{nullptr, nullptr}, key} {}
    const gbt_node *node() const { return &r.node; }
};

// The script's driver: runs each step aborted, then committed, and checks.
class transaction_script {
public:
    explicit transaction_script(region_tree &t) : t_(t) {}

    // The expected contents, as record indices ordered by key.
    std::map<std::int64_t, std::size_t> expected;
    std::map<std::string, std::uint64_t> most_writes; // per kind of step
    bool suspended = false;
    bool balanced = true; // whether the depth bound must hold after the step
    bool perfect = false; // set by a mirror: the step rebuilt the whole tree
    std::uint32_t global_rebuilds = 0;

    // One step: `operation` returns a value to compare between the two runs;
    // `mirror` updates `expected` afterwards; `kind` names the write pattern.
    void step(const std::string &kind, const std::function<std::uintptr_t()> &operation,
              const std::function<void()> &mirror = {})
    {
        SCOPED_TRACE(kind);
        const auto before = t_.snapshot();
        const auto used = vorbel_host_region_used();

        std::uintptr_t aborted_result = 0;
        vorbel_host_begin(t_.mode());
        const accesses aborted = counted([&] { aborted_result = operation(); });
        vorbel_host_abort();
        ASSERT_TRUE(before == t_.snapshot())
            << "abort left region bytes changed after " << aborted.writes << " writes";
        ASSERT_EQ(used, vorbel_host_region_used());

        for (std::uint64_t prefix = 0; prefix < aborted.writes; ++prefix) {
            vorbel_host_begin(t_.mode());
            if (setjmp(conflict_return) == 0) {
                vorbel_host_abort_after_writes(prefix, return_from_conflict, &conflict_return);
                operation();
                vorbel_host_abort();
                FAIL() << "no conflict after " << prefix << " of " << aborted.writes << " writes";
            }
            ASSERT_FALSE(vorbel_host_in_transaction());
            ASSERT_TRUE(before == t_.snapshot()) << "a conflict after " << prefix << " of " << aborted.writes
                                                 << " writes left region bytes changed";
        }

        std::uintptr_t committed_result = 0;
        vorbel_host_begin(t_.mode());
        const accesses committed = counted([&] { committed_result = operation(); });
        vorbel_host_commit();
        EXPECT_EQ(aborted, committed) << "the two runs made different accessor calls";
        EXPECT_EQ(aborted_result, committed_result);
        if (t_.mode() == VORBEL_HOST_READ_DIRECT)
            EXPECT_EQ(0u, committed.reads) << "READ_DIRECT reads region fields directly";

        perfect = false;
        if (mirror)
            mirror();
        check();
        most_writes[kind] = std::max(most_writes[kind], committed.writes);
    }

    void check()
    {
        vorbel_test::verify_options options;
        options.check_depth_bound = balanced && !suspended;
        options.check_perfect_shape = perfect;
        ASSERT_TRUE(vorbel_test::verify(t_.root_bytes(), options));
        const auto s = t_.walk();
        std::vector<std::size_t> want;
        for (const auto &[key, index] : expected)
            want.push_back(index);
        ASSERT_EQ(want, s.in_order);
        EXPECT_EQ(suspended ? 1u : 0u, t_.root_bytes().suspended);
    }

    // ---- Steps of the script ----
    void init()
    {
        step(
            "root_init",
            [&] {
                gbt_root_init(t_.root());
                return std::uintptr_t{0};
            },
            [&] {
                expected.clear();
                suspended = false;
                balanced = true;
            });
    }
    void insert(std::size_t i, const std::string &kind = "insert")
    {
        const auto key = static_cast<std::int64_t>(2 * i);
        ASSERT_FALSE(expected.count(key)) << "the script inserts absent keys; twins test duplicates";
        step(
            kind,
            [&] {
                gbt_node *got = gbt_insert(t_.root(), t_.node(i), compare_items);
                EXPECT_EQ(t_.node(i), got);
                return reinterpret_cast<std::uintptr_t>(got);
            },
            [&] { expected.emplace(key, i); });
    }
    void insert_twin(std::size_t i)
    {
        ASSERT_LT(i, twins);
        ASSERT_TRUE(expected.count(std::int64_t(2 * i)));
        step("refused duplicate", [&] {
            EXPECT_EQ(t_.node(i), gbt_insert(t_.root(), t_.twin(i), compare_items));
            return std::uintptr_t{0};
        });
    }
    void erase(std::int64_t key, const std::string &kind = "delete")
    {
        const auto present = expected.find(key);
        gbt_node *want = present == expected.end() ? nullptr : t_.node(present->second);
        const std::uint32_t before = deletions();
        step(
            kind,
            [&] {
                const probe p(key);
                gbt_node *got = gbt_delete(t_.root(), p.node(), compare_items);
                EXPECT_EQ(want, got);
                return reinterpret_cast<std::uintptr_t>(got);
            },
            [&] { removed(key, want != nullptr, before); });
    }
    // Deletion at a position: the first node, the last, or at a cursor sought
    // to the lower bound of key (positioned inside the operation: the cursor
    // lives in ordinary memory, which no abort restores).
    enum class at { first, last, cursor };
    void erase_at(at where, std::int64_t key, const std::string &kind, bool without_path = false)
    {
        auto it = where == at::first  ? expected.begin()
                  : where == at::last ? (expected.empty() ? expected.end() : std::prev(expected.end()))
                                      : expected.lower_bound(key);
        gbt_node *want = it == expected.end() ? nullptr : t_.node(it->second);
        const std::int64_t want_key = it == expected.end() ? -1 : it->first;
        const std::uint32_t before = deletions();
        step(
            kind,
            [&] {
                gbt_node *got = nullptr;
                if (where == at::first) {
                    got = gbt_delete_first(t_.root());
                } else if (where == at::last) {
                    got = gbt_delete_last(t_.root());
                } else {
                    const probe p(key);
                    gbt_cursor cursor;
                    gbt_cursor_seek(&cursor, t_.root(), p.node(), compare_items);
                    EXPECT_EQ(without_path, cursor.node != nullptr && cursor.depth == 0);
                    got = gbt_cursor_delete(&cursor);
                }
                EXPECT_EQ(want, got);
                return reinterpret_cast<std::uintptr_t>(got);
            },
            [&] { removed(want_key, want != nullptr, before); });
    }
    // The mirror of a deletion: deletions do not rebalance; a global rebuild
    // starts the count again.
    void removed(std::int64_t key, bool present, std::uint32_t deletions_before)
    {
        expected.erase(key);
        if (deletions_before > 0 && deletions() == 0) {
            balanced = true;
            perfect = true;
            ++global_rebuilds;
        } else if (present) {
            balanced = false;
        }
    }
    void balance(std::int64_t weight, const std::string &kind)
    {
        step(
            kind,
            [&] {
                gbt_perfect_balance_root(t_.root(), weight);
                return std::uintptr_t{0};
            },
            [&] {
                balanced = weight >= std::int64_t(expected.size() + 1);
                perfect = balanced;
            });
    }
    void suspend()
    {
        step(
            "suspend",
            [&] {
                gbt_suspend_rebalancing(t_.root());
                return std::uintptr_t{0};
            },
            [&] {
                suspended = true;
                balanced = false;
            });
    }
    void resume()
    {
        step(
            "resume",
            [&] {
                gbt_resume_rebalancing(t_.root());
                return std::uintptr_t{0};
            },
            [&] { suspended = false; });
    }
    void build(const std::vector<std::size_t> &indices, gbt_build_result want, const std::string &kind)
    {
        std::vector<gbt_node *> nodes;
        for (std::size_t i : indices)
            nodes.push_back(t_.node(i));
        step(
            kind,
            [&] {
                const auto got =
                    gbt_build_sorted(t_.root(), nodes.data(), std::uint32_t(nodes.size()), compare_items);
                EXPECT_EQ(want, got);
                return std::uintptr_t(got);
            },
            [&] {
                if (want != GBT_BUILD_OK)
                    return;
                for (std::size_t i : indices)
                    expected.emplace(std::int64_t(2 * i), i);
                balanced = true;
                perfect = true;
            });
    }

    // ---- Merges, splits and sorted batches, with the other tree ----
    // Whether m records join n by the linear pass (the tree rebuilt whole).
    static bool linear(std::size_t n, std::size_t m)
    {
        std::size_t width = 0;
        for (std::size_t x = n + m; x != 0; x >>= 1)
            ++width;
        return n == 0 || m * width >= 2 * (n + m);
    }
    std::map<std::int64_t, std::size_t> side_expected;
    void check_side()
    {
        ASSERT_TRUE(vorbel_test::verify(t_.side_bytes(), {.check_perfect_shape = true}));
        std::vector<std::size_t> want;
        for (const auto &[key, index] : side_expected)
            want.push_back(index);
        ASSERT_EQ(want, t_.walk(t_.side_bytes()).in_order);
    }
    void init_side()
    {
        step("side root_init", [&] {
            gbt_root_init(t_.side());
            return std::uintptr_t{0};
        });
        side_expected.clear();
    }
    // The records of `indices` (ascending), a present key's twin in its place.
    void insert_sorted(const std::vector<std::size_t> &indices, const std::string &kind)
    {
        std::vector<std::int64_t> refused;
        const bool rebuilt = linear(expected.size(), indices.size());
        for (std::size_t i : indices)
            if (expected.count(std::int64_t(2 * i)))
                refused.push_back(std::int64_t(2 * i));
        // Made here, not in the operation: a conflict leaves it by longjmp,
        // past any destructor. The call reorders the array, so each run
        // starts from a copy.
        std::vector<gbt_node *> batch;
        for (std::size_t i : indices)
            batch.push_back(expected.count(std::int64_t(2 * i)) ? t_.twin(i) : t_.node(i));
        std::vector<gbt_node *> nodes(batch.size());
        step(
            kind,
            [&] {
                std::copy(batch.begin(), batch.end(), nodes.begin());
                std::uint32_t count = 0;
                const auto got = gbt_insert_sorted(t_.root(), nodes.data(), std::uint32_t(nodes.size()),
                                                   compare_items, &count);
                EXPECT_EQ(GBT_BATCH_OK, got);
                EXPECT_EQ(refused.size(), count);
                return std::uintptr_t(count);
            },
            [&] {
                for (std::size_t i : indices)
                    expected.emplace(std::int64_t(2 * i), i);
                balanced = true;
                perfect = rebuilt;
            });
    }
    void split(std::int64_t key, const std::string &kind)
    {
        step(
            kind,
            [&] {
                const probe p(key);
                std::uint32_t moved = 0;
                EXPECT_EQ(GBT_BATCH_OK, gbt_split(t_.root(), t_.side(), p.node(), compare_items, &moved));
                return std::uintptr_t(moved);
            },
            [&] {
                for (auto it = expected.lower_bound(key); it != expected.end(); it = expected.erase(it))
                    side_expected.insert(*it);
                balanced = true;
                perfect = true;
                check_side();
            });
    }
    // The other tree merged into this one (its keys are none of this one's).
    void merge(const std::string &kind)
    {
        step(
            kind,
            [&] {
                std::uint32_t moved = 0;
                EXPECT_EQ(GBT_BATCH_OK, gbt_merge(t_.root(), t_.side(), compare_items, &moved));
                EXPECT_EQ(side_expected.size(), moved);
                return std::uintptr_t(moved);
            },
            [&] {
                perfect = !side_expected.empty() && linear(expected.size(), side_expected.size());
                expected.insert(side_expected.begin(), side_expected.end());
                side_expected.clear();
                check_side();
            });
    }

    std::uint32_t deletions() const { return t_.root_bytes().deletions; }

private:
    region_tree &t_;
};

struct mode_case {
    const char *name;
    vorbel_host_read_mode mode;
};

class TransactionScript : public ::testing::TestWithParam<mode_case> {};

TEST_P(TransactionScript, AbortRestoresEveryByteAndCommitKeepsAValidTree)
{
    region_tree tree(GetParam().mode);
    transaction_script s(tree);
    std::mt19937_64 random(7);

    s.init();
    // Random insertions with rebalancing active: plain ones and partial rebuilds.
    std::vector<std::size_t> order(300);
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (std::size_t i : order)
        s.insert(i);
    // Ascending insertions above the maximum: rebuilds at the right edge.
    for (std::size_t i = 300; i < 340; ++i)
        s.insert(i, "insert ascending");
    for (std::size_t i = 0; i < twins; ++i)
        s.insert_twin(i);

    // Deletions at a position: the ends, and at cursors on their path.
    for (int i = 0; i < 6; ++i) {
        s.erase_at(transaction_script::at::first, 0, "delete_first");
        s.erase_at(transaction_script::at::last, 0, "delete_last");
    }
    for (int i = 0; i < 12; ++i)
        s.erase_at(transaction_script::at::cursor, std::int64_t(random() % 700), "cursor_delete");

    // Deletions in random order down to six nodes, then one key deleted and
    // re-inserted until the deletions pass ten times the weight.
    std::vector<std::int64_t> keys;
    for (const auto &[key, index] : s.expected)
        keys.push_back(key);
    std::shuffle(keys.begin(), keys.end(), random);
    keys.resize(keys.size() - 6);
    for (std::int64_t key : keys)
        s.erase(key);
    s.erase(1, "delete absent");
    const std::int64_t cycled = s.expected.begin()->first;
    const std::size_t cycled_index = s.expected.begin()->second;
    const std::uint32_t rebuilds_before = s.global_rebuilds;
    for (int round = 0; round < 200 && s.global_rebuilds == rebuilds_before; ++round) {
        s.erase(cycled, "delete cycling");
        s.insert(cycled_index, "insert cycling");
    }
    EXPECT_GT(s.global_rebuilds, rebuilds_before);
    // The same by position: the first node, then at a cursor.
    for (auto where : {transaction_script::at::first, transaction_script::at::cursor}) {
        const std::int64_t first = s.expected.begin()->first;
        const std::size_t first_index = s.expected.begin()->second;
        const std::uint32_t rebuilds = s.global_rebuilds;
        for (int round = 0; round < 200 && s.global_rebuilds == rebuilds; ++round) {
            s.erase_at(where, first, "delete by position cycling");
            s.insert(first_index, "insert cycling");
        }
        EXPECT_GT(s.global_rebuilds, rebuilds);
    }

    // Global rebuild on an absent key after resuming: deletions pile up
    // while suspended.
    s.init();
    for (std::size_t i = 0; i < 8; ++i)
        s.insert(i);
    s.suspend();
    for (int round = 0; round < 100; ++round) {
        s.erase(0, "delete suspended");
        s.insert(0, "insert suspended");
    }
    s.resume();
    const std::uint32_t piled = s.deletions();
    s.erase(999, "delete absent, global rebuild");
    EXPECT_GT(piled, 90u);
    EXPECT_EQ(0u, s.deletions());

    // A chain grown while suspended, then an insertion at its bottom with
    // rebalancing active: deeper than the path, the whole tree is rebuilt.
    s.init();
    s.suspend();
    for (std::size_t i = 0; i < 60; ++i)
        s.insert(i, "insert suspended");
    s.resume();
    s.insert(60, "insert deeper than the path"); // at depth 61
    EXPECT_EQ(std::size_t(std::ceil(std::log2(62.0))), tree.walk().height) << "the whole tree is rebuilt";

    // Cursors past their path on a chain grown while suspended: deletions
    // that find their node's link by a descent, while suspended and, after
    // deletions piled up past 10 * treeweight, with the global rebuild that
    // finds the successor again.
    s.init();
    s.suspend();
    for (std::size_t i = 0; i < 45; ++i)
        s.insert(i, "insert suspended");
    s.erase_at(transaction_script::at::cursor, 2 * 43, "cursor_delete without a path", true);
    s.erase_at(transaction_script::at::last, 0, "delete_last suspended");
    while (s.deletions() < 10 * s.expected.size()) { // the next deletion passes it
        s.erase_at(transaction_script::at::first, 0, "delete_first suspended");
        s.insert(0, "insert suspended");
    }
    s.resume();
    const std::uint32_t chain_rebuilds = s.global_rebuilds;
    s.erase_at(transaction_script::at::cursor, 2 * 42, "cursor_delete without a path, global rebuild", true);
    EXPECT_EQ(chain_rebuilds + 1, s.global_rebuilds);

    // Rebuilds on demand with the true, a smaller and a larger weight.
    const auto weight = std::int64_t(s.expected.size() + 1);
    s.balance(weight - 20, "balance, smaller weight");
    s.balance(weight + 1000, "balance, larger weight");
    s.balance(weight, "balance, true weight");
    s.balance(-3, "balance, negative weight");
    s.balance(weight, "balance, true weight");

    // Bulk builds: refused on a non-empty tree, refused out of order, built.
    s.build({100, 101}, GBT_BUILD_NOT_EMPTY, "build, not empty");
    s.init();
    s.build({5, 3, 9}, GBT_BUILD_NOT_ASCENDING, "build, not ascending");
    std::vector<std::size_t> sorted;
    for (std::size_t i = 10; i < 210; i += 2)
        sorted.push_back(i);
    s.build(sorted, GBT_BUILD_OK, "build");
    for (std::size_t i = 211; i < 240; ++i)
        s.insert(i, "insert after build");

    // A tree whose paths turn left at more than 32 nodes with two children:
    // counting its subtrees threads and unthreads links.
    s.init();
    const vorbel_test::nested_shape shape(2);
    s.suspend();
    for (std::int64_t key : shape.preorder_keys())
        s.insert(std::size_t(key / 2) + 1, "insert suspended");
    s.resume();
    const std::size_t traces = vorbel_host_trace_count();
    s.insert(0, "insert counting past the pending stack");
    // The overflow of the counting stack is traced once per insertion that
    // gets as far as the count: the aborted and the committed run, and every
    // conflict run that let the first three writes (fill, link, treeweight)
    // through.
    const std::uint64_t counting_writes = s.most_writes["insert counting past the pending stack"];
    ASSERT_GT(counting_writes, 3u);
    EXPECT_EQ(traces + 2 + (counting_writes - 3), vorbel_host_trace_count());

    // What each kind of step wrote at most, committed: a refused insertion
    // still clears the offered node; refused builds write nothing; the
    // rebuilding kinds write far more than a plain insertion (3 writes) or
    // deletion (at most 6).
    struct writes_case {
        const char *kind;
        std::uint64_t least, most;
    };
    const writes_case writes[] = {
        {"refused duplicate", 1, 1},
        {"build, not empty", 0, 0},
        {"build, not ascending", 0, 0},
        {"suspend", 1, 1},
        {"resume", 1, 1},
        {"root_init", 4, 4},
        {"delete suspended", 3, 6},
        {"delete_first suspended", 3, 6},
        {"delete_last suspended", 3, 3},
        {"cursor_delete without a path", 3, 6},
        {"delete_first", 3, 6},
        {"delete_last", 3, 3},
        {"cursor_delete", 3, 6},
        {"delete by position cycling", 3, UINT64_MAX},
        {"cursor_delete without a path, global rebuild", 7, UINT64_MAX},
        {"insert suspended", 3, 3},
        {"insert", 7, UINT64_MAX},
        {"insert ascending", 7, UINT64_MAX},
        {"insert deeper than the path", 7, UINT64_MAX},
        {"insert counting past the pending stack", 7, UINT64_MAX},
        {"delete", 7, UINT64_MAX},
        {"delete absent, global rebuild", 7, UINT64_MAX},
        {"balance, true weight", 7, UINT64_MAX},
        {"build", 7, UINT64_MAX},
    };
    for (const auto &w : writes) {
        ASSERT_TRUE(s.most_writes.count(w.kind)) << w.kind;
        EXPECT_GE(s.most_writes[w.kind], w.least) << w.kind;
        EXPECT_LE(s.most_writes[w.kind], w.most) << w.kind;
    }
    for (const auto &[kind, count] : s.most_writes)
        RecordProperty("most_writes " + kind, std::to_string(count));
}

// Random operations mirrored by the shadow set, every library call run
// twice: aborted (every byte of the root and the records must come back),
// then committed.
class RandomTransactions : public ::testing::TestWithParam<mode_case> {};

TEST_P(RandomTransactions, EveryCallAbortedThenCommitted)
{
    constexpr std::int64_t keys = 500;
    const std::size_t bytes = sizeof(gbt_root) + (keys + 1) * sizeof(item);
    auto *root = static_cast<gbt_root *>(vorbel_host_region_alloc(bytes));
    ASSERT_NE(nullptr, root);
    auto *items = reinterpret_cast<item *>(root + 1);
    auto *items_backing = static_cast<item *>(vorbel_host_region_backing(items));
    for (std::int64_t k = 0; k <= keys; ++k)
        items_backing[k].key = k;
    vorbel_host_begin(GetParam().mode);
    gbt_root_init(root);
    vorbel_host_commit();

    const auto *backing = static_cast<const unsigned char *>(vorbel_host_region_backing(root));
    std::size_t aborted_writes = 0, calls = 0;
    vorbel_test::shadow_set::options options;
    options.key_count = keys;
    options.storage = items;
    options.root = root;
    options.around = [&](const std::function<void()> &call) {
        const std::vector<unsigned char> before(backing, backing + bytes);
        vorbel_host_begin(GetParam().mode);
        aborted_writes += counted(call).writes;
        vorbel_host_abort();
        EXPECT_TRUE(std::vector<unsigned char>(backing, backing + bytes) == before)
            << "abort left bytes changed";
        vorbel_host_begin(GetParam().mode);
        call();
        vorbel_host_commit();
        ++calls;
    };
    vorbel_test::shadow_set tree(options);
    std::mt19937_64 random(GetParam().mode == VORBEL_HOST_READ_DIRECT ? 11 : 12);
    for (int i = 0; i < 6000; ++i)
        ASSERT_TRUE(tree.random_step(random));
    EXPECT_GE(calls, 6000u); // and the shadow set's own gbt_root_init
    EXPECT_GT(aborted_writes, 6000u);
}

// Merges, splits and sorted batches, each aborted, rolled back after every
// prefix of its writes, and committed, with both trees checked.
TEST_P(TransactionScript, BatchOperationsAbortAfterAnyPrefix)
{
    region_tree tree(GetParam().mode);
    transaction_script s(tree);
    s.init();
    s.init_side();
    std::vector<std::size_t> evens, odds, some;
    for (std::size_t i = 0; i < 120; i += 2)
        evens.push_back(i);
    for (std::size_t i = 1; i < 120; i += 2)
        odds.push_back(i);
    for (std::size_t i = 0; i < 120; i += 5)
        some.push_back(i); // half of them present
    s.insert_sorted(evens, "insert_sorted into an empty tree");
    s.insert_sorted(odds, "insert_sorted, interleaved");
    s.insert_sorted({7, 200, 201}, "insert_sorted, duplicates");
    s.split(2 * 60, "split in the middle");
    s.merge("merge back");
    s.split(2 * 115 + 1, "split off a few");
    s.merge("merge a few back");
    s.split(-1, "split off everything");
    s.merge("merge into an empty tree");
    s.split(10000, "split off nothing");
    s.merge("merge an empty tree");
}

INSTANTIATE_TEST_SUITE_P(ReadModes, RandomTransactions,
                         ::testing::Values(mode_case{"direct", VORBEL_HOST_READ_DIRECT},
                                           mode_case{"mediated", VORBEL_HOST_READ_MEDIATED}),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(ReadModes, TransactionScript,
                         ::testing::Values(mode_case{"direct", VORBEL_HOST_READ_DIRECT},
                                           mode_case{"mediated", VORBEL_HOST_READ_MEDIATED}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
