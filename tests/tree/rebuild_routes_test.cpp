// The two routes of every rebuild, run on the same trees side by side.
//
// Each script runs on three copies of one set of items, step by step: every
// record in the host's region (the exact route, every access through the
// counting host), every record in ordinary memory (the direct route, which
// links nodes straight into place), and a mix of the two (the direct route
// gives up at the first region record it meets, before touching anything).
// After every step the copies must hold the same tree, node for node, with
// the same counters; the comparator must have seen the same calls and the
// trace service the same records; the ordinary copy must have made no
// accessor call; and the mixed copy exactly the accessor calls of the region
// copy on the records that are in the region in both.
//
// The direct route is one template for both kinds of access; in a process
// without a host (tests/tree's other tests) it runs with direct_access and is
// checked there against the closed form of the rebuilt shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/counting_host.h"
#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/shape.h"
#include "tree_helpers.h"
#include "vorbel/gbt.h"

// The trace service: a count of records (the counting stack's spill).
namespace {
std::size_t trace_records = 0;
} // namespace

extern "C" __attribute__((visibility("default"))) void __trc_record(const void *, uint32_t, uint32_t,
                                                                    uint32_t)
{
    ++trace_records;
}

namespace vorbel_test {
namespace {

const void *const handle = reinterpret_cast<const void *>(std::uintptr_t{0x7a11});

// Which records of a copy the library sees in the region.
struct placement {
    const char *name;
    bool root;
    std::function<bool(std::size_t index, std::size_t count)> node;
};

// One copy of the items and their root record, presented as `where` says.
class tree_copy {
public:
    tree_copy(std::size_t n, placement where)
        : items_(std::make_unique<item[]>(n)), n_(n), where_(std::move(where))
    {
        for (std::size_t i = 0; i < n; ++i)
            items_[i] = {{nullptr, nullptr}, static_cast<std::int64_t>(10 * (i + 1))};
        gbt_root_init(&root_);
    }

    gbt_root *root() { return where_.root ? region_address(&root_) : &root_; }
    const gbt_root &record() const { return root_; }
    gbt_node *node(std::size_t i)
    {
        return where_.node(i, n_) ? region_address(&items_[i].node) : &items_[i].node;
    }
    std::size_t size() const { return n_; }

    // The index of the item behind a node pointer (region or not), -1 for
    // NULL, -2 for anything else.
    std::int64_t index_of(std::uintptr_t pointer) const
    {
        if (pointer == 0)
            return -1;
        const auto plain =
            reinterpret_cast<std::uintptr_t>(plain_address(reinterpret_cast<const void *>(pointer)));
        const auto base = reinterpret_cast<std::uintptr_t>(items_.get());
        if (plain < base || plain >= base + n_ * sizeof(item) || (plain - base) % sizeof(item) != 0)
            return -2;
        return static_cast<std::int64_t>((plain - base) / sizeof(item));
    }

    // Every node's children and the top, by item index; then the counters.
    std::vector<std::int64_t> links() const
    {
        std::vector<std::int64_t> out;
        out.reserve(2 * n_ + 4);
        out.push_back(index_of(reinterpret_cast<std::uintptr_t>(root_.root_node)));
        for (std::size_t i = 0; i < n_; ++i) {
            out.push_back(index_of(reinterpret_cast<std::uintptr_t>(items_[i].node.left)));
            out.push_back(index_of(reinterpret_cast<std::uintptr_t>(items_[i].node.right)));
        }
        out.push_back(root_.treeweight);
        out.push_back(root_.deletions);
        out.push_back(root_.suspended);
        return out;
    }

    // The links of one record: an item's children, or the root record's top
    // and counters (record -1).
    using record_state = std::array<std::int64_t, 4>;
    record_state record_links(std::int64_t record) const
    {
        if (record < 0)
            return {index_of(reinterpret_cast<std::uintptr_t>(root_.root_node)), root_.treeweight,
                    root_.deletions, root_.suspended};
        const gbt_node &node = items_[static_cast<std::size_t>(record)].node;
        return {index_of(reinterpret_cast<std::uintptr_t>(node.left)),
                index_of(reinterpret_cast<std::uintptr_t>(node.right)), 0, 0};
    }

