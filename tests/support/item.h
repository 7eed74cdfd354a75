// The record type of the tests and its comparators.
//
//   item            a gbt_node followed by a 64-bit key; the node is the first
//                   member, so a node pointer is also the item's address.
//   item_of(node)   the item that embeds node, and key_of(node) its key;
//                   region addresses are read through their ordinary memory.
//   compare_items   the ordinary comparator: -1, 0 or +1 by key.
//   comparator_log  a comparator that records every call as the pair
//                   (first argument's key, second argument's key), and can
//                   answer INT32_MIN / INT32_MAX instead of -1 / +1;
//                   compare_ctx, its context form, also records the context
//                   of every call (comparator_log.cpp; it reports misuse
//                   through gtest, so it is not part of what the fuzz targets
//                   link).
//
// Every test that keeps keyed records uses this one type; the few that keep
// their own say why where they define it.
#ifndef VORBEL_TESTS_SUPPORT_ITEM_H
#define VORBEL_TESTS_SUPPORT_ITEM_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/address.h"
#include "vorbel/gbt.h"

namespace vorbel_test {

struct item {
    gbt_node node;
    std::int64_t key;
};
static_assert(offsetof(item, node) == 0, "a node pointer is its item's address");

inline const item *item_of(const gbt_node *node) noexcept
{
    return reinterpret_cast<const item *>(plain_address(node));
}

inline std::int64_t key_of(const gbt_node *node) noexcept { return item_of(node)->key; }

inline gbt_node *node_of(item &it) noexcept { return &it.node; }

// -1, 0 or +1 as a's key is below, equal to or above b's.
std::int32_t compare_items(const gbt_node *a, const gbt_node *b);

using call = std::pair<std::int64_t, std::int64_t>; // (key of first, key of second)

// While an instance lives it is the log that comparator_log::compare writes
// to (instances nest; the innermost one wins). Use it as
//
//   comparator_log log;                       // or comparator_log log(extreme);
//   gbt_insert(&root, &it.node, comparator_log::compare);
//   EXPECT_EQ(log.calls(), (std::vector<call>{{5, 3}, {3, 5}}));
class comparator_log {
public:
    enum results { unit, extreme };

    explicit comparator_log(results r = unit);
    ~comparator_log();
    comparator_log(const comparator_log &) = delete;
    comparator_log &operator=(const comparator_log &) = delete;

    static std::int32_t compare(const gbt_node *a, const gbt_node *b);
    // Logs the call like compare, and its context in contexts().
    static std::int32_t compare_ctx(const gbt_node *a, const gbt_node *b, void *context);

    const std::vector<call> &calls() const { return calls_; }
    // One entry per compare_ctx call, in order.
    const std::vector<const void *> &contexts() const { return contexts_; }
    void clear()
    {
        calls_.clear();
        contexts_.clear();
    }

private:
    results results_;
    std::vector<call> calls_;
    std::vector<const void *> contexts_;
    comparator_log *outer_;
};

} // namespace vorbel_test

#endif
