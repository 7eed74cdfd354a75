// The host contract of libvorbel: what the library asks of the process it
// runs in, declared once for the library (src/access, src/trace), the
// stand-in host (standin_host/) and the counting test host
// (tests/support/counting_host.*). docs/host-interface.md describes it.
//
// Invariants every host and the library rely on:
//  1. Every service below is optional. The library imports each one weakly
//     and runs on ordinary memory in a process that defines none of them.
//  2. Bit 62 (write_bound) tags the host's transactional region: a region
//     address is the ordinary address of its bytes with bit 62 set.
//  3. Writes: a field below write_bound is written directly; one at or above
//     it only through __mox_writeptr, __mox_write32 or __mox_memset, which
//     receive access_tag unchanged.
//  4. Reads: a field below the context's read limit is read directly, with
//     bit 62 cleared; one at or above it through __mox_readptr or
//     __mox_read32.
//  5. The library asks for the context once per exported operation and uses
//     its handle and read limit for the whole call; it never reads word 0.
//
// Symbol names, parameter types and the C linkage are the ABI between
// libvorbel.so and a host (tests/abi checks that the library's imports of
// them are weak).
#ifndef VORBEL_CONTRACT_HOST_INTERFACE_H
#define VORBEL_CONTRACT_HOST_INTERFACE_H

#include <cstddef>
#include <cstdint>

// The library binds to a host's services if the process has them (a weak
// undefined symbol resolves to NULL otherwise); a host defines them, and a
// test calls the ones its host defines, both with ordinary declarations.
#if defined(VORBEL_BUILDING_LIBRARY)
#define VORBEL_HOST_SERVICE [[gnu::weak]]
#else
#define VORBEL_HOST_SERVICE
#endif

extern "C" {
// ---- Transactional accessors --------------------------------------------------
// addr is a field of a record; handle is the context's, passed unchanged.
VORBEL_HOST_SERVICE void *__mox_readptr(const void *addr, void *handle);
VORBEL_HOST_SERVICE uint32_t __mox_read32(const void *addr, void *handle);
VORBEL_HOST_SERVICE void __mox_writeptr(void *addr, void *value, uint64_t tag, void *handle);
VORBEL_HOST_SERVICE void __mox_write32(void *addr, uint32_t value, uint64_t tag, void *handle);
VORBEL_HOST_SERVICE void __mox_memset(void *addr, int byte, size_t len, uint64_t tag, void *handle);

// The calling thread's context record (context_words words), or NULL when
// the thread has none.
VORBEL_HOST_SERVICE const void *__mox_context(void);

// ---- Trace service ------------------------------------------------------------
// Registers a module under `name`, stores its id at *module_id and may keep
// *trace_state as its own; 0 on success.
VORBEL_HOST_SERVICE int __trc_register_module(const char *name, uint16_t *module_id, uint32_t *trace_state);
// Records one message, named by the address of its 16-byte identifier in
// .vorbel.trace (contract/trace_format.h); the library passes zero1 = zero2 = 0.
VORBEL_HOST_SERVICE void __trc_record(const void *message, uint32_t zero1, uint32_t module_id,
                                      uint32_t zero2);
}

namespace vorbel::host {

// Bit 62: the region tag of every address in the transactional region, and
// so the lowest address the library never writes directly (invariants 2, 3).
inline constexpr std::uintptr_t write_bound = std::uintptr_t{1} << 62;

// Handed unchanged to every write and fill accessor (invariant 3).
inline constexpr std::uint64_t access_tag = 0x4000000000000001;

// Words of the context record, each pointer-sized. Without a context the
// library takes handle NULL and read limit write_bound: ordinary memory is
// read and written directly, and no accessor is called for it.
inline constexpr std::size_t context_host_word = 0;  // the host's own; never read
inline constexpr std::size_t context_handle = 1;     // opaque, for the accessors
inline constexpr std::size_t context_read_limit = 2; // fields below it are read directly
inline constexpr std::size_t context_words = 3;

} // namespace vorbel::host

#endif
