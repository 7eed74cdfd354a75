// Trace module: the records the library emits through the host's trace
// service. Emitting is a no-op in a process without a trace service.
#ifndef VORBEL_HOST_TRACE_H
#define VORBEL_HOST_TRACE_H

namespace vorbel {

// " stackoverflow in gbt stack": a subtree count ran out of its fixed stack.
void trace_stack_overflow() noexcept;

} // namespace vorbel

#endif