    // An accessor call in terms of this copy: the record (-1 the root, else
    // the item), the field's offset in it, and the value (node values as
    // item indices). Calls on records outside this copy keep their address.
    struct call_on {
        access_kind kind;
        std::int64_t record;
        std::uintptr_t offset;
        std::int64_t value;
        bool operator==(const call_on &) const = default;
    };
    call_on describe(const access &a) const
    {
        const auto plain =
            reinterpret_cast<std::uintptr_t>(plain_address(reinterpret_cast<const void *>(a.address)));
        const auto root = reinterpret_cast<std::uintptr_t>(&root_);
        const auto base = reinterpret_cast<std::uintptr_t>(items_.get());
        call_on c{a.kind, -3, plain, static_cast<std::int64_t>(a.value)};
        if (plain >= root && plain < root + sizeof(gbt_root)) {
            c.record = -1;
            c.offset = plain - root;
        } else if (plain >= base && plain < base + n_ * sizeof(item)) {
            c.record = static_cast<std::int64_t>((plain - base) / sizeof(item));
            c.offset = (plain - base) % sizeof(item);
        }
        if (a.kind == access_kind::readptr || a.kind == access_kind::writeptr)
            c.value = index_of(a.value);
        return c;
    }
    // Whether this copy presents the record of a call in the region.
    bool in_region(const call_on &c) const
    {
        return c.record == -1 ? where_.root
                              : c.record >= 0 && where_.node(static_cast<std::size_t>(c.record), n_);
    }

private:
    std::unique_ptr<item[]> items_;
    std::size_t n_;
    placement where_;
    gbt_root root_;
};

std::ostream &operator<<(std::ostream &out, const tree_copy::call_on &c)
{
    return out << "{kind " << static_cast<int>(c.kind) << ", record " << c.record << ", offset " << c.offset
               << ", value " << c.value << "}";
}

// What one step did to one copy.
struct step_result {
    std::uintptr_t returned = 0; // a node as an item index + 2, or a build result
    std::vector<call> calls;
    std::size_t traces = 0;
    std::vector<access> accesses;
};

// Runs each step on all copies and compares them.
class routes {
public:
    routes(std::size_t n, placement mixed)
        : region_(n, {"region", true, [](std::size_t, std::size_t) { return true; }}),
          ordinary_(n, {"ordinary", false, [](std::size_t, std::size_t) { return false; }}),
          mixed_(n, std::move(mixed))
    {
    }

    // One step: `op` applied to a copy, returning a node or a result code.
    void step(const std::string &what, const std::function<std::uintptr_t(tree_copy &)> &op)
    {
        if (::testing::Test::HasFatalFailure())
            return; // the first difference is the one to read
        SCOPED_TRACE(what);
        const step_result region = run(region_, op);
        const step_result ordinary = run(ordinary_, op);
        const step_result mixed = run(mixed_, op);
        ASSERT_EQ(ordinary.returned, region.returned);
        ASSERT_EQ(mixed.returned, region.returned);
        ASSERT_EQ(ordinary.calls, region.calls);
        ASSERT_EQ(mixed.calls, region.calls);
        ASSERT_EQ(ordinary.traces, region.traces);
        ASSERT_EQ(mixed.traces, region.traces);
        // The trees: the records the exact route wrote, after every step;
        // node for node, every 64th step (and at the end of a script).
        for (const access &a : region.accesses) {
            if (!a.is_write())
                continue;
            const std::int64_t record = region_.describe(a).record;
            const tree_copy::record_state want = region_.record_links(record);
            ASSERT_EQ(ordinary_.record_links(record), want) << "ordinary copy, record " << record;
            ASSERT_EQ(mixed_.record_links(record), want) << "mixed copy, record " << record;
        }
        if (steps_ % 64 == 0)
            compare_trees();
        ASSERT_TRUE(ordinary.accesses.empty())
            << ordinary.accesses.size() << " accessor calls, first " << ordinary.accesses.front();
        // The region copy's calls on the records the mixed copy has in the
        // region, in order: the exact route's.
        std::vector<tree_copy::call_on> expected, got;
        for (const access &a : region.accesses) {
            const tree_copy::call_on c = region_.describe(a);
            if (mixed_.in_region(c))
                expected.push_back(c);
        }
        for (const access &a : mixed.accesses)
            got.push_back(mixed_.describe(a));
        ASSERT_EQ(got, expected);
        ++steps_;
    }

    void compare_trees()
    {
        const std::vector<std::int64_t> region = region_.links();
        ASSERT_TRUE(same_links(ordinary_.links(), region)) << "ordinary copy";
        ASSERT_TRUE(same_links(mixed_.links(), region)) << "mixed copy";
    }

