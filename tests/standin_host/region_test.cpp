// Transactional region of the stand-in host: allocation, undo log, context
// and the loud refusal of every misuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "support/process.h"
#include "vorbel/standin_host.h"

namespace {

using vorbel::host::access_tag;
using vorbel::host::write_bound;

void *handle() { return static_cast<void *const *>(__mox_context())[vorbel::host::context_handle]; }

unsigned char *backing(void *region_address)
{
    return static_cast<unsigned char *>(vorbel_host_region_backing(region_address));
}

void *at(void *base, size_t offset) { return static_cast<unsigned char *>(base) + offset; }

std::vector<unsigned char> snapshot(void *region_address, size_t bytes)
{
    const unsigned char *b = backing(region_address);
    return std::vector<unsigned char>(b, b + bytes);
}

// One write of a transaction, applied both through the accessors and to a
// model of the bytes.
struct write_op {
    enum kind_t { ptr, u32, fill } kind;
    size_t offset;
    uint64_t value; // pointer value, 32-bit value, or fill byte
    size_t length;  // fill only
};

const std::vector<write_op> write_script = {
    {write_op::ptr, 0, 0x1122334455667788u, 0},
    {write_op::u32, 8, 0xdeadbeefu, 0},
    {write_op::u32, 8, 0x01020304u, 0}, // the same bytes twice: undo replays in reverse
    {write_op::fill, 12, 0x00, 20},
    {write_op::fill, 16, 0x5a, 100},
    {write_op::ptr, 24, 0, 0},            // inside the fill just made
    {write_op::u32, 252, 0xcafef00du, 0}, // the chunk's last four bytes
    {write_op::fill, 0, 0x77, 0},         // zero length: writes nothing
};

void apply(void *chunk, const write_op &op, std::vector<unsigned char> &model)
{
    switch (op.kind) {
    case write_op::ptr: {
        void *value = reinterpret_cast<void *>(op.value);
        __mox_writeptr(at(chunk, op.offset), value, access_tag, handle());
        std::memcpy(model.data() + op.offset, &value, sizeof value);
        break;
    }
    case write_op::u32: {
        const auto value = static_cast<uint32_t>(op.value);
        __mox_write32(at(chunk, op.offset), value, access_tag, handle());
        std::memcpy(model.data() + op.offset, &value, sizeof value);
        break;
    }
    case write_op::fill:
        __mox_memset(at(chunk, op.offset), static_cast<int>(op.value), op.length, access_tag, handle());
        std::memset(model.data() + op.offset, static_cast<int>(op.value), op.length);
        break;
    }
}

// A 256-byte chunk whose backing bytes hold a pattern.
void *patterned_chunk()
{
    void *chunk = vorbel_host_region_alloc(256);
    EXPECT_NE(chunk, nullptr);
    for (size_t i = 0; i < 256; ++i)
        backing(chunk)[i] = static_cast<unsigned char>(i * 7 + 3);
    return chunk;
}

class Transaction : public ::testing::TestWithParam<vorbel_host_read_mode> {};

TEST_P(Transaction, AbortRestoresEveryByte)
{
    void *chunk = patterned_chunk();
    const auto before = snapshot(chunk, 256);
    auto model = before;
    vorbel_host_begin(GetParam());
    for (const auto &op : write_script) {
        apply(chunk, op, model);
        // Written in place: direct reads see the transaction's own writes.
        ASSERT_EQ(snapshot(chunk, 256), model);
    }
    vorbel_host_abort();
    EXPECT_EQ(snapshot(chunk, 256), before);
    EXPECT_FALSE(vorbel_host_in_transaction());
    EXPECT_EQ(__mox_context(), nullptr);
}

TEST_P(Transaction, CommitKeepsEveryByte)
{
    void *chunk = patterned_chunk();
    auto model = snapshot(chunk, 256);
    vorbel_host_begin(GetParam());
    for (const auto &op : write_script)
        apply(chunk, op, model);
    vorbel_host_commit();
    EXPECT_EQ(snapshot(chunk, 256), model);
    // A later abort restores only its own transaction's writes.
    vorbel_host_begin(GetParam());
    __mox_write32(chunk, 0x99999999u, access_tag, handle());
    vorbel_host_abort();
    EXPECT_EQ(snapshot(chunk, 256), model);
}

TEST_P(Transaction, AccessorReadsSeeOwnWrites)
{
    void *chunk = vorbel_host_region_alloc(32);
    vorbel_host_begin(GetParam());
    __mox_writeptr(chunk, reinterpret_cast<void *>(0x1234), access_tag, handle());
    __mox_write32(at(chunk, 8), 77, access_tag, handle());
    EXPECT_EQ(__mox_readptr(chunk, handle()), reinterpret_cast<void *>(0x1234));
    EXPECT_EQ(__mox_read32(at(chunk, 8), handle()), 77u);
    // Ordinary memory is read as is.
    uint32_t plain = 5;
    void *plain_ptr = &plain;
    EXPECT_EQ(__mox_read32(&plain, handle()), 5u);
    EXPECT_EQ(__mox_readptr(&plain_ptr, handle()), &plain);
    vorbel_host_commit();
}

TEST_P(Transaction, ContextRecord)
{
    EXPECT_EQ(__mox_context(), nullptr);
    EXPECT_FALSE(vorbel_host_in_transaction());
    vorbel_host_begin(GetParam());
    const auto *words = static_cast<const uintptr_t *>(__mox_context());
    ASSERT_NE(words, nullptr);
    EXPECT_TRUE(vorbel_host_in_transaction());
    EXPECT_NE(words[0], 0u);
    EXPECT_NE(words[1], 0u);
    EXPECT_EQ(words[2], GetParam() == VORBEL_HOST_READ_DIRECT ? uintptr_t{1} << 63 : uintptr_t{1} << 62);
    const void *first = handle();
    vorbel_host_commit();
    // Every transaction has its own handle.
    vorbel_host_begin(GetParam());
    EXPECT_NE(handle(), first);
    vorbel_host_abort();
}

TEST_P(Transaction, AccessCountsPerThread)
{
    void *chunk = vorbel_host_region_alloc(32);
    vorbel_host_begin(GetParam());
    vorbel_host_reset_access_counts();
    __mox_readptr(chunk, handle());
    __mox_read32(chunk, handle());
    __mox_read32(chunk, handle());
    __mox_writeptr(chunk, nullptr, access_tag, handle());
    __mox_write32(chunk, 1, access_tag, handle());
    __mox_write32(chunk, 2, access_tag, handle());
    __mox_write32(chunk, 3, access_tag, handle());
    __mox_memset(chunk, 0, 16, access_tag, handle());
    vorbel_host_access_counts counts{};
    vorbel_host_get_access_counts(&counts);
    EXPECT_EQ(counts.readptr, 1u);
    EXPECT_EQ(counts.read32, 2u);
    EXPECT_EQ(counts.writeptr, 1u);
    EXPECT_EQ(counts.write32, 3u);
    EXPECT_EQ(counts.memset, 1u);
    std::thread([] {
        vorbel_host_access_counts other{};
        vorbel_host_get_access_counts(&other);
        EXPECT_EQ(other.readptr + other.read32 + other.writeptr + other.write32 + other.memset, 0u);
    }).join();
    vorbel_host_reset_access_counts();
    vorbel_host_get_access_counts(&counts);
    EXPECT_EQ(counts.write32, 0u);
    vorbel_host_commit();
}

INSTANTIATE_TEST_SUITE_P(Modes, Transaction,
                         ::testing::Values(VORBEL_HOST_READ_DIRECT, VORBEL_HOST_READ_MEDIATED));

TEST(Region, AllocationsAreAlignedZeroedTaggedAndDisjoint)
{
    const size_t sizes[] = {1, 15, 16, 17, 24, 100, 4096, 0};
    std::vector<std::pair<uintptr_t, size_t>> chunks;
    for (size_t size : sizes) {
        const size_t used_before = vorbel_host_region_used();
        void *chunk = vorbel_host_region_alloc(size);
        ASSERT_NE(chunk, nullptr) << size;
        const auto address = reinterpret_cast<uintptr_t>(chunk);
        EXPECT_EQ(address & write_bound, write_bound);
        EXPECT_EQ(address % 16, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(backing(chunk)), address & ~write_bound);
        EXPECT_GE(vorbel_host_region_used(), used_before + size);
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(backing(chunk)[i], 0) << size << " " << i;
        for (const auto &[other, other_size] : chunks)
            EXPECT_TRUE(address >= other + other_size || address + size <= other);
        chunks.emplace_back(address, size == 0 ? 1 : size);
    }
}

TEST(Region, ResetForgetsAndZeroesAgain)
{
    vorbel_host_region_reset();
    EXPECT_EQ(vorbel_host_region_used(), 0u);
    void *chunk = vorbel_host_region_alloc(64);
    EXPECT_EQ(vorbel_host_region_used(), 64u);
    std::memset(backing(chunk), 0xee, 64);
    vorbel_host_region_reset();
    EXPECT_EQ(vorbel_host_region_used(), 0u);
    void *again = vorbel_host_region_alloc(64);
    EXPECT_EQ(again, chunk);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(backing(again)[i], 0);
}

TEST(Region, ConcurrentAllocationsAreDisjoint)
{
    constexpr int threads = 8, per_thread = 500;
    std::vector<std::vector<uintptr_t>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                got[t].push_back(reinterpret_cast<uintptr_t>(vorbel_host_region_alloc(32)));
        });
    for (auto &w : workers)
        w.join();
    std::vector<uintptr_t> all;
    for (const auto &g : got)
        all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_GE(all[i], all[i - 1] + 32);
}

