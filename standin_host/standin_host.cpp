// Stand-in host platform (libvorbel-host.so): the transactional accessors,
// access context and trace service of contract/host_interface.h, and the
// control API of vorbel/standin_host.h.
//
// This is a test platform. Every misuse it can see (a wrong tag, a stale or
// foreign handle, a write outside the region, a nested begin ...) prints one
// line to stderr naming the routine and the problem, then aborts.
#include "vorbel/standin_host.h"

#include "contract/host_interface.h"
#include "contract/trace_codec.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#define VORBEL_HOST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using vorbel::host::access_tag;
using vorbel::host::write_bound;
// Every region address lies below 2^63, and none below the write bound.
constexpr std::uintptr_t read_limit_direct = std::uintptr_t{1} << 63;
constexpr std::uintptr_t read_limit_mediated = write_bound;
// Word 0 of every context record: the host's own, never read by the library.
constexpr std::uintptr_t context_magic = 0x5654'4e41'5254'5356; // "VSTRANTV"
constexpr std::size_t default_region_bytes = std::size_t{1} << 30;

// One line to stderr, then abort: the platform's answer to every misuse.
[[noreturn]] __attribute__((format(printf, 2, 3))) void refuse(const char *routine, const char *format, ...)
{
    char line[512];
    int used = std::snprintf(line, sizeof line, "vorbel-host: %s: ", routine);
    if (used < 0 || static_cast<std::size_t>(used) >= sizeof line)
        used = 0;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used) - 1, format, args);
    va_end(args);
    std::size_t length = std::strlen(line);
    line[length++] = '\n';
    // One write: the line stays whole even when other threads print.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, length);
    std::abort();
}

// ---- Region ------------------------------------------------------------------

struct region_state {
    std::mutex lock;
    std::atomic<unsigned char *> base{nullptr}; // backing block, ordinary memory
    std::size_t capacity = 0;
    std::atomic<std::size_t> used{0}; // bytes handed out, a multiple of 16
};

region_state &region()
{
    static region_state *state = new region_state; // never destroyed: usable at exit
    return *state;
}

std::size_t configured_region_bytes()
{
    const char *text = std::getenv("VORBEL_HOST_REGION_BYTES");
    if (text == nullptr || *text == '\0')
        return default_region_bytes;
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || value == 0 || text[0] == '-' || value > (std::uint64_t{1} << 46))
        refuse("vorbel_host_region_alloc", "VORBEL_HOST_REGION_BYTES=\"%s\" is not a byte count in [1, 2^46]",
               text);
    return static_cast<std::size_t>((value + 15) & ~std::uint64_t{15});
}

// Caller holds the region lock.
void reserve_region(region_state &r)
{
    if (r.base.load(std::memory_order_relaxed) != nullptr)
        return;
    const std::size_t bytes = configured_region_bytes();
    void *block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED)
        refuse("vorbel_host_region_alloc", "cannot reserve %zu bytes: %s", bytes, std::strerror(errno));
    if (reinterpret_cast<std::uintptr_t>(block) + bytes > write_bound)
        refuse("vorbel_host_region_alloc", "reserved block lies above bit 62");
    r.capacity = bytes;
    r.base.store(static_cast<unsigned char *>(block), std::memory_order_release);
}

// Does [address, address + length) lie in the handed-out part of the region?
// address is a region address (bit 62 set).
bool in_region(std::uintptr_t address, std::size_t length)
{
    if ((address & write_bound) == 0 || (address >> 63) != 0)
        return false;
    region_state &r = region();
    const auto backing = address & ~write_bound;
    unsigned char *const block = r.base.load(std::memory_order_acquire);
    const auto base = reinterpret_cast<std::uintptr_t>(block);
    if (block == nullptr || backing < base)
        return false;
    const std::size_t offset = backing - base;
    const std::size_t used = r.used.load(std::memory_order_acquire);
    return offset <= used && length <= used - offset && (length != 0 || offset < used);
}

// ---- Transactions ---------------------------------------------------------

// A transaction object; its address is the handle. Layout starts with the
// context record that __mox_context() returns.
struct transaction {
    std::uintptr_t context[vorbel::host::context_words]; // {magic, handle (this), read limit}
    bool live = false;
};

struct undo_entry {
    std::uintptr_t backing; // ordinary address of the written bytes
    std::size_t length;
    std::size_t saved; // offset of the old bytes in thread_state::undo_bytes
};

// Live handles of all threads: only to tell "foreign" from "stale" in the
// refusal message.
std::mutex live_lock;
std::set<const void *> &live_handles()
{
    static auto *handles = new std::set<const void *>;
    return *handles;
}
std::atomic<int> live_transactions{0};

