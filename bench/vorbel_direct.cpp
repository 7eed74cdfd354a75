// libvorbel built with VORBEL_DIRECT_ACCESS (no memory-access layer: every
// field accessed directly), under the names of direct_names.h, as the
// structure "vorbel_direct": the reference for the layer's cost.
#include "direct_names.h"

#include "vorbel/gbt.h"

#define VORBEL_ADAPTER VorbelDirect
#define VORBEL_ADAPTER_NAME "vorbel_direct"
#include "vorbel_adapter.h"

#include "suite.h"

namespace bench {

void register_vorbel_direct(const Config &config, std::size_t n)
{
    register_structure<VorbelDirect>(config, n);
}

lookup_fn direct_lookup_function() { return &gbt_lookup; }

} // namespace bench