TEST(Region, TransactionsOfThreadsAreIndependent)
{
    void *a = vorbel_host_region_alloc(16);
    void *b = vorbel_host_region_alloc(16);
    std::promise<void> a_written;
    std::promise<void> b_done;
    std::thread other([&] {
        vorbel_host_begin(VORBEL_HOST_READ_MEDIATED);
        __mox_write32(b, 2, access_tag, handle());
        a_written.get_future().wait();
        vorbel_host_abort(); // only this thread's write is undone
        b_done.set_value();
    });
    vorbel_host_begin(VORBEL_HOST_READ_DIRECT);
    __mox_write32(a, 1, access_tag, handle());
    a_written.set_value();
    b_done.get_future().wait();
    vorbel_host_commit();
    other.join();
    uint32_t value;
    std::memcpy(&value, backing(a), 4);
    EXPECT_EQ(value, 1u);
    std::memcpy(&value, backing(b), 4);
    EXPECT_EQ(value, 0u);
}

// ---- Loud refusals -----------------------------------------------------------

void begin_direct() { vorbel_host_begin(VORBEL_HOST_READ_DIRECT); }

TEST(RegionDeath, NestedBegin)
{
    EXPECT_DEATH(
        {
            begin_direct();
            begin_direct();
        },
        "vorbel_host_begin: a transaction is already active");
}

