#include "support/item.h"

namespace vorbel_test {

std::int32_t compare_items(const gbt_node *a, const gbt_node *b)
{
    const std::int64_t x = key_of(a), y = key_of(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

} // namespace vorbel_test
