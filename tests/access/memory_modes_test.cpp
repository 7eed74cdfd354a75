// libvorbel's memory modes end to end on the stand-in host: records in the
// transactional region, read directly (READ_DIRECT) or through the accessors
// (READ_MEDIATED), always written through the accessors; records in ordinary
// memory never reach an accessor.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "vorbel/gbt.h"
#include "vorbel/standin_host.h"

namespace {

struct counts {
    uint64_t readptr = 0, read32 = 0, writeptr = 0, write32 = 0, memset = 0;
    bool operator==(const counts &) const = default;
};

std::ostream &operator<<(std::ostream &out, const counts &c)
{
    return out << "{readptr " << c.readptr << ", read32 " << c.read32 << ", writeptr " << c.writeptr
               << ", write32 " << c.write32 << ", memset " << c.memset << "}";
}

counts current_counts()
{
    vorbel_host_access_counts c{};
    vorbel_host_get_access_counts(&c);
    return {c.readptr, c.read32, c.writeptr, c.write32, c.memset};
}

// The accessor calls of `operation`.
counts calls_of(const std::function<void()> &operation)
{
    vorbel_host_reset_access_counts();
    operation();
    return current_counts();
}

template <class T>
T backing_field(const void *region_address, size_t offset)
{
    T value;
    std::memcpy(&value,
                static_cast<const unsigned char *>(vorbel_host_region_backing(region_address)) + offset,
                sizeof value);
    return value;
}

std::vector<unsigned char> backing_bytes(const void *region_address, size_t bytes)
{
    const auto *b = static_cast<const unsigned char *>(vorbel_host_region_backing(region_address));
    return std::vector<unsigned char>(b, b + bytes);
}

struct mode_case {
    const char *name;
    vorbel_host_read_mode mode;
    bool mediated;
};

class MemoryModes : public ::testing::TestWithParam<mode_case> {};

TEST_P(MemoryModes, RecordFunctionsInTheRegion)
{
    const bool m = GetParam().mediated;
    auto *root = static_cast<gbt_root *>(vorbel_host_region_alloc(sizeof(gbt_root)));
    auto *node = static_cast<gbt_node *>(vorbel_host_region_alloc(sizeof(gbt_node)));
    ASSERT_NE(root, nullptr);
    ASSERT_NE(node, nullptr);
    std::memset(vorbel_host_region_backing(root), 0xcd, sizeof(gbt_root));
    std::memset(vorbel_host_region_backing(node), 0xee, sizeof(gbt_node));

    vorbel_host_begin(GetParam().mode);
    // Each operation with the accessor calls it must make: reads only when
    // mediated, writes always through writeptr / write32, one memset per fill.
    struct step {
        const char *what;
        std::function<void()> operation;
        counts expected;
        std::function<void()> check;
    };
    uint32_t got = 0;
    gbt_node *got_node = node;
    const std::vector<step> steps = {
        {"gbt_root_init",
         [&] { gbt_root_init(root); },
         {0, 0, 1, 3, 0},
         [&] {
             EXPECT_EQ(backing_field<void *>(root, 0), nullptr);
             EXPECT_EQ(backing_field<uint32_t>(root, 8), 1u);
             EXPECT_EQ(backing_field<uint32_t>(root, 12), 0u);
             EXPECT_EQ(backing_field<uint32_t>(root, 16), 0u);
         }},
        {"gbt_size", [&] { got = gbt_size(root); }, {0, m, 0, 0, 0}, [&] { EXPECT_EQ(got, 0u); }},
        {"gbt_get_treeweight",
         [&] { got = gbt_get_treeweight(root); },
         {0, m, 0, 0, 0},
         [&] { EXPECT_EQ(got, 1u); }},
        {"gbt_get_root_node",
         [&] { got_node = gbt_get_root_node(root); },
         {m, 0, 0, 0, 0},
         [&] { EXPECT_EQ(got_node, nullptr); }},
        // The ends of the empty tree: the root link read, nothing below it.
        {"gbt_get_first",
         [&] { got_node = gbt_get_first(root); },
         {m, 0, 0, 0, 0},
         [&] { EXPECT_EQ(got_node, nullptr); }},
        {"gbt_get_last",
         [&] { got_node = gbt_get_last(root); },
         {m, 0, 0, 0, 0},
         [&] { EXPECT_EQ(got_node, nullptr); }},
        {"gbt_suspend_rebalancing",
         [&] { gbt_suspend_rebalancing(root); },
         {0, 0, 0, 1, 0},
         [&] { EXPECT_EQ(backing_field<uint32_t>(root, 16), 1u); }},
        {"gbt_resume_rebalancing",
         [&] { gbt_resume_rebalancing(root); },
         {0, 0, 0, 1, 0},
         [&] { EXPECT_EQ(backing_field<uint32_t>(root, 16), 0u); }},
        {"gbt_node_init",
         [&] { gbt_node_init(node); },
         {0, 0, 0, 0, 1},
         [&] { EXPECT_EQ(backing_bytes(node, 16), std::vector<unsigned char>(16, 0)); }},
        {"gbt_lookup_node_init", [&] { gbt_lookup_node_init(node); }, {0, 0, 0, 0, 1}, [] {}},
        {"gbt_sizeof_root", [&] { got = gbt_sizeof_root(); }, {0, 0, 0, 0, 0}, [&] { EXPECT_EQ(got, 24u); }},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(calls_of(s.operation), s.expected) << s.what;
        s.check();
    }
    vorbel_host_commit();
    EXPECT_EQ(backing_field<uint32_t>(root, 8), 1u);
    EXPECT_EQ(backing_bytes(node, 16), std::vector<unsigned char>(16, 0));
}

TEST_P(MemoryModes, AbortUndoesRootInit)
{
    auto *root = static_cast<gbt_root *>(vorbel_host_region_alloc(sizeof(gbt_root)));
    auto *node = static_cast<gbt_node *>(vorbel_host_region_alloc(sizeof(gbt_node)));
    std::memset(vorbel_host_region_backing(root), 0xcd, sizeof(gbt_root));
    std::memset(vorbel_host_region_backing(node), 0xab, sizeof(gbt_node));
    const auto root_before = backing_bytes(root, sizeof(gbt_root));
    const auto node_before = backing_bytes(node, sizeof(gbt_node));
    vorbel_host_begin(GetParam().mode);
    gbt_root_init(root);
    gbt_suspend_rebalancing(root);
    gbt_node_init(node);
    EXPECT_EQ(gbt_get_treeweight(root), 1u); // the transaction sees its own writes
    EXPECT_NE(backing_bytes(root, sizeof(gbt_root)), root_before);
    vorbel_host_abort();
    EXPECT_EQ(backing_bytes(root, sizeof(gbt_root)), root_before);
    EXPECT_EQ(backing_bytes(node, sizeof(gbt_node)), node_before);
}

TEST_P(MemoryModes, OrdinaryMemoryNeverReachesAnAccessor)
{
    gbt_root root;
    gbt_node node{&node, &node};
    vorbel_host_begin(GetParam().mode);
    const counts none{};
    EXPECT_EQ(calls_of([&] { gbt_root_init(&root); }), none);
    EXPECT_EQ(calls_of([&] { EXPECT_EQ(gbt_size(&root), 0u); }), none);
    EXPECT_EQ(calls_of([&] { EXPECT_EQ(gbt_get_treeweight(&root), 1u); }), none);
    EXPECT_EQ(calls_of([&] { EXPECT_EQ(gbt_get_root_node(&root), nullptr); }), none);
    EXPECT_EQ(calls_of([&] { EXPECT_EQ(gbt_get_first(&root), nullptr); }), none);
    EXPECT_EQ(calls_of([&] { EXPECT_EQ(gbt_get_last(&root), nullptr); }), none);
    EXPECT_EQ(calls_of([&] { gbt_suspend_rebalancing(&root); }), none);
    EXPECT_EQ(root.suspended, 1u);
    EXPECT_EQ(calls_of([&] { gbt_resume_rebalancing(&root); }), none);
    EXPECT_EQ(calls_of([&] { gbt_node_init(&node); }), none);
    EXPECT_EQ(node.left, nullptr);
    EXPECT_EQ(node.right, nullptr);
    vorbel_host_abort(); // nothing logged: ordinary memory keeps its values
    EXPECT_EQ(root.treeweight, 1u);
}

// Ordinary memory outside any transaction: the host has no context to give,
// and none is needed.
TEST(OrdinaryMemory, NeedsNoTransaction)
{
    gbt_root root;
    gbt_node node{&node, &node};
    const counts none{};
    EXPECT_EQ(calls_of([&] { gbt_root_init(&root); }), none);
    EXPECT_EQ(calls_of([&] { EXPECT_EQ(gbt_get_first(&root), nullptr); }), none);
    EXPECT_EQ(calls_of([&] { EXPECT_EQ(gbt_get_last(&root), nullptr); }), none);
    EXPECT_EQ(calls_of([&] { gbt_node_init(&node); }), none);
    EXPECT_EQ(node.left, nullptr);
    EXPECT_EQ(node.right, nullptr);
    EXPECT_EQ(root.treeweight, 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, MemoryModes,
                         ::testing::Values(mode_case{"direct", VORBEL_HOST_READ_DIRECT, false},
                                           mode_case{"mediated", VORBEL_HOST_READ_MEDIATED, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Outside a transaction the library has no context: region records go to
// the accessors with handle NULL, which the host refuses.
TEST(MemoryModesDeath, RegionRecordOutsideATransaction)
{
    auto *root = static_cast<gbt_root *>(vorbel_host_region_alloc(sizeof(gbt_root)));
    EXPECT_DEATH(gbt_size(root), "__mox_read32: no transaction");
    EXPECT_DEATH(gbt_get_root_node(root), "__mox_readptr: no transaction");
    EXPECT_DEATH(gbt_root_init(root), "__mox_writeptr: no transaction");
    EXPECT_DEATH(gbt_node_init(reinterpret_cast<gbt_node *>(root)), "__mox_memset: no transaction");
}

} // namespace
