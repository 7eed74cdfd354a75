#include "support/counting_host.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>

namespace vorbel_test {
namespace {

std::vector<access> calls;
std::size_t context_count = 0;
bool logging = true;
std::size_t unlogged_count = 0;

void log_call(const access &a)
{
    if (logging)
        calls.push_back(a);
    else
        ++unlogged_count;
}
const void *const *context_record = nullptr; // NULL: no context

// {word 0, handle, read limit}: the handle starts an accessible page, so the
// host word before it lies on an inaccessible one.
void **context_words()
{
    using namespace vorbel::host;
    static_assert(context_host_word < context_handle && context_handle < context_read_limit);
    static void **words = [] {
        const long page = sysconf(_SC_PAGESIZE);
        void *pages = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) {
            std::perror("counting host: mmap");
            std::abort();
        }
        mprotect(pages, static_cast<std::size_t>(page), PROT_NONE);
        return reinterpret_cast<void **>(static_cast<char *>(pages) + page) - context_handle;
    }();
    return words;
}

std::uintptr_t address_of(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

} // namespace

access access::readptr(const void *field, const void *value, const void *handle)
{
    return {access_kind::readptr, address_of(field), address_of(value), 0, handle, 0};
}
access access::read32(const void *field, std::uint32_t value, const void *handle)
{
    return {access_kind::read32, address_of(field), value, 0, handle, 0};
}
access access::writeptr(const void *field, const void *value, const void *handle)
{
    return {access_kind::writeptr, address_of(field), address_of(value), access_tag, handle, 0};
}
access access::write32(const void *field, std::uint32_t value, const void *handle)
{
    return {access_kind::write32, address_of(field), value, access_tag, handle, 0};
}
access access::memset(const void *record, int byte, std::size_t length, const void *handle)
{
    return {access_kind::memset,
            address_of(record),
            static_cast<std::uint64_t>(byte),
            access_tag,
            handle,
            length};
}

std::ostream &operator<<(std::ostream &out, const access &a)
{
    static const char *const names[] = {"readptr", "read32", "writeptr", "write32", "memset"};
    const auto flags = out.flags();
    out << names[static_cast<int>(a.kind)] << "(0x" << std::hex << a.address << ", 0x" << a.value;
    if (a.kind == access_kind::memset)
        out << ", len " << std::dec << a.length << std::hex;
    if (a.is_write())
        out << ", tag 0x" << a.tag;
    out << ", handle " << a.handle << ")";
    out.flags(flags);
    return out;
}

counting_host::scope::scope()
{
    set_null_context();
    clear();
}
counting_host::scope::scope(const void *handle, std::uintptr_t read_limit)
{
    set_context(handle, read_limit);
    clear();
}
counting_host::scope::~scope() { set_null_context(); }

void counting_host::set_context(const void *handle, std::uintptr_t read_limit)
{
    void **words = context_words();
    words[vorbel::host::context_handle] = const_cast<void *>(handle);
    words[vorbel::host::context_read_limit] = reinterpret_cast<void *>(read_limit);
    context_record = words;
}

void counting_host::set_null_context() { context_record = nullptr; }

const std::vector<access> &counting_host::log() { return calls; }

std::vector<access> counting_host::writes()
{
    std::vector<access> w;
    for (const access &a : calls)
        if (a.is_write())
            w.push_back(a);
    return w;
}

void counting_host::clear()
{
    calls.clear();
    context_count = 0;
}

std::size_t counting_host::context_calls() { return context_count; }

void counting_host::set_logging(bool on) { logging = on; }

std::size_t counting_host::unlogged_calls() { return unlogged_count; }

} // namespace vorbel_test

using record = vorbel_test::access;
using vorbel_test::log_call;
using vorbel_test::plain_address;

extern "C" {

__attribute__((visibility("default"))) void *__mox_readptr(const void *addr, void *handle)
{
    void *value = *static_cast<void *const *>(plain_address(addr));
    log_call(record::readptr(addr, value, handle));
    return value;
}

__attribute__((visibility("default"))) uint32_t __mox_read32(const void *addr, void *handle)
{
    const std::uint32_t value = *static_cast<const std::uint32_t *>(plain_address(addr));
    log_call(record::read32(addr, value, handle));
    return value;
}

__attribute__((visibility("default"))) void __mox_writeptr(void *addr, void *value, uint64_t tag,
                                                           void *handle)
{
    record a = record::writeptr(addr, value, handle);
    a.tag = tag;
    log_call(a);
    *static_cast<void **>(plain_address(addr)) = value;
}

__attribute__((visibility("default"))) void __mox_write32(void *addr, uint32_t value, uint64_t tag,
                                                          void *handle)
{
    record a = record::write32(addr, value, handle);
    a.tag = tag;
    log_call(a);
    *static_cast<std::uint32_t *>(plain_address(addr)) = value;
}

__attribute__((visibility("default"))) void __mox_memset(void *addr, int byte, size_t len, uint64_t tag,
                                                         void *handle)
{
    record a = record::memset(addr, byte, len, handle);
    a.tag = tag;
    log_call(a);
    std::memset(plain_address(addr), byte, len);
}

__attribute__((visibility("default"))) const void *__mox_context(void)
{
    ++vorbel_test::context_count;
    return vorbel_test::context_record;
}

} // extern "C"
