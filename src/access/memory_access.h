// Memory-access layer: the one seam through which the tree reads, writes and
// fills record fields.
//
// Records below both bounds are ordinary memory and are accessed directly.
// Records in the host's transactional region (bit 62 set) are written through
// the host's accessors, and read directly (with bit 62 cleared) only below
// the read limit that the host's access context gives. Each test compares the
// address of the field itself.
//
// The context is asked for once per exported operation; the resulting
// memory_access is passed by value to every internal routine. On ordinary
// memory each access costs one compare and no call; in a process without a
// host, no compare at all (direct_access).
#ifndef VORBEL_HOST_MEMORY_ACCESS_H
#define VORBEL_HOST_MEMORY_ACCESS_H

#include <cstddef>
#include <cstdint>

// The host accessors, weak: a process without a host has none of them, and
// then every record must be ordinary memory.
#include "contract/host_interface.h"
#include "trace/trace.h"
#include "vorbel/detail/core.h"
#include "vorbel/gbt.h"

namespace vorbel {

using host::access_tag;
using host::write_bound;

// Out of line: the cold paths must not bloat the descent loops.
[[gnu::cold]] gbt_node *mediated_read(gbt_node *const *field, void *handle) noexcept;
[[gnu::cold]] std::uint32_t mediated_read(const std::uint32_t *field, void *handle) noexcept;
[[gnu::cold]] void mediated_write(gbt_node **field, gbt_node *value, void *handle) noexcept;
[[gnu::cold]] void mediated_write(std::uint32_t *field, std::uint32_t value, void *handle) noexcept;
[[gnu::cold]] void mediated_fill(gbt_node *record, void *handle) noexcept;

class memory_access {
public:
    // Whether plain() is true of every field whatever its address.
    static constexpr bool always_plain = false;

    static void trace_stack_overflow() noexcept { vorbel::trace_stack_overflow(); }

    // The calling thread's context, in a process with a host; a NULL
    // context gives handle NULL and read limit 2^62 (ordinary memory direct).
    static memory_access for_this_call() noexcept
    {
        if (const auto *context = static_cast<void *const *>(__mox_context()))
            return memory_access(context[host::context_handle],
                                 reinterpret_cast<std::uintptr_t>(context[host::context_read_limit]));
        return memory_access(nullptr, write_bound);
    }

    gbt_node *read(gbt_node *const *field) const noexcept { return read_field(field); }
    std::uint32_t read(const std::uint32_t *field) const noexcept { return read_field(field); }

    void write(gbt_node **field, gbt_node *value) const noexcept
    {
        if (reinterpret_cast<std::uintptr_t>(field) >= write_bound) [[unlikely]]
            return mediated_write(field, value, handle_);
        *field = value;
    }

    void write(std::uint32_t *field, std::uint32_t value) const noexcept
    {
        if (reinterpret_cast<std::uintptr_t>(field) >= write_bound) [[unlikely]]
            return mediated_write(field, value, handle_);
        *field = value;
    }

    // Zeroes the 16 bytes of a node or lookup node.
    void fill(gbt_node *record) const noexcept
    {
        if (reinterpret_cast<std::uintptr_t>(record) >= write_bound) [[unlikely]]
            return mediated_fill(record, handle_);
        record->left = nullptr;
        record->right = nullptr;
    }

    // Starts loading the node that `link` points to, ahead of its use.
    // Reads the link early only where a direct read is allowed and
    // unobservable: ordinary memory, or region memory below the read limit
    // (through its ordinary alias). Never issues a mediated read.
    void prefetch(gbt_node *const *link) const noexcept
    {
        auto address = reinterpret_cast<std::uintptr_t>(link);
        if (address >= plain_read_limit_) [[unlikely]] {
            if (address >= read_limit_)
                return;
            address &= ~write_bound;
        }
        // The target may lie in the region too: prefetch its ordinary alias.
        const auto target = reinterpret_cast<std::uintptr_t>(*reinterpret_cast<gbt_node *const *>(address));
        __builtin_prefetch(reinterpret_cast<const void *>(target & ~write_bound));
    }

    // Both children of `node`, while the comparator decides between them.
    void prefetch_children(const gbt_node *node) const noexcept
    {
        prefetch(&node->left);
        prefetch(&node->right);
    }

    // Whether read() and write() of this field are a plain load and store:
    // below the read limit and the write bound, so no accessor is called.
    bool plain(gbt_node *const *field) const noexcept
    {
#if !defined(VORBEL_DIRECT_ACCESS)
        return reinterpret_cast<std::uintptr_t>(field) < plain_read_limit_;
#else
        (void)field;
        return true;
#endif
    }

    // Both links of `record` (right lies above left).
    bool plain(const gbt_node *record) const noexcept { return plain(&record->right); }

private:
    memory_access(void *handle, std::uintptr_t read_limit) noexcept
        : handle_(handle), read_limit_(read_limit),
          plain_read_limit_(read_limit < write_bound ? read_limit : write_bound)
    {
    }

    template <class T>
    T read_field(const T *field) const noexcept
    {
        const auto address = reinterpret_cast<std::uintptr_t>(field);
        // Ordinary memory below the read limit: one compare, a plain load.
        if (address >= plain_read_limit_) [[unlikely]] {
            if (address >= read_limit_)
                return mediated_read(field, handle_);
            return *reinterpret_cast<const T *>(address & ~write_bound);
        }
        return *field;
    }

    void *handle_;
    std::uintptr_t read_limit_;
    std::uintptr_t plain_read_limit_; // min(read limit, write bound)
};

// Access for a process without a host: no accessor exists, so every record
// a call can reach lies below both bounds and needs no test at all.
class direct_access : public core::plain_fields {
public:
    static void trace_stack_overflow() noexcept { vorbel::trace_stack_overflow(); }
};

// The operation with a host, out of line: the call it adds is small beside a
// context query, and it keeps the host path's registers and stack frame out
// of the operation without one.
template <class Operation>
[[gnu::noinline]] auto with_host_access(Operation operation) noexcept
{
    return operation(memory_access::for_this_call());
}

// Runs one operation with the access of this call: direct_access when the
// process has no host (decided by one test per call), otherwise the host's
// context asked for once.
template <class Operation>
inline auto with_memory_access(Operation &&operation) noexcept
{
    if (__mox_context != nullptr) [[unlikely]]
        return with_host_access(operation);
    return operation(direct_access{});
}

} // namespace vorbel

#endif
