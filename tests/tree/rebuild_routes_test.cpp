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
// The direct route is one template for both kinds of access. In a process
// without a host it runs with direct_access, where it may write as it counts:
// the last test runs every script there (tree_rebuild_routes_replay) and
// compares it with the exact route here, step for step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rebuild_scripts.h"
#include "support/counting_host.h"
#include "support/gtest_validator.h"
#include "support/item.h"
#include "support/process.h"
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

// A copy as the counting host sees it.
class host_copy : public tree_copy {
public:
    using tree_copy::tree_copy;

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
};
std::ostream &operator<<(std::ostream &out, const host_copy::call_on &c)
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
class routes : public script_runner {
public:
    routes(std::size_t n, placement mixed)
        : region_(n, {"region", true, [](std::size_t, std::size_t) { return true; }}),
          ordinary_(n, {"ordinary", false, [](std::size_t, std::size_t) { return false; }}),
          mixed_(n, std::move(mixed))
    {
    }

    // One step: `op` applied to a copy, returning a node or a result code.
    void step(const std::string &what, const operation &op) override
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
            const host_copy::record_state want = region_.record_links(record);
            ASSERT_EQ(ordinary_.record_links(record), want) << "ordinary copy, record " << record;
            ASSERT_EQ(mixed_.record_links(record), want) << "mixed copy, record " << record;
        }
        if (steps_ % 64 == 0)
            compare_trees();
        ASSERT_TRUE(ordinary.accesses.empty())
            << ordinary.accesses.size() << " accessor calls, first " << ordinary.accesses.front();
        // The region copy's calls on the records the mixed copy has in the
        // region, in order: the exact route's.
        std::vector<host_copy::call_on> expected, got;
        for (const access &a : region.accesses) {
            const host_copy::call_on c = region_.describe(a);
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

    std::size_t size() const override { return region_.size(); }
    const gbt_root &record() const { return ordinary_.record(); }
    std::size_t steps() const { return steps_; }

private:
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

    host_copy region_, ordinary_, mixed_;
    std::size_t steps_ = 0;
};

// ---- Scripts (rebuild_scripts.h) ------------------------------------------------

// The last item is the last node of every bulk build and the largest key:
// a direct route must check every record up to the last one.
const placement mixes[] = {
    {"root in the region", true, [](std::size_t, std::size_t) { return false; }},
    {"every seventh node in the region", false, [](std::size_t i, std::size_t) { return i % 7 == 3; }},
    {"one node in the region", false, [](std::size_t i, std::size_t) { return i == 700; }},
    {"the last item in the region", false, [](std::size_t i, std::size_t n) { return i + 1 == n; }},
};

// A process without a host takes the direct route with direct_access, which
// threads each sibling as it counts it where the top is sure to qualify,
// unlike the ordinary copies above (with a host, the direct route checks and
// counts first). tree_rebuild_routes_replay runs each script there; its
// lines must be those of the exact route's copy here, every record in the
// region, the large scripts included.
TEST(RebuildRoutes, ProcessWithoutHostMatchesTheExactRoute)
{
    std::vector<const script_case *> all;
    for (const script_case &c : scripts)
        all.push_back(&c);
    for (const script_case &c : large_scripts)
        all.push_back(&c);
    for (const script_case *script : all) {
        SCOPED_TRACE(script->name);
        const auto replay =
            process_test::run({VORBEL_REBUILD_REPLAY, script->name}, std::chrono::seconds(120));
        ASSERT_EQ(replay.exit_code, 0) << replay.err;
        std::vector<std::string> replayed;
        std::size_t start = 0;
        for (std::size_t end; (end = replay.out.find('\n', start)) != std::string::npos; start = end + 1)
            replayed.push_back(replay.out.substr(start, end - start));

        counting_host::set_logging(false);
        const std::size_t accessor_calls = counting_host::unlogged_calls();
        digest_runner exact(
            script->n, {"region", true, [](std::size_t, std::size_t) { return true; }},
            [](const std::function<void()> &run) {
                counting_host::scope host(handle, write_bound);
                run();
            },
            trace_records);
        script->run(exact);
        counting_host::set_logging(true);
        EXPECT_GT(counting_host::unlogged_calls(), accessor_calls) << "the exact route made no accessor call";
        const std::vector<std::string> want = exact.finish();
        const auto [g, w] = std::mismatch(replayed.begin(), replayed.end(), want.begin(), want.end());
        ASSERT_TRUE(g == replayed.end() && w == want.end())
            << "first difference, without a host: " << (g == replayed.end() ? "(none)" : *g)
            << "\nexact route: " << (w == want.end() ? "(none)" : *w);
    }
}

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
            EXPECT_TRUE(verify(r.record(), {.check_treeweight = script.weight_counted}));
        }
    }
}

} // namespace
} // namespace vorbel_test
