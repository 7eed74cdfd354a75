/*
 * libvorbel, C++ interface: the two routes of a tree operation. In the
 * inline route the front runs the library's own routines (vorbel/detail/,
 * the core libvorbel.so is built from) compiled into the caller's code,
 * with the caller's comparator inline and plain field access; in the
 * library route it calls gbt.h, which reaches each field through the
 * host's accessors where the host mediates it. Both give the same trees,
 * node for node.
 *
 * A part of vorbel/gbt.hpp, the header users include; it needs the parts
 * before it there, and alone it stops with one #error.
 */
#ifndef VORBEL_GBT_ROUTE_HPP
#define VORBEL_GBT_ROUTE_HPP

#ifndef VORBEL_GBT_HPP
#error "vorbel/gbt/route.hpp is a part of vorbel/gbt.hpp: include <vorbel/gbt.hpp>"
#else

#include <cstdint>

#include "../detail/core.h"

// The two host services whose presence makes a process hosted, imported
// weakly exactly as libvorbel.so imports them: NULL in a process without
// them. The library asks for the context once per call and emits its trace
// through the trace service; the inline route can do neither.
extern "C" {
[[gnu::weak]] const void *__mox_context(void);
[[gnu::weak]] void __trc_record(const void *message, std::uint32_t zero1, std::uint32_t module_id,
                                std::uint32_t zero2);
}

namespace vorbel {

// The route policy, the optional fourth argument of vorbel::tree and
// vorbel::tree_ref.
//
// compiled_inline (the default): each operation runs inline, unless the
// process has a host (an access context or a trace service), when it is the
// library's C call, exactly as a C program makes it. The test costs one
// well-predicted branch per operation.
struct compiled_inline {
    static constexpr bool may_inline = true;
};
// through_library: always the C calls, whatever the process: the documented
// comparator sequence of gbt.h, and a throwing comparator ends the process.
struct through_library {
    static constexpr bool may_inline = false;
};

namespace detail {

// Whether this operation may run inline: no host service is present. Read
// from the GOT each time (two loads, one branch), since a host library may
// be loaded with the program.
inline bool unhosted() noexcept { return (__mox_context == nullptr) & (__trc_record == nullptr); }

// The inline route's access: plain fields, and no trace, since it runs only
// where the process has no trace service to take one.
struct inline_access : core::plain_fields {
    static void trace_stack_overflow() noexcept {}
};

} // namespace detail
} // namespace vorbel

#endif /* VORBEL_GBT_HPP */
#endif /* VORBEL_GBT_ROUTE_HPP */
