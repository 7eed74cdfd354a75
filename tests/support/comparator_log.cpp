#include "support/item.h"

#include <gtest/gtest.h>

#include <climits>

namespace vorbel_test {
namespace {
comparator_log *active_log = nullptr;
}

comparator_log::comparator_log(results r) : results_(r), outer_(active_log) { active_log = this; }

comparator_log::~comparator_log() { active_log = outer_; }

std::int32_t comparator_log::compare(const gbt_node *a, const gbt_node *b)
{
    const std::int32_t order = compare_items(a, b);
    if (active_log == nullptr) {
        ADD_FAILURE() << "comparator_log::compare called with no comparator_log alive";
        return order;
    }
    active_log->calls_.emplace_back(key_of(a), key_of(b));
    if (active_log->results_ == extreme && order != 0)
        return order < 0 ? INT32_MIN : INT32_MAX;
    return order;
}

std::int32_t comparator_log::compare_ctx(const gbt_node *a, const gbt_node *b, void *context)
{
    if (active_log != nullptr)
        active_log->contexts_.push_back(context);
    return compare(a, b);
}

} // namespace vorbel_test
