// Trace module "vorbel": registration with the host's trace service and the
// message identifier records that trace records point at.
#include "trace.h"

#include <cstddef>
#include <cstdint>

// The host trace service, weak: absent in a process without a host.
#include "contract/host_interface.h"
#include "contract/trace_format.h"
#include "trace_messages.h" // generated from trace_messages.def
#include "vorbel/gbt.h"

extern "C" {
VORBEL_API uint16_t g_vorbel_trace_module_id = 0;
}

namespace vorbel {
namespace {

// Owned by the trace service once registered; the library never touches it.
uint32_t trace_state = 0;

// Clang's AddressSanitizer would pad the section with a redzone, and the
// decoder rightly refuses a section that is not whole records.
#if defined(__clang__)
#define VORBEL_NO_REDZONE __attribute__((no_sanitize("address")))
#else
#define VORBEL_NO_REDZONE
#endif

// The whole .vorbel.trace section: one identifier record per message (none
// takes arguments so far); a trace record names its message by the address
// of its identifier. The texts are only in .vorbel.trace_text.
[[gnu::section(VORBEL_TRACE_SECTION),
  gnu::used]] VORBEL_NO_REDZONE const trace::trace_section<VORBEL_TRACE_MESSAGE_COUNT>
    trace_messages = {trace::trace_section_format, {VORBEL_TRACE_MESSAGE_RECORDS}};

} // namespace

void trace_stack_overflow() noexcept
{
    if (__trc_record != nullptr)
        __trc_record(&trace_messages.records[VORBEL_TRACE_STACK_OVERFLOW].id, 0, g_vorbel_trace_module_id, 0);
}

} // namespace vorbel

extern "C" VORBEL_API int vorbel_trace_init(void)
{
    if (__trc_register_module == nullptr)
        return -1;
    return __trc_register_module("vorbel", &g_vorbel_trace_module_id, &vorbel::trace_state);
}
