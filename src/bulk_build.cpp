// Bulk build from sorted nodes: link them as a vine, then fold it exactly as
// a whole-tree rebuild would. O(count) writes, no comparator call beyond the
// optional ordering check, no allocation.
#include "tree.h"

namespace vorbel {
namespace {

// `checked`: the caller gave a comparator, and `order` makes its calls.
template <class Access, class Order>
gbt_build_result build_sorted(Access mem, gbt_root *root, gbt_node *const *nodes, uint32_t count,
                              Order order, bool checked) noexcept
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

    gbt_node **link = &root->root_node;
    for (uint32_t i = 0; i < count; ++i) {
        mem.write(link, nodes[i]);
        mem.write(&nodes[i]->left, nullptr);
        link = &nodes[i]->right;
    }
    mem.write(link, nullptr);
    fold_vine(mem, &root->root_node, std::int64_t{count} + 1);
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