// Ended transaction objects are reused only after this many others, so a
// stale handle of one of the thread's recent transactions never equals the
// live one.
constexpr std::size_t retired_before_reuse = 1024;

struct thread_state {
    transaction *current = nullptr; // live transaction, or nullptr
    std::deque<transaction *> retired;
    std::vector<undo_entry> undo;
    std::vector<unsigned char> undo_bytes;
    vorbel_host_access_counts counts{};
    // Writes of the live transaction, and the simulated conflict, if armed.
    std::uint64_t writes = 0;
    std::uint64_t abort_at_write = UINT64_MAX;
    void (*on_abort)(void *) = nullptr;
    void *on_abort_argument = nullptr;

    transaction *fresh_transaction()
    {
        if (retired.size() > retired_before_reuse) {
            transaction *t = retired.front();
            retired.pop_front();
            return t;
        }
        return new transaction;
    }

    ~thread_state()
    {
        // A thread that ends inside a transaction: its writes never happened.
        if (current != nullptr)
            abort_transaction();
        for (transaction *t : retired)
            delete t;
    }

    void abort_transaction()
    {
        for (auto entry = undo.rbegin(); entry != undo.rend(); ++entry)
            std::memcpy(reinterpret_cast<void *>(entry->backing), undo_bytes.data() + entry->saved,
                        entry->length);
        end_transaction();
    }

    void end_transaction()
    {
        {
            std::lock_guard guard(live_lock);
            live_handles().erase(current);
        }
        live_transactions.fetch_sub(1, std::memory_order_relaxed);
        current->live = false;
        retired.push_back(current);
        current = nullptr;
        undo.clear();
        undo_bytes.clear();
        writes = 0;
        abort_at_write = UINT64_MAX;
        on_abort = nullptr;
    }
};

thread_local thread_state this_thread;

// Checks the handle of an accessor call.
void check_handle(const char *accessor, const void *handle)
{
    transaction *t = this_thread.current;
    if (t == nullptr)
        refuse(accessor, "no transaction on the calling thread (handle %p)", handle);
    if (handle == t)
        return;
    bool foreign;
    {
        std::lock_guard guard(live_lock);
        foreign = live_handles().count(handle) != 0;
    }
    if (foreign)
        refuse(accessor, "handle %p belongs to another thread's transaction, not the live one %p", handle,
               static_cast<void *>(t));
    refuse(accessor, "stale or unknown handle %p, not the live transaction %p", handle,
           static_cast<void *>(t));
}

void check_tag(const char *accessor, std::uint64_t tag)
{
    if (tag != access_tag)
        refuse(accessor, "wrong tag 0x%016llx, expected 0x%016llx", static_cast<unsigned long long>(tag),
               static_cast<unsigned long long>(access_tag));
}

// The ordinary address to read `length` bytes of `addr` from.
const void *read_address(const char *accessor, const void *addr, std::size_t length)
{
    const auto address = reinterpret_cast<std::uintptr_t>(addr);
    if ((address & write_bound) == 0)
        return addr;
    if (!in_region(address, length))
        refuse(accessor, "read of %zu bytes at %p outside the region", length, addr);
    return reinterpret_cast<const void *>(address & ~write_bound);
}

// Counts one write of the live transaction; at the armed count, rolls the
// transaction back and leaves through the caller's handler instead.
void count_write(const char *accessor)
{
    thread_state &ts = this_thread;
    if (ts.writes == ts.abort_at_write) {
        void (*handler)(void *) = ts.on_abort;
        void *argument = ts.on_abort_argument;
        ts.abort_transaction();
        handler(argument);
        refuse(accessor, "the simulated conflict's handler returned");
    }
    ++ts.writes;
}

// Logs the old bytes of a write or fill and returns the ordinary address.
void *logged_write_address(const char *accessor, void *addr, std::size_t length)
{
    const auto address = reinterpret_cast<std::uintptr_t>(addr);
    if (!in_region(address, length))
        refuse(accessor, "write of %zu bytes at %p outside the region", length, addr);
    auto *backing = reinterpret_cast<unsigned char *>(address & ~write_bound);
    thread_state &ts = this_thread;
    const std::size_t saved = ts.undo_bytes.size();
    ts.undo_bytes.insert(ts.undo_bytes.end(), backing, backing + length);
    ts.undo.push_back({reinterpret_cast<std::uintptr_t>(backing), length, saved});
    return backing;
}

// ---- Trace service ----------------------------------------------------------

// Modules and records, kept as the dump lays them out.
struct trace_state {
    std::mutex lock;
    vorbel::trace::dump log;
    std::uint64_t last_sequence = 0;
};

