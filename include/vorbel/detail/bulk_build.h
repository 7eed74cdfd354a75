// Bulk build from sorted nodes: the tree a whole-tree rebuild gives them.
// O(count) writes, no comparator call beyond the optional ordering check, no
// allocation.
//
// Exact route: link the nodes as a vine, then fold it. Direct route, when the
// root link and every node are plain (core.h): link each node straight into
// its final place from the caller's array, two writes per node
// (link_perfect_shape).
#ifndef VORBEL_DETAIL_BULK_BUILD_H
#define VORBEL_DETAIL_BULK_BUILD_H

#include <cstdint>

#include "vorbel/detail/core.h"
#include "vorbel/detail/rebuild.h"

namespace vorbel::core {

template <class Access>
bool all_plain(Access mem, gbt_root *root, gbt_node *const *nodes, uint32_t count) noexcept
{
    if (!mem.plain(&root->root_node))
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!mem.plain(nodes[i]))
            return false;
    return true;
}

// `checked`: the caller gave a comparator, and `order` makes its calls.
template <class Access, class Order>
gbt_build_result build_sorted(Access mem, gbt_root *root, gbt_node *const *nodes, uint32_t count, Order order,
                              bool checked)
{
    if (mem.read(&root->root_node) != nullptr)
        return GBT_BUILD_NOT_EMPTY;
    if (count > GBT_BUILD_MAX_COUNT)
        return GBT_BUILD_TOO_MANY;
    if (checked) {
        for (uint32_t i = 1; i < count; ++i)
            if (order(nodes[i - 1], nodes[i]) >= 0)
                return GBT_BUILD_NOT_ASCENDING;
    }

    if (count != 0 && all_plain(mem, root, nodes, count)) {
        root->root_node = link_perfect_shape(nodes, count);
    } else {
        gbt_node **link = &root->root_node;
        for (uint32_t i = 0; i < count; ++i) {
            mem.write(link, nodes[i]);
            mem.write(&nodes[i]->left, nullptr);
            link = &nodes[i]->right;
        }
        mem.write(link, nullptr);
        fold_vine(mem, &root->root_node, std::int64_t{count} + 1);
    }
    mem.write(&root->treeweight, count + 1u);
    mem.write(&root->deletions, 0);
    return GBT_BUILD_OK;
}

} // namespace vorbel::core

#endif
