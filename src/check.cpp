// The C entry points of the tree check (vorbel/detail/check.h).
#include "tree.h"

extern "C" {

VORBEL_API gbt_check_result gbt_check(const gbt_root *root, gbt_compare_fn cmp)
{
    return vorbel::with_memory_access(
        [=](auto mem) { return vorbel::core::check_tree(mem, root, vorbel::plain_order{cmp}); });
}

VORBEL_API gbt_check_result gbt_check_ctx(const gbt_root *root, gbt_compare_ctx_fn cmp, void *context)
{
    return vorbel::with_memory_access([=](auto mem) {
        return vorbel::core::check_tree(mem, root, vorbel::context_order{cmp, context});
    });
}

} // extern "C"