TEST(RegionDeath, EndWithoutTransaction)
{
    EXPECT_DEATH(vorbel_host_commit(), "vorbel_host_commit: no transaction");
    EXPECT_DEATH(vorbel_host_abort(), "vorbel_host_abort: no transaction");
}

TEST(RegionDeath, ResetDuringTransaction)
{
    EXPECT_DEATH(
        {
            begin_direct();
            vorbel_host_region_reset();
        },
        "vorbel_host_region_reset: 1 transaction");
}

// Each accessor, called with a given handle, on a valid region chunk.
struct accessor_case {
    const char *name;
    void (*call)(void *chunk, void *handle, uint64_t tag);
};

const accessor_case accessors[] = {
    {"__mox_readptr", [](void *c, void *h, uint64_t) { __mox_readptr(c, h); }},
    {"__mox_read32", [](void *c, void *h, uint64_t) { __mox_read32(c, h); }},
    {"__mox_writeptr", [](void *c, void *h, uint64_t t) { __mox_writeptr(c, nullptr, t, h); }},
    {"__mox_write32", [](void *c, void *h, uint64_t t) { __mox_write32(c, 1, t, h); }},
    {"__mox_memset", [](void *c, void *h, uint64_t t) { __mox_memset(c, 0, 16, t, h); }},
};

TEST(RegionDeath, StaleHandle)
{
    void *chunk = vorbel_host_region_alloc(16);
    for (const auto &a : accessors) {
        EXPECT_DEATH(
            {
                begin_direct();
                void *stale = handle();
                vorbel_host_commit();
                begin_direct();
                a.call(chunk, stale, access_tag);
            },
            std::string(a.name) + ": stale or unknown handle")
            << a.name;
    }
}

TEST(RegionDeath, UnknownHandle)
{
    void *chunk = vorbel_host_region_alloc(16);
    int local = 0;
    for (const auto &a : accessors) {
        EXPECT_DEATH(
            {
                begin_direct();
                a.call(chunk, &local, access_tag);
            },
            std::string(a.name) + ": stale or unknown handle")
            << a.name;
    }
}

