// Bulk build from sorted nodes: the tree a whole-tree rebuild gives them.
// O(count) writes, no comparator call beyond the optional ordering check, no
// allocation.
//
// Exact route: link the nodes as a vine, then fold it. Direct route, when the
// root link and every node are plain (tree.h): link each node straight into
// its final place from the caller's array, two writes per node
// (link_perfect_shape).
#include "tree.h"

namespace vorbel {
namespace {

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
                              bool checked) noexcept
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

} // namespace
} // namespace vorbel

extern "C" VORBEL_API gbt_build_result gbt_build_sorted(gbt_root *root, gbt_node *const *nodes,
                                                        uint32_t count, gbt_compare_fn cmp)
{
    return vorbel::with_memory_access([=](auto mem) {
        return vorbel::build_sorted(mem, root, nodes, count, vorbel::plain_order{cmp}, cmp != nullptr);
    });
}

extern "C" VORBEL_API gbt_build_result gbt_build_sorted_ctx(gbt_root *root, gbt_node *const *nodes,
                                                            uint32_t count, gbt_compare_ctx_fn cmp,
                                                            void *context)
{
    return vorbel::with_memory_access([=](auto mem) {
        return vorbel::build_sorted(mem, root, nodes, count, vorbel::context_order{cmp, context},
                                    cmp != nullptr);
    });
}