    // Names the first entry of links() that differs.
    static ::testing::AssertionResult same_links(const std::vector<std::int64_t> &got,
                                                 const std::vector<std::int64_t> &want)
    {
        const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
        if (g == got.end() && w == want.end())
            return ::testing::AssertionSuccess();
        const auto at = static_cast<std::size_t>(g - got.begin());
        auto failure = ::testing::AssertionFailure();
        // links(): the top, two links per item, then the counters.
        const std::size_t nodes = (want.size() - 4) / 2;
        if (at == 0)
            failure << "top";
        else if (at <= 2 * nodes)
            failure << "item " << (at - 1) / 2 << (at % 2 == 1 ? " left" : " right");
        else
            failure << "counter " << at - 2 * nodes - 1;
        return failure << ": " << (g == got.end() ? -9 : *g) << ", exact route "
                       << (w == want.end() ? -9 : *w);
    }

    void insert(std::size_t i, const char *what = "insert")
    {
        step(std::string(what) + " " + std::to_string(i), [i](tree_copy &t) {
            return encode(t, gbt_insert(t.root(), t.node(i), comparator_log::compare));
        });
    }
    void erase(std::size_t i)
    {
        step("delete " + std::to_string(i), [i](tree_copy &t) {
            item key{{}, 10 * static_cast<std::int64_t>(i + 1)};
            return encode(t, gbt_delete(t.root(), &key.node, comparator_log::compare));
        });
    }
    void balance(std::int64_t weight)
    {
        step("balance " + std::to_string(weight), [weight](tree_copy &t) {
            gbt_perfect_balance_root(t.root(), weight);
            return std::uintptr_t{0};
        });
    }
    void init()
    {
        step("init", [](tree_copy &t) {
            gbt_root_init(t.root());
            return std::uintptr_t{0};
        });
    }
    void build(std::size_t first, std::size_t count)
    {
        step("build " + std::to_string(count), [first, count](tree_copy &t) {
            std::vector<gbt_node *> nodes;
            for (std::size_t i = first; i < first + count; ++i) {
                nodes.push_back(t.node(i));
            }
            return std::uintptr_t(gbt_build_sorted(t.root(), nodes.data(), static_cast<std::uint32_t>(count),
                                                   comparator_log::compare));
        });
    }
    void suspend()
    {
        step("suspend", [](tree_copy &t) {
            gbt_suspend_rebalancing(t.root());
            return std::uintptr_t{0};
        });
    }
    void resume()
    {
        step("resume", [](tree_copy &t) {
            gbt_resume_rebalancing(t.root());
            return std::uintptr_t{0};
        });
    }

    std::size_t size() const { return region_.size(); }
    const gbt_root &record() const { return ordinary_.record(); }
    std::size_t steps() const { return steps_; }

private:
    static std::uintptr_t encode(const tree_copy &t, const gbt_node *node)
    {
        return static_cast<std::uintptr_t>(t.index_of(reinterpret_cast<std::uintptr_t>(node)) + 2);
    }

    static step_result run(tree_copy &t, const std::function<std::uintptr_t(tree_copy &)> &op)
    {
        step_result r;
        comparator_log log;
        const std::size_t traces_before = trace_records;
        {
            counting_host::scope host(handle, write_bound);
            r.returned = op(t);
            r.accesses = counting_host::log();
        }
        r.calls = log.calls();
        r.traces = trace_records - traces_before;
        return r;
    }

