// Which record accesses reach the host's accessors, and with what.
//
// Records are ordinary memory; "region" records are the same memory presented
// with bit 62 set. The counting host logs every accessor call and performs it
// on the memory behind the address. Word 0 of its context record lies on an
// inaccessible page: every test here that installs a context would crash if
// the library read that word.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <vector>

#include "support/counting_host.h"
#include "support/item.h"
#include "support/shape.h"
#include "vorbel/gbt.h"

namespace vorbel_test {
namespace {

const void *const handle = reinterpret_cast<const void *>(std::uintptr_t{0xfeedf00d5eed});

// Seven nodes 4(2(1,3),6(5,7)), two free items and a root record, always at
// the same addresses, linked with or without bit 62.
struct bench {
    std::array<item, 7> tree;
    item extra{}; // inserted: key 8
    item spare{}; // offered with key 5, refused
    item probe{}; // search key
    gbt_root record{};
    bool region = false;

    template <class T>
    T *present(T *p) const
    {
        return region ? region_address(p) : p;
    }
    gbt_root *root() { return present(&record); }
    gbt_node *node(std::int64_t key) { return present(&tree[static_cast<std::size_t>(key - 1)].node); }

    void reset(bool in_region)
    {
        region = in_region;
        const int links[7][2] = {{0, 0}, {1, 3}, {0, 0}, {2, 6}, {0, 0}, {5, 7}, {0, 0}};
        for (int k = 1; k <= 7; ++k) {
            item &it = tree[static_cast<std::size_t>(k - 1)];
            it.key = k;
            it.node.left = links[k - 1][0] ? node(links[k - 1][0]) : nullptr;
            it.node.right = links[k - 1][1] ? node(links[k - 1][1]) : nullptr;
        }
        // Stale children: the library must clear them itself.
        extra = {{node(1), node(2)}, 8};
        spare = {{node(3), node(4)}, 5};
        probe = {{node(6), node(7)}, 0};
        record = {node(4), 8, 0, 0};
    }
};

std::string name(const gbt_node *n) { return n == nullptr ? "NULL" : std::to_string(key_of(n)); }

// A fixed series of operations over the bench; the transcript of results.
std::vector<std::string> workload(bench &b)
{
    std::vector<std::string> out;
    gbt_node *probe = b.present(&b.probe.node);
    auto key = [&](std::int64_t k) {
        b.probe.key = k;
        return probe;
    };
    gbt_root *root = b.root();
    out.push_back("top " + name(gbt_get_root_node(root)));
    out.push_back("size " + std::to_string(gbt_size(root)) + " weight " +
                  std::to_string(gbt_get_treeweight(root)));
    out.push_back("lookup 5: " + name(gbt_lookup(root, key(5), compare_items)));
    out.push_back("lookup 9: " + name(gbt_lookup(root, key(9), compare_items)));
    out.push_back("next 3: " + name(gbt_get_next(root, key(3), compare_items)));
    out.push_back("prev 3: " + name(gbt_get_prev(root, key(3), compare_items)));
    out.push_back("next_threaded 3: " + name(gbt_get_next_threaded(root, b.node(3), compare_items)));
    out.push_back("prev_threaded 5: " + name(gbt_get_prev_threaded(root, b.node(5), compare_items)));
    out.push_back("first " + name(gbt_get_first(root)) + " last " + name(gbt_get_last(root)));
    out.push_back("insert 8: " + name(gbt_insert(root, b.present(&b.extra.node), compare_items)));
    out.push_back("insert 5 again: " + name(gbt_insert(root, b.present(&b.spare.node), compare_items)));
    out.push_back("delete 4: " + name(gbt_delete(root, key(4), compare_items)));
    out.push_back("delete 9: " + name(gbt_delete(root, key(9), compare_items)));
    out.push_back("after deletions " + describe(*root));
    gbt_suspend_rebalancing(root);
    out.push_back("suspended " + std::to_string(b.record.suspended));
    gbt_resume_rebalancing(root);
    gbt_perfect_balance_root(root, gbt_get_treeweight(root));
    out.push_back("rebuilt " + describe(*root) + " weight " + std::to_string(b.record.treeweight) +
                  " deletions " + std::to_string(b.record.deletions) + " suspended " +
                  std::to_string(b.record.suspended));
    gbt_node_init(b.present(&b.spare.node));
    gbt_lookup_node_init(probe);
    out.push_back(std::string("cleared ") +
                  (b.spare.node.left == nullptr && b.spare.node.right == nullptr ? "spare" : "-") +
                  (b.probe.node.left == nullptr && b.probe.node.right == nullptr ? " probe" : " -"));
    return out;
}

// What each operation must give: 8 lands below 7 at depth 4 (weight 9 admits
// depth 4); deleting the top 4 moves its successor 5 up; the rebuild of seven
// nodes is the perfect tree.
const std::vector<std::string> expected_transcript = {
    "top 4",
    "size 7 weight 8",
    "lookup 5: 5",
    "lookup 9: NULL",
    "next 3: 4",
    "prev 3: 2",
    "next_threaded 3: 4",
    "prev_threaded 5: 4",
    "first 1 last 7",
    "insert 8: 8",
    "insert 5 again: 5",
    "delete 4: 4",
    "delete 9: NULL",
    "after deletions 5(2(1,3),6(-,7(-,8)))",
    "suspended 1",
    "rebuilt 5(2(1,3),7(6,8)) weight 8 deletions 1 suspended 0",
    "cleared spare probe",
};

struct mode {
    const char *name;
    bool region;       // records presented with bit 62 set
    bool null_context; // __mox_context returns NULL
    std::uintptr_t read_limit;
    bool reads_mediated;
    bool writes_mediated;
};

const mode modes[] = {
    {"ordinary records below both bounds", false, false, write_bound, false, false},
    {"ordinary records at or above the read limit", false, false, 0x1000, true, false},
    {"region records below the read limit", true, false, std::uintptr_t{1} << 63, false, true},
    {"region records at or above both bounds", true, false, write_bound, true, true},
    {"region records, read limit at the top", true, false, UINTPTR_MAX, false, true},
    {"no context, ordinary records", false, true, 0, false, false},
    {"no context, region records", true, true, 0, true, true},
};

// An access with its addresses and pointer values reduced to ordinary memory,
// so that logs of differently routed runs over the same bench compare.
access normalized(access a)
{
    a.address &= ~write_bound;
    if (a.kind == access_kind::readptr || a.kind == access_kind::writeptr)
        a.value &= ~std::uint64_t{write_bound};
    a.handle = nullptr;
    return a;
}

std::vector<access> normalized_reads(const std::vector<access> &log)
{
    std::vector<access> reads;
    for (const access &a : log)
        if (!a.is_write())
            reads.push_back(normalized(a));
    return reads;
}

std::vector<access> normalized_writes(const std::vector<access> &log)
{
    std::vector<access> writes;
    for (const access &a : log)
        if (a.is_write())
            writes.push_back(normalized(a));
    return writes;
}

TEST(MemoryAccess, EachModeRoutesEveryAccessByItsBounds)
{
    static bench b; // one set of addresses for every mode
    std::vector<std::vector<access>> logs;
    for (const mode &m : modes) {
        SCOPED_TRACE(m.name);
        b.reset(m.region);
        std::vector<std::string> transcript;
        {
            auto host = m.null_context ? std::make_unique<counting_host::scope>()
                                       : std::make_unique<counting_host::scope>(handle, m.read_limit);
            transcript = workload(b);
        }
        EXPECT_EQ(transcript, expected_transcript);
        const std::vector<access> &log = counting_host::log();
        logs.push_back(log);
        const auto reads =
            std::count_if(log.begin(), log.end(), [](const access &a) { return !a.is_write(); });
        const auto writes = static_cast<std::ptrdiff_t>(log.size()) - reads;
        EXPECT_EQ(reads > 0, m.reads_mediated) << reads << " mediated reads";
        EXPECT_EQ(writes > 0, m.writes_mediated) << writes << " mediated writes";
        const void *expected_handle = m.null_context ? nullptr : handle;
        for (const access &a : log) {
            ASSERT_EQ(a.handle, expected_handle) << a;
            ASSERT_EQ(in_region(reinterpret_cast<const void *>(a.address)), m.region) << a;
            if (a.is_write())
                ASSERT_EQ(a.tag, access_tag) << a;
            if (a.kind == access_kind::memset) {
                ASSERT_EQ(a.value, 0u) << a;
                ASSERT_EQ(a.length, sizeof(gbt_node)) << a;
            }
        }
    }
    // However an access is routed, the same fields are read and written in
    // the same order: compare the mediated parts of the logs.
    const std::vector<access> &all = logs[3];
    EXPECT_EQ(normalized_reads(logs[1]), normalized_reads(all));
    EXPECT_EQ(normalized_reads(logs[6]), normalized_reads(all));
    EXPECT_EQ(normalized_writes(logs[2]), normalized_writes(all));
    EXPECT_EQ(normalized_writes(logs[4]), normalized_writes(all));
    EXPECT_EQ(normalized_writes(logs[6]), normalized_writes(all));
}

// ---- Single operations, with their exact accessor calls ----------------------

struct exact_case {
    const char *name;
    std::uintptr_t read_limit;
};
const exact_case write_modes[] = {
    {"read limit above the region", std::uintptr_t{1} << 63},
    {"read limit at the write bound", write_bound},
};

TEST(MemoryAccess, RootInitWritesFourFieldsInOrder)
{
    for (const auto &c : write_modes) {
        SCOPED_TRACE(c.name);
        gbt_root record{reinterpret_cast<gbt_node *>(&record), 77, 5, 3};
        gbt_root *root = region_address(&record);
        counting_host::scope host(handle, c.read_limit);
        gbt_root_init(root);
        EXPECT_EQ(counting_host::log(), (std::vector<access>{
                                            access::writeptr(&root->root_node, nullptr, handle),
                                            access::write32(&root->treeweight, 1, handle),
                                            access::write32(&root->deletions, 0, handle),
                                            access::write32(&root->suspended, 0, handle),
                                        }));
        EXPECT_EQ(record.root_node, nullptr);
        EXPECT_EQ(record.treeweight, 1u);
        EXPECT_EQ(record.deletions, 0u);
        EXPECT_EQ(record.suspended, 0u);
    }
}

TEST(MemoryAccess, NodeInitsAreOneSixteenByteFill)
{
    for (const auto &c : write_modes) {
        SCOPED_TRACE(c.name);
        for (void (*init)(gbt_node *) : {gbt_node_init, gbt_lookup_node_init}) {
            gbt_node record{&record, &record};
            gbt_node *node = region_address(&record);
            counting_host::scope host(handle, c.read_limit);
            init(node);
            EXPECT_EQ(counting_host::log(), (std::vector<access>{access::memset(node, 0, 16, handle)}));
            EXPECT_EQ(record.left, nullptr);
            EXPECT_EQ(record.right, nullptr);
        }
    }
}

TEST(MemoryAccess, CounterOperationsTouchOneField)
{
    gbt_node top{};
    gbt_root record{region_address(&top), 2, 0, 0};
    gbt_root *root = region_address(&record);
    counting_host::scope host(handle, write_bound);
    EXPECT_EQ(gbt_get_root_node(root), region_address(&top));
    EXPECT_EQ(gbt_size(root), 1u);
    EXPECT_EQ(gbt_get_treeweight(root), 2u);
    gbt_suspend_rebalancing(root);
    gbt_resume_rebalancing(root);
    EXPECT_EQ(counting_host::log(), (std::vector<access>{
                                        access::readptr(&root->root_node, region_address(&top), handle),
                                        access::read32(&root->treeweight, 2, handle),
                                        access::read32(&root->treeweight, 2, handle),
                                        access::write32(&root->suspended, 1, handle),
                                        access::write32(&root->suspended, 0, handle),
                                    }));
}

TEST(MemoryAccess, ReadLimitSplitsOneOperationBetweenDirectAndMediatedReads)
{
    // a (lower address) has right child b; the successor of a is b, found
    // by reading a.right and then b.left.
    static item pair[2];
    pair[0] = {{nullptr, region_address(&pair[1].node)}, 1};
    pair[1] = {{nullptr, nullptr}, 2};
    gbt_root record{region_address(&pair[0].node), 3, 0, 0};
    gbt_node *a = region_address(&pair[0].node);
    gbt_node *b = region_address(&pair[1].node);
    const auto b_address = reinterpret_cast<std::uintptr_t>(b);
    {
        counting_host::scope host(handle, b_address); // b is at the limit: mediated
        EXPECT_EQ(gbt_get_next_threaded(region_address(&record), a, compare_items), b);
        EXPECT_EQ(counting_host::log(), (std::vector<access>{access::readptr(&b->left, nullptr, handle)}));
    }
    {
        counting_host::scope host(handle, b_address + 1); // b.left lies below the limit
        EXPECT_EQ(gbt_get_next_threaded(region_address(&record), a, compare_items), b);
        EXPECT_TRUE(counting_host::log().empty());
    }
}

// A rebuild links nodes directly only when every record lies wholly below the
// read limit. Ordinary records, the root record below three items 1(-,2(-,3))
// and the read limit at or past the fields of item 3 (the highest address):
// past both, nothing is mediated; at its right link, with its left one below,
// the rebuild reads that link through the host, and at its left link both.
TEST(MemoryAccess, RebuildOfARecordAtTheReadLimitReadsThroughTheHost)
{
    static struct {
        gbt_root record;
        std::array<item, 3> items;
    } f;
    const gbt_node *straddling = &f.items[2].node;
    const struct {
        const char *name;
        std::uintptr_t read_limit;
        bool left_mediated, right_mediated;
    } limits[] = {
        {"past the record", reinterpret_cast<std::uintptr_t>(&f.items[2].node + 1), false, false},
        {"at its right link", reinterpret_cast<std::uintptr_t>(&straddling->right), false, true},
        {"at its left link", reinterpret_cast<std::uintptr_t>(&straddling->left), true, true},
    };
    for (const auto &limit : limits) {
        SCOPED_TRACE(limit.name);
        for (std::size_t i = 0; i < f.items.size(); ++i)
            f.items[i] = {{nullptr, i + 1 < f.items.size() ? &f.items[i + 1].node : nullptr},
                          static_cast<std::int64_t>(i + 1)};
        f.record = {&f.items[0].node, 4, 0, 0};
        counting_host::scope host(handle, limit.read_limit);
        gbt_perfect_balance_root(&f.record, 4);
        EXPECT_EQ(describe(f.record), "2(1,3)");
        const auto read = [&](const gbt_node *const *field) {
            const std::vector<access> &log = counting_host::log();
            return std::any_of(log.begin(), log.end(), [&](const access &a) {
                return a.kind == access_kind::readptr && a.address == reinterpret_cast<std::uintptr_t>(field);
            });
        };
        EXPECT_EQ(read(&straddling->left), limit.left_mediated);
        EXPECT_EQ(read(&straddling->right), limit.right_mediated);
        EXPECT_EQ(counting_host::log().empty(), !limit.right_mediated);
    }
}

// The bench's seven nodes plus what the cursor and bulk-build operations need:
// a chain deeper than a cursor's path (the shape that ascending insertions
// give while rebalancing is suspended), free nodes and an empty root record.
struct context_bench {
    static constexpr std::size_t chain_length = GBT_CURSOR_PATH_CAPACITY + 5;