trace_state &traces()
{
    static auto *state = new trace_state;
    return *state;
}

} // namespace

// ---- Accessors (contract/host_interface.h) --------------------------------

VORBEL_HOST_EXPORT void *__mox_readptr(const void *addr, void *handle)
{
    ++this_thread.counts.readptr;
    check_handle("__mox_readptr", handle);
    void *value;
    std::memcpy(&value, read_address("__mox_readptr", addr, sizeof value), sizeof value);
    return value;
}

VORBEL_HOST_EXPORT uint32_t __mox_read32(const void *addr, void *handle)
{
    ++this_thread.counts.read32;
    check_handle("__mox_read32", handle);
    std::uint32_t value;
    std::memcpy(&value, read_address("__mox_read32", addr, sizeof value), sizeof value);
    return value;
}

VORBEL_HOST_EXPORT void __mox_writeptr(void *addr, void *value, uint64_t tag, void *handle)
{
    ++this_thread.counts.writeptr;
    check_tag("__mox_writeptr", tag);
    check_handle("__mox_writeptr", handle);
    count_write("__mox_writeptr");
    std::memcpy(logged_write_address("__mox_writeptr", addr, sizeof value), &value, sizeof value);
}

VORBEL_HOST_EXPORT void __mox_write32(void *addr, uint32_t value, uint64_t tag, void *handle)
{
    ++this_thread.counts.write32;
    check_tag("__mox_write32", tag);
    check_handle("__mox_write32", handle);
    count_write("__mox_write32");
    std::memcpy(logged_write_address("__mox_write32", addr, sizeof value), &value, sizeof value);
}

VORBEL_HOST_EXPORT void __mox_memset(void *addr, int byte, size_t len, uint64_t tag, void *handle)
{
    ++this_thread.counts.memset;
    check_tag("__mox_memset", tag);
    check_handle("__mox_memset", handle);
    count_write("__mox_memset");
    if (len == 0)
        return;
    std::memset(logged_write_address("__mox_memset", addr, len), byte, len);
}

VORBEL_HOST_EXPORT const void *__mox_context(void)
{
    transaction *t = this_thread.current;
    return t != nullptr ? t->context : nullptr;
}

// ---- Trace service (contract/host_interface.h) ----------------------------

VORBEL_HOST_EXPORT int __trc_register_module(const char *name, uint16_t *module_id, uint32_t *trace_state)
{
    (void)trace_state; // the stand-in keeps no per-module state
    if (name == nullptr || module_id == nullptr)
        return -1;
    const std::size_t length = std::strlen(name);
    if (length > 0xffff)
        return -1;
    auto &t = traces();
    std::lock_guard guard(t.lock);
    // The same name registered again keeps its id.
    for (const auto &m : t.log.modules) {
        if (m.name == name) {
            *module_id = m.id;
            return 0;
        }
    }
    if (t.log.modules.size() >= 0xffff)
        return -1;
    const auto id = static_cast<std::uint16_t>(t.log.modules.size() + 1);
    t.log.modules.push_back({id, std::string(name, length)});
    *module_id = id;
    return 0;
}

VORBEL_HOST_EXPORT void __trc_record(const void *message, uint32_t zero1, uint32_t module_id, uint32_t zero2)
{
    (void)zero1;
    (void)zero2;
    if (message == nullptr)
        refuse("__trc_record", "NULL message identifier");
    vorbel::trace::dump_record record;
    std::memcpy(record.id.data(), message, record.id.size());
    record.module_id = module_id;
    auto &t = traces();
    std::lock_guard guard(t.lock);
    record.sequence = ++t.last_sequence;
    t.log.records.push_back(record);
}

// ---- Control API (vorbel/standin_host.h) ------------------------------------

VORBEL_HOST_EXPORT void *vorbel_host_region_alloc(size_t bytes)
{
    region_state &r = region();
    std::lock_guard guard(r.lock);
    reserve_region(r);
    const std::size_t used = r.used.load(std::memory_order_relaxed);
    if (bytes == 0)
        bytes = 1;
    if (bytes > r.capacity - used)
        return nullptr;
    const std::size_t rounded = (bytes + 15) & ~std::size_t{15};
    if (rounded > r.capacity - used)
        return nullptr;
    unsigned char *chunk = r.base.load(std::memory_order_relaxed) + used;
    std::memset(chunk, 0, rounded); // zeroed also after a reset
    r.used.store(used + rounded, std::memory_order_release);
    return reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(chunk) | write_bound);
}

