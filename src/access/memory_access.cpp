// Mediated paths of the memory-access layer: reached only for fields at or
// above the read limit (reads) or the write bound (writes and fills).
#include "memory_access.h"

namespace vorbel {

gbt_node *mediated_read(gbt_node *const *field, void *handle) noexcept
{
    return static_cast<gbt_node *>(__mox_readptr(field, handle));
}

std::uint32_t mediated_read(const std::uint32_t *field, void *handle) noexcept
{
    return __mox_read32(field, handle);
}

void mediated_write(gbt_node **field, gbt_node *value, void *handle) noexcept
{
    __mox_writeptr(field, value, access_tag, handle);
}

void mediated_write(std::uint32_t *field, std::uint32_t value, void *handle) noexcept
{
    __mox_write32(field, value, access_tag, handle);
}

void mediated_fill(gbt_node *record, void *handle) noexcept
{
    __mox_memset(record, 0, sizeof(gbt_node), access_tag, handle);
}

} // namespace vorbel