TEST(RegionDeath, ForeignHandle)
{
    void *chunk = vorbel_host_region_alloc(16);
    for (const auto &a : accessors) {
        EXPECT_DEATH(
            {
                std::promise<void *> foreign;
                std::promise<void> finish;
                std::thread other([&] {
                    begin_direct();
                    foreign.set_value(handle());
                    finish.get_future().wait();
                });
                other.detach();
                void *h = foreign.get_future().get();
                begin_direct();
                a.call(chunk, h, access_tag);
            },
            std::string(a.name) + ": handle .* belongs to another thread")
            << a.name;
    }
}

TEST(RegionDeath, NoTransaction)
{
    void *chunk = vorbel_host_region_alloc(16);
    for (const auto &a : accessors)
        EXPECT_DEATH(a.call(chunk, nullptr, access_tag), std::string(a.name) + ": no transaction") << a.name;
}

TEST(RegionDeath, WrongTag)
{
    void *chunk = vorbel_host_region_alloc(16);
    const uint64_t wrong_tags[] = {0, 0x4000000000000000, 0x4000000000000002, ~uint64_t{0}};
    for (const auto &a : accessors) {
        if (std::strstr(a.name, "read") != nullptr)
            continue; // reads take no tag
        for (uint64_t wrong : wrong_tags)
            EXPECT_DEATH(
                {
                    begin_direct();
                    a.call(chunk, handle(), wrong);
                },
                std::string(a.name) + ": wrong tag")
                << a.name << " " << wrong;
    }
}

TEST(RegionDeath, WriteOutsideRegion)
{
    void *chunk = vorbel_host_region_alloc(16);
    static uint64_t ordinary[2];
    const uintptr_t end = reinterpret_cast<uintptr_t>(chunk) + 16;
    struct target {
        const char *what;
        uintptr_t address;
    } targets[] = {
        {"ordinary memory", reinterpret_cast<uintptr_t>(ordinary)},
        {"ordinary memory tagged", reinterpret_cast<uintptr_t>(ordinary) | write_bound},
        {"past the last allocation", end + 4096},
        {"bit 62 and bit 63", reinterpret_cast<uintptr_t>(chunk) | (uintptr_t{1} << 63)},
        {"bit 62 alone", write_bound},
    };
    for (const auto &t : targets) {
        void *p = reinterpret_cast<void *>(t.address);
        EXPECT_DEATH(
            {
                begin_direct();
                __mox_write32(p, 1, access_tag, handle());
            },
            "__mox_write32: write of 4 bytes at .* outside the region")
            << t.what;
        EXPECT_DEATH(
            {
                begin_direct();
                __mox_writeptr(p, nullptr, access_tag, handle());
            },
            "__mox_writeptr: write of 8 bytes at .* outside the region")
            << t.what;
        EXPECT_DEATH(
            {
                begin_direct();
                __mox_memset(p, 0, 16, access_tag, handle());
            },
            "__mox_memset: write of 16 bytes at .* outside the region")
            << t.what;
    }
    // Ranges that start inside the handed-out part and run past its end.
    void *last = reinterpret_cast<void *>(end - 4);
    void *last_ptr = reinterpret_cast<void *>(end - 4);
    EXPECT_DEATH(
        {
            begin_direct();
            __mox_memset(chunk, 0, 17, access_tag, handle());
        },
        "__mox_memset: write of 17 bytes at .* outside the region");
    EXPECT_DEATH(
        {
            begin_direct();
            __mox_writeptr(last_ptr, nullptr, access_tag, handle());
        },
        "__mox_writeptr: write of 8 bytes at .* outside the region");
    EXPECT_DEATH(
        {
            begin_direct();
            __mox_memset(last, 0, ~size_t{0}, access_tag, handle());
        },
        "__mox_memset: write of .* outside the region");
}

TEST(RegionDeath, ReadOutsideRegion)
{
    void *chunk = vorbel_host_region_alloc(16);
    void *beyond = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(chunk) + (1u << 20));
    EXPECT_DEATH(
        {
            begin_direct();
            __mox_read32(beyond, handle());
        },
        "__mox_read32: read of 4 bytes at .* outside the region");
    EXPECT_DEATH(
        {
            begin_direct();
            __mox_readptr(beyond, handle());
        },
        "__mox_readptr: read of 8 bytes at .* outside the region");
}

} // namespace