VORBEL_HOST_EXPORT void vorbel_host_region_reset(void)
{
    if (live_transactions.load() != 0)
        refuse("vorbel_host_region_reset", "%d transaction(s) still live", live_transactions.load());
    region_state &r = region();
    std::lock_guard guard(r.lock);
    const std::size_t used = r.used.load(std::memory_order_relaxed);
    if (unsigned char *const block = r.base.load(std::memory_order_relaxed); used != 0)
        ::madvise(block, used, MADV_DONTNEED); // give the pages back; zero on next touch
    r.used.store(0, std::memory_order_release);
}

VORBEL_HOST_EXPORT size_t vorbel_host_region_used(void)
{
    return region().used.load(std::memory_order_acquire);
}

VORBEL_HOST_EXPORT void *vorbel_host_region_backing(const void *region_address)
{
    return reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(region_address) & ~write_bound);
}

VORBEL_HOST_EXPORT void vorbel_host_begin(enum vorbel_host_read_mode mode)
{
    thread_state &ts = this_thread;
    if (ts.current != nullptr)
        refuse("vorbel_host_begin", "a transaction is already active on this thread (%p)",
               static_cast<void *>(ts.current));
    if (mode != VORBEL_HOST_READ_DIRECT && mode != VORBEL_HOST_READ_MEDIATED)
        refuse("vorbel_host_begin", "unknown read mode %d", static_cast<int>(mode));
    transaction *t = ts.fresh_transaction();
    t->context[vorbel::host::context_host_word] = context_magic;
    t->context[vorbel::host::context_handle] = reinterpret_cast<std::uintptr_t>(t);
    t->context[vorbel::host::context_read_limit] =
        mode == VORBEL_HOST_READ_DIRECT ? read_limit_direct : read_limit_mediated;
    t->live = true;
    {
        std::lock_guard guard(live_lock);
        live_handles().insert(t);
    }
    live_transactions.fetch_add(1, std::memory_order_relaxed);
    ts.undo.clear();
    ts.undo_bytes.clear();
    ts.current = t;
}

VORBEL_HOST_EXPORT void vorbel_host_commit(void)
{
    thread_state &ts = this_thread;
    if (ts.current == nullptr)
        refuse("vorbel_host_commit", "no transaction on the calling thread");
    ts.end_transaction();
}

VORBEL_HOST_EXPORT void vorbel_host_abort(void)
{
    thread_state &ts = this_thread;
    if (ts.current == nullptr)
        refuse("vorbel_host_abort", "no transaction on the calling thread");
    ts.abort_transaction();
}

VORBEL_HOST_EXPORT void vorbel_host_abort_after_writes(uint64_t writes, void (*on_abort)(void *),
                                                       void *argument)
{
    thread_state &ts = this_thread;
    if (ts.current == nullptr)
        refuse("vorbel_host_abort_after_writes", "no transaction on the calling thread");
    if (on_abort == nullptr)
        refuse("vorbel_host_abort_after_writes", "no handler");
    ts.abort_at_write = ts.writes + writes;
    ts.on_abort = on_abort;
    ts.on_abort_argument = argument;
}

VORBEL_HOST_EXPORT int vorbel_host_in_transaction(void) { return this_thread.current != nullptr ? 1 : 0; }

VORBEL_HOST_EXPORT void vorbel_host_get_access_counts(struct vorbel_host_access_counts *counts)
{
    *counts = this_thread.counts;
}

VORBEL_HOST_EXPORT void vorbel_host_reset_access_counts(void) { this_thread.counts = {}; }

VORBEL_HOST_EXPORT size_t vorbel_host_trace_count(void)
{
    auto &t = traces();
    std::lock_guard guard(t.lock);
    return t.log.records.size();
}

VORBEL_HOST_EXPORT void vorbel_host_trace_clear(void)
{
    auto &t = traces();
    std::lock_guard guard(t.lock);
    t.log.records.clear(); // sequence numbers keep counting
}

VORBEL_HOST_EXPORT int vorbel_host_trace_dump(const char *path)
{
    // The dump file of contract/trace_format.h, read by vorbel-trace.
    std::vector<unsigned char> out;
    {
        auto &t = traces();
        std::lock_guard guard(t.lock);
        // Module count and name lengths are bounded at registration.
        if (t.log.records.size() > 0xffffffffu) {
            errno = EOVERFLOW;
            return -1;
        }
        out = vorbel::trace::encode_dump(t.log);
    }
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::FILE *file = std::fopen(path, "wb");
    if (file == nullptr)
        return -1;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    const int saved_errno = errno;
    if (std::fclose(file) != 0 || !written) {
        if (!written)
            errno = saved_errno != 0 ? saved_errno : EIO;
        return -1;
    }
    return 0;
}