    bench b;
    std::array<item, chain_length> chain;
    gbt_root chain_record{};
    std::array<item, 3> loose;
    gbt_root empty_record{};
    gbt_cursor cursor{};

    gbt_root *root() { return b.root(); }
    gbt_node *node(std::int64_t key) { return b.node(key); }
    gbt_node *probe(std::int64_t key)
    {
        b.probe.key = key;
        return b.present(&b.probe.node);
    }
    // Chain key k lies at depth k: 1(-,2(-,3(...))).
    gbt_root *chain_root() { return b.present(&chain_record); }
    gbt_node *chain_node(std::int64_t key)
    {
        return b.present(&chain[static_cast<std::size_t>(key - 1)].node);
    }

    void reset(bool in_region)
    {
        b.reset(in_region);
        for (std::size_t i = 0; i < chain_length; ++i) {
            const auto key = static_cast<std::int64_t>(i + 1);
            chain[i] = {{nullptr, key < std::int64_t{chain_length} ? chain_node(key + 1) : nullptr}, key};
        }
        chain_record = {chain_node(1), chain_length + 1, 0, 1};
        for (std::size_t i = 0; i < loose.size(); ++i)
            loose[i] = {{nullptr, nullptr}, static_cast<std::int64_t>(i + 1)};
        empty_record = {nullptr, 1, 0, 0};
        cursor = {};
    }
};

std::int32_t compare_ctx(const gbt_node *a, const gbt_node *b, void *) { return compare_items(a, b); }

TEST(MemoryAccess, ContextIsAskedOncePerOperation)
{
    using bench_fn = void (*)(context_bench &);
    const bench_fn nothing = [](context_bench &) {};
    // prepare runs before the count; run is the one operation counted. Only
    // gbt_sizeof_root, gbt_cursor_node and gbt_cursor_delete past an end
    // touch no record and ask nothing.
    const struct {
        const char *name;
        bench_fn prepare;
        bench_fn run;
        std::size_t context_calls;
    } operations[] = {
        {"get_root_node", nothing, [](context_bench &f) { gbt_get_root_node(f.root()); }, 1},
        {"size", nothing, [](context_bench &f) { gbt_size(f.root()); }, 1},
        {"get_treeweight", nothing, [](context_bench &f) { gbt_get_treeweight(f.root()); }, 1},
        {"sizeof_root", nothing, [](context_bench &) { gbt_sizeof_root(); }, 0},
        {"lookup", nothing, [](context_bench &f) { gbt_lookup(f.root(), f.probe(3), compare_items); }, 1},
        {"get_next", nothing, [](context_bench &f) { gbt_get_next(f.root(), f.probe(3), compare_items); }, 1},
        {"get_prev", nothing, [](context_bench &f) { gbt_get_prev(f.root(), f.probe(3), compare_items); }, 1},
        {"get_next_threaded", nothing,
         [](context_bench &f) { gbt_get_next_threaded(f.root(), f.node(3), compare_items); }, 1},
        {"get_prev_threaded", nothing,
         [](context_bench &f) { gbt_get_prev_threaded(f.root(), f.node(5), compare_items); }, 1},
        {"get_first", nothing, [](context_bench &f) { gbt_get_first(f.root()); }, 1},
        {"get_last", nothing, [](context_bench &f) { gbt_get_last(f.root()); }, 1},
        {"insert", nothing,
         [](context_bench &f) { gbt_insert(f.root(), f.b.present(&f.b.extra.node), compare_items); }, 1},
        {"delete", nothing, [](context_bench &f) { gbt_delete(f.root(), f.probe(3), compare_items); }, 1},
        // The rebuilds run inside the operation, on its one context: a new
        // node at depth 4 below a chain of three (weight 5 admits depth 3),
        // one at depth 46 below the whole chain (past the partial rebuild's
        // path), a deletion past 10 * treeweight deletions.
        {"insert with a partial rebuild",
         [](context_bench &f) {
             f.chain[2].node.right = nullptr;
             f.chain_record = {f.chain_node(1), 4, 0, 0};
             f.loose[0].key = 4;
         },
         [](context_bench &f) {
             gbt_insert(f.chain_root(), f.b.present(&f.loose[0].node), compare_items);
             EXPECT_NE(f.chain_record.root_node, f.chain_node(1)); // rebuilt from the top
         },
         1},
        {"insert with a whole-tree rebuild",
         [](context_bench &f) {
             f.chain_record.suspended = 0;
             f.loose[0].key = context_bench::chain_length + 1;
         },
         [](context_bench &f) {
             gbt_insert(f.chain_root(), f.b.present(&f.loose[0].node), compare_items);
             EXPECT_NE(f.chain_record.root_node, f.chain_node(1));
         },
         1},
        {"delete with a global rebuild", [](context_bench &f) { f.b.record.deletions = 80; },
         [](context_bench &f) {
             gbt_delete(f.root(), f.probe(3), compare_items);
             EXPECT_EQ(f.b.record.deletions, 0u);
         },
         1},
        {"suspend", nothing, [](context_bench &f) { gbt_suspend_rebalancing(f.root()); }, 1},
        {"resume", nothing, [](context_bench &f) { gbt_resume_rebalancing(f.root()); }, 1},
        {"perfect_balance_root", nothing,
         [](context_bench &f) { gbt_perfect_balance_root(f.root(), f.b.record.treeweight); }, 1},
        {"node_init", nothing, [](context_bench &f) { gbt_node_init(f.b.present(&f.b.spare.node)); }, 1},
        {"lookup_node_init", nothing,
         [](context_bench &f) { gbt_lookup_node_init(f.b.present(&f.b.spare.node)); }, 1},
        {"root_init", nothing, [](context_bench &f) { gbt_root_init(f.root()); }, 1},
        {"build_sorted", nothing,
         [](context_bench &f) {
             gbt_node *const nodes[] = {f.b.present(&f.loose[0].node), f.b.present(&f.loose[1].node),
                                        f.b.present(&f.loose[2].node)};
             EXPECT_EQ(gbt_build_sorted(f.b.present(&f.empty_record), nodes, 3, compare_items), GBT_BUILD_OK);
         },
         1},
        {"cursor_first", nothing,
         [](context_bench &f) { gbt_cursor_first(&f.cursor, f.root(), compare_items); }, 1},
        {"cursor_last", nothing,
         [](context_bench &f) { gbt_cursor_last(&f.cursor, f.root(), compare_items); }, 1},
        {"cursor_seek", nothing,
         [](context_bench &f) { gbt_cursor_seek(&f.cursor, f.root(), f.probe(3), compare_items); }, 1},
        {"cursor_node", [](context_bench &f) { gbt_cursor_first(&f.cursor, f.root(), compare_items); },
         [](context_bench &f) { EXPECT_EQ(gbt_cursor_node(&f.cursor), f.node(1)); }, 0},
        {"cursor_next on its path",
         [](context_bench &f) { gbt_cursor_first(&f.cursor, f.root(), compare_items); },
         [](context_bench &f) { EXPECT_EQ(gbt_cursor_next(&f.cursor), f.node(2)); }, 1},
        {"cursor_prev on its path",
         [](context_bench &f) { gbt_cursor_last(&f.cursor, f.root(), compare_items); },
         [](context_bench &f) { EXPECT_EQ(gbt_cursor_prev(&f.cursor), f.node(6)); }, 1},
        {"cursor_next from before the first",
         [](context_bench &f) {
             gbt_cursor_first(&f.cursor, f.root(), compare_items);
             EXPECT_EQ(gbt_cursor_prev(&f.cursor), nullptr);
         },
         [](context_bench &f) { EXPECT_EQ(gbt_cursor_next(&f.cursor), f.node(1)); }, 1},
        // Past the path the step falls back to the threaded successor
        // (a right child here) and predecessor (a descent from the top).
        {"cursor_next past its path",
         [](context_bench &f) {
             gbt_cursor_seek(&f.cursor, f.chain_root(), f.chain_node(42), compare_items);
             EXPECT_EQ(f.cursor.depth, 0u);
         },
         [](context_bench &f) { EXPECT_EQ(gbt_cursor_next(&f.cursor), f.chain_node(43)); }, 1},
        {"cursor_prev past its path",
         [](context_bench &f) {
             gbt_cursor_last(&f.cursor, f.chain_root(), compare_items);
             EXPECT_EQ(f.cursor.depth, 0u);
         },
         [](context_bench &f) {
             EXPECT_EQ(gbt_cursor_prev(&f.cursor), f.chain_node(context_bench::chain_length - 1));
         },
         1},
        {"get_next_or_equal", nothing,
         [](context_bench &f) { gbt_get_next_or_equal(f.root(), f.probe(3), compare_items); }, 1},
        {"get_prev_or_equal", nothing,
         [](context_bench &f) { gbt_get_prev_or_equal(f.root(), f.probe(3), compare_items); }, 1},
        {"delete_first", nothing, [](context_bench &f) { EXPECT_EQ(gbt_delete_first(f.root()), f.node(1)); },
         1},
        {"delete_last", nothing, [](context_bench &f) { EXPECT_EQ(gbt_delete_last(f.root()), f.node(7)); },
         1},
        {"cursor_delete on its path",
         [](context_bench &f) { gbt_cursor_seek(&f.cursor, f.root(), f.probe(4), compare_items); },
         [](context_bench &f) { EXPECT_EQ(gbt_cursor_delete(&f.cursor), f.node(4)); }, 1},
        // Finding the link by a descent, then rebuilding the whole tree and
        // finding the successor again: all within the one operation.
        {"cursor_delete past its path, global rebuild",
         [](context_bench &f) {
             gbt_cursor_seek(&f.cursor, f.chain_root(), f.chain_node(42), compare_items);
             EXPECT_EQ(f.cursor.depth, 0u);
             gbt_resume_rebalancing(f.chain_root());
             f.chain_record.deletions = 10 * context_bench::chain_length;
         },
         [](context_bench &f) {
             EXPECT_EQ(gbt_cursor_delete(&f.cursor), f.chain_node(42));
             EXPECT_EQ(f.chain_record.deletions, 0u);
         },
         1},
        {"cursor_delete past either end",
         [](context_bench &f) {
             gbt_cursor_last(&f.cursor, f.root(), compare_items);
             gbt_cursor_next(&f.cursor);
         },
         [](context_bench &f) { EXPECT_EQ(gbt_cursor_delete(&f.cursor), nullptr); }, 0},
        // The _ctx forms.
        {"insert_ctx", nothing,
         [](context_bench &f) { gbt_insert_ctx(f.root(), f.b.present(&f.b.extra.node), compare_ctx, &f); },
         1},
        {"lookup_ctx", nothing,
         [](context_bench &f) { gbt_lookup_ctx(f.root(), f.probe(3), compare_ctx, &f); }, 1},
        {"delete_ctx", nothing,
         [](context_bench &f) { gbt_delete_ctx(f.root(), f.probe(3), compare_ctx, &f); }, 1},
        {"get_next_ctx", nothing,
         [](context_bench &f) { gbt_get_next_ctx(f.root(), f.probe(3), compare_ctx, &f); }, 1},
        {"get_prev_ctx", nothing,
         [](context_bench &f) { gbt_get_prev_ctx(f.root(), f.probe(3), compare_ctx, &f); }, 1},
        {"get_next_or_equal_ctx", nothing,
         [](context_bench &f) { gbt_get_next_or_equal_ctx(f.root(), f.probe(3), compare_ctx, &f); }, 1},
        {"get_prev_or_equal_ctx", nothing,
         [](context_bench &f) { gbt_get_prev_or_equal_ctx(f.root(), f.probe(3), compare_ctx, &f); }, 1},
        {"get_next_threaded_ctx", nothing,
         [](context_bench &f) { gbt_get_next_threaded_ctx(f.root(), f.node(3), compare_ctx, &f); }, 1},
        {"get_prev_threaded_ctx", nothing,
         [](context_bench &f) { gbt_get_prev_threaded_ctx(f.root(), f.node(5), compare_ctx, &f); }, 1},
        {"cursor_first_ctx", nothing,
         [](context_bench &f) { gbt_cursor_first_ctx(&f.cursor, f.root(), compare_ctx, &f); }, 1},
        {"cursor_last_ctx", nothing,
         [](context_bench &f) { gbt_cursor_last_ctx(&f.cursor, f.root(), compare_ctx, &f); }, 1},
        {"cursor_seek_ctx", nothing,
         [](context_bench &f) { gbt_cursor_seek_ctx(&f.cursor, f.root(), f.probe(3), compare_ctx, &f); }, 1},
        {"cursor_prev past its path, _ctx cursor",
         [](context_bench &f) { gbt_cursor_last_ctx(&f.cursor, f.chain_root(), compare_ctx, &f); },
         [](context_bench &f) {
             EXPECT_EQ(gbt_cursor_prev(&f.cursor), f.chain_node(context_bench::chain_length - 1));
         },
         1},
        {"cursor_delete past its path, _ctx cursor",
         [](context_bench &f) {
             gbt_cursor_seek_ctx(&f.cursor, f.chain_root(), f.chain_node(42), compare_ctx, &f);
         },
         [](context_bench &f) { EXPECT_EQ(gbt_cursor_delete(&f.cursor), f.chain_node(42)); }, 1},
        {"check_ctx", nothing,
         [](context_bench &f) { EXPECT_EQ(gbt_check_ctx(f.root(), compare_ctx, &f), GBT_CHECK_OK); }, 1},
        {"build_sorted_ctx", nothing,
         [](context_bench &f) {
             gbt_node *const nodes[] = {f.b.present(&f.loose[0].node), f.b.present(&f.loose[1].node),
                                        f.b.present(&f.loose[2].node)};
             EXPECT_EQ(gbt_build_sorted_ctx(f.b.present(&f.empty_record), nodes, 3, compare_ctx, &f),
                       GBT_BUILD_OK);
         },
         1},
    };
    // Directly read ordinary records make no accessor call; region records
    // at the write bound send every access through the host.
    const struct {
        const char *name;
        bool region;
    } routes[] = {{"ordinary records, direct reads", false}, {"region records, mediated reads", true}};

    static context_bench f; // the cursor's path makes it large
    for (const auto &route : routes) {
        SCOPED_TRACE(route.name);
        counting_host::scope host(handle, write_bound);
        for (const auto &op : operations) {
            f.reset(route.region);
            op.prepare(f);
            counting_host::clear();
            op.run(f);
            EXPECT_EQ(counting_host::context_calls(), op.context_calls) << op.name;
            EXPECT_EQ(counting_host::log().empty(), !route.region || op.context_calls == 0) << op.name;
        }
    }
}

} // namespace
} // namespace vorbel_test
