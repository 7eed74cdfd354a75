// Counting host: a minimal host for tests of the memory-access layer.
//
// Linking the static library vorbel_counting_host into a test executable
// defines the host symbols that libvorbel.so imports weakly (__mox_readptr,
// __mox_read32, __mox_writeptr, __mox_write32, __mox_memset, __mox_context,
// declared in contract/host_interface.h), so the library binds to them. Never
// link it together with the platform's libvorbel-host, which defines the same
// symbols.
//
// The accessors log every call, in order, and then perform it on the memory
// behind the address (bit 62 cleared, see support/address.h), so records
// "in the region" are ordinary memory presented with bit 62 set.
//
// The access context is configurable: a record {word 0, handle, read limit},
// or a NULL context (the default, which makes the library behave as if there
// were no host). Word 0 of the record lies on its own inaccessible page, so a
// library that read it would crash.
//
//   counting_host::scope host(handle, read_limit);   // or counting_host::scope host;
//   ... library calls ...
//   EXPECT_EQ(counting_host::log(), expected);
#ifndef VORBEL_TESTS_SUPPORT_COUNTING_HOST_H
#define VORBEL_TESTS_SUPPORT_COUNTING_HOST_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "contract/host_interface.h"
#include "support/address.h"

namespace vorbel_test {

using vorbel::host::access_tag;
using vorbel::host::write_bound;

enum class access_kind { readptr, read32, writeptr, write32, memset };

// One accessor call. value: what a read returned, what a write stored, or the
// fill byte; tag: as passed to writes and fills (0 for reads); length: of a
// fill (0 otherwise).
struct access {
    access_kind kind;
    std::uintptr_t address;
    std::uint64_t value;
    std::uint64_t tag;
    const void *handle;
    std::size_t length;

    static access readptr(const void *field, const void *value, const void *handle);
    static access read32(const void *field, std::uint32_t value, const void *handle);
    static access writeptr(const void *field, const void *value, const void *handle);
    static access write32(const void *field, std::uint32_t value, const void *handle);
    static access memset(const void *record, int byte, std::size_t length, const void *handle);

    bool is_write() const { return kind != access_kind::readptr && kind != access_kind::read32; }
    friend bool operator==(const access &, const access &) = default;
};

std::ostream &operator<<(std::ostream &out, const access &a);

class counting_host {
public:
    // Installs a context for its lifetime and clears the log; the NULL
    // context comes back afterwards.
    class scope {
    public:
        scope(); // NULL context
        scope(const void *handle, std::uintptr_t read_limit);
        ~scope();
        scope(const scope &) = delete;
        scope &operator=(const scope &) = delete;
    };

    static void set_context(const void *handle, std::uintptr_t read_limit);
    static void set_null_context();

    static const std::vector<access> &log();
    // The writes and fills of the log, in order.
    static std::vector<access> writes();
    static void clear();
    // Calls of __mox_context since the last clear().
    static std::size_t context_calls();
    // With logging off the accessors only count their calls (for runs far
    // too long to log), in unlogged_calls(); log() stays as it was.
    static void set_logging(bool on);
    static std::size_t unlogged_calls();
};

} // namespace vorbel_test

#endif
