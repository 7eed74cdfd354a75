// Trace module "vorbel": registration with the host's trace service and the
// message identifier records that trace records point at.
#include "trace.h"

#include <cstddef>
#include <cstdint>

// The host trace service, weak: absent in a process without a host.
#include "contract/host_interface.h"
#include "trace_messages.h" // generated from trace_messages.def
#include "vorbel/gbt.h"

extern "C" {
VORBEL_API uint16_t g_vorbel_trace_module_id = 0;
}

namespace vorbel {
namespace {

// Owned by the trace service once registered; the library never touches it.
uint32_t trace_state = 0;

// One identifier record per message; a trace record names its message by the
// address of `identifier`. The texts are only in .vorbel.trace_text.
struct message_record {
    unsigned char identifier[16];
    uint32_t argument_count; // arguments the message takes: none so far
    uint16_t text_length;
    uint16_t reserved;
};
static_assert(sizeof(message_record) == 24);

// Layout of the .vorbel.trace section: a format word of value 1, then the
// records packed at 4-byte alignment.
struct message_section {
    uint32_t format;
    message_record messages[VORBEL_TRACE_MESSAGE_COUNT];
};
static_assert(offsetof(message_section, messages) == 4);

// Clang's AddressSanitizer would pad the section with a redzone, and the
// decoder rightly refuses a section that is not whole records.
#if defined(__clang__)
#define VORBEL_NO_REDZONE __attribute__((no_sanitize("address")))
#else
#define VORBEL_NO_REDZONE
#endif

[[gnu::section(".vorbel.trace"), gnu::used]] VORBEL_NO_REDZONE const message_section trace_messages = {
    1, {VORBEL_TRACE_MESSAGE_RECORDS}};

} // namespace

void trace_stack_overflow() noexcept
{
    if (__trc_record != nullptr)
        __trc_record(trace_messages.messages[VORBEL_TRACE_STACK_OVERFLOW].identifier, 0,
                     g_vorbel_trace_module_id, 0);
}

} // namespace vorbel

extern "C" VORBEL_API int vorbel_trace_init(void)
{
    if (__trc_register_module == nullptr)
        return -1;
    return __trc_register_module("vorbel", &g_vorbel_trace_module_id, &vorbel::trace_state);
}
