// vorbel_library_ab's comparator, in a translation unit of its own so that
// it is reached through a pointer as callers' comparators are.
#include <cstddef>
#include <cstdint>

#include "vorbel/gbt.h"

namespace {
std::uint64_t key_of(const gbt_node *node)
{
    // The key is the 8 bytes before the node (struct ab_record).
    return *reinterpret_cast<const std::uint64_t *>(reinterpret_cast<const char *>(node) -
                                                    sizeof(std::uint64_t));
}
} // namespace

extern "C" std::int32_t library_ab_compare(const gbt_node *a, const gbt_node *b)
{
    const std::uint64_t x = key_of(a), y = key_of(b);
    return (x > y) - (x < y);
}
