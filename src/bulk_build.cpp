// The C entry points of the bulk build (vorbel/detail/bulk_build.h).
#include "tree.h"

extern "C" VORBEL_API gbt_build_result gbt_build_sorted(gbt_root *root, gbt_node *const *nodes,
                                                        uint32_t count, gbt_compare_fn cmp)
{
    return vorbel::with_memory_access([=](auto mem) {
        return vorbel::core::build_sorted(mem, root, nodes, count, vorbel::plain_order{cmp}, cmp != nullptr);
    });
}

extern "C" VORBEL_API gbt_build_result gbt_build_sorted_ctx(gbt_root *root, gbt_node *const *nodes,
                                                            uint32_t count, gbt_compare_ctx_fn cmp,
                                                            void *context)
{
    return vorbel::with_memory_access([=](auto mem) {
        return vorbel::core::build_sorted(mem, root, nodes, count, vorbel::context_order{cmp, context},
                                          cmp != nullptr);
    });
}