    tree_copy region_, ordinary_, mixed_;
    std::size_t steps_ = 0;
};

// ---- Scripts -------------------------------------------------------------------

// The last item is the last node of every bulk build and the largest key:
// a direct route must check every record up to the last one.
const placement mixes[] = {
    {"root in the region", true, [](std::size_t, std::size_t) { return false; }},
    {"every seventh node in the region", false, [](std::size_t i, std::size_t) { return i % 7 == 3; }},
    {"one node in the region", false, [](std::size_t i, std::size_t) { return i == 700; }},
    {"the last item in the region", false, [](std::size_t i, std::size_t n) { return i + 1 == n; }},
};

struct script_case {
    const char *name;
    std::size_t n;
    void (*run)(routes &r);
};

// A scapegoat whose sibling is a left spine of `spine` two-child nodes, grown
// while suspended, then the insertion below it that rebuilds it.
void rebuild_over_spine(routes &r, int spine)
{
    const shape_tree fixture(scapegoat_at_top(spine_text(spine), 12), {.stride = 10});
    ASSERT_LT(fixture.size(), r.size());
    r.suspend();
    for (const item *it : fixture.preorder())
        r.insert(static_cast<std::size_t>(it->key / 10 - 1));
    r.resume();
    r.insert(fixture.size(), "insert, the scapegoat on top");
}

std::vector<std::size_t> shuffled(std::size_t first, std::size_t count, std::uint64_t seed)
{
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = first + i;
    std::mt19937_64 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    return order;
}

const script_case scripts[] = {
    // Rebuilds at the right edge up to the whole tree, past the collected
    // run's capacity: the walk again, in blocks.
    {"ascending insertions", 1500,
     [](routes &r) {
         for (std::size_t i = 0; i < r.size(); ++i)
             r.insert(i);
     }},
    {"descending insertions", 1500,
     [](routes &r) {
         for (std::size_t i = r.size(); i-- > 0;)
             r.insert(i);
     }},
    {"random insertions, then above the maximum", 2200,
     [](routes &r) {
         for (std::size_t i : shuffled(0, r.size() / 2, 5))
             r.insert(i);
         for (std::size_t i = r.size() / 2; i < r.size(); ++i)
             r.insert(i, "append");
     }},
    // Insert a new maximum, delete the minimum: rebuilds at the right edge of
    // a tree whose left edge shrinks; then the global rebuild of deletions.
    {"sliding window, then deletions down to a global rebuild", 1600,
     [](routes &r) {
         for (std::size_t i = 0; i < 600; ++i)
             r.insert(i);
         for (std::size_t i = 600; i < r.size(); ++i) {
             r.insert(i);
             r.erase(i - 600);
         }
         for (std::size_t i : shuffled(r.size() - 600, 590, 9))
             r.erase(i);
         for (int round = 0; round < 120; ++round) {
             r.erase(r.size() - 1);
             r.insert(r.size() - 1);
         }
     }},
    // Every weight the exact route folds by: the true one, smaller, larger,
    // one, zero and negative, on random trees around the block sizes.
    {"rebuilds with every kind of weight", 2100,
     [](routes &r) {
         for (std::size_t count :
              {1u, 2u, 3u, 7u, 100u, 510u, 511u, 512u, 1023u, 1024u, 1025u, 2047u, 2100u}) {
             r.init();
             r.suspend();
             for (std::size_t i : shuffled(0, count, count))
                 r.insert(i);
             r.resume();
             const auto w = static_cast<std::int64_t>(count + 1);
             for (std::int64_t weight : {w - 1, w / 2, std::int64_t{2}, std::int64_t{1}, std::int64_t{0},
                                         std::int64_t{-3}, w + 1000, w})
                 r.balance(weight);
         }
     }},
    {"bulk builds around the block sizes", 3100,
     [](routes &r) {
         for (std::size_t count : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 511u, 512u, 1022u, 1023u, 1024u, 1025u, 1535u,
                                   2047u, 2048u, 3001u}) {
             r.init();
             r.build(r.size() - count, count);
             r.insert(0, "insert after build");
         }
     }},
    // A scapegoat whose sibling turns left at 32 nodes with two children:
    // exactly the direct walk's capacity and the counting stack's, so neither
    // route gives up or spills (no trace record on either).
    {"a sibling that fills the walks' stacks", 400,
     [](routes &r) {
         rebuild_over_spine(r, 33);
     }},
    // Grown while suspended: a scapegoat whose sibling turns left at 40 nodes
    // with two children, too deep for the direct walk and past the counting
    // stack (traced once); then a descending chain too deep for the
    // insertion path, rebuilt whole.
    {"subtrees too deep for the direct walks", 400,
     [](routes &r) {
         rebuild_over_spine(r, 40);
         r.init();
         r.suspend();
         for (std::size_t i = 200; i-- > 100;)
             r.insert(i);
         r.resume();
         r.insert(99, "insert below the chain");
         r.insert(98);
     }},
};

TEST(RebuildRoutes, SameTreeSameCallsOnEveryRoute)
{
    for (const auto &mixed : mixes) {
        for (const auto &script : scripts) {
            SCOPED_TRACE(std::string(script.name) + ", " + mixed.name);
            routes r(script.n, mixed);
            script.run(r);
            if (::testing::Test::HasFatalFailure())
                return;
            r.compare_trees();
            EXPECT_GT(r.steps(), 0u);
            EXPECT_TRUE(verify(r.record()));
        }
    }
}

} // namespace
} // namespace vorbel_test
