// Addresses of records "in the transactional region".
//
// The library treats every field at or above 2^62 as transactional memory.
// Tests simulate such records by taking ordinary memory and presenting it to
// the library with bit 62 set; the memory behind a region address is the
// ordinary memory at the same address with bit 62 cleared. The stand-in host
// platform uses the same convention, so every helper of the test support
// library that reads a record (comparators, validator, shape printer) reads
// through plain_address() and works on both kinds of record.
#ifndef VORBEL_TESTS_SUPPORT_ADDRESS_H
#define VORBEL_TESTS_SUPPORT_ADDRESS_H

#include <cstdint>

#include "contract/host_interface.h"

namespace vorbel_test {

using vorbel::host::write_bound;

// p presented as a record of the transactional region (bit 62 set).
template <class T>
T *region_address(T *p) noexcept
{
    return p == nullptr ? nullptr : reinterpret_cast<T *>(reinterpret_cast<std::uintptr_t>(p) | write_bound);
}

// The ordinary memory behind p (bit 62 cleared); p itself for ordinary memory.
template <class T>
T *plain_address(T *p) noexcept
{
    return reinterpret_cast<T *>(reinterpret_cast<std::uintptr_t>(p) & ~write_bound);
}

inline bool in_region(const void *p) noexcept
{
    return (reinterpret_cast<std::uintptr_t>(p) & write_bound) != 0;
}

} // namespace vorbel_test

#endif
