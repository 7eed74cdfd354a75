// The C entry points of the batch operations (vorbel/detail/merge.h): merge,
// split and insertion of a sorted batch, each in its plain and _ctx form.
#include "tree.h"

using vorbel::context_order;
using vorbel::plain_order;
using vorbel::with_memory_access;

extern "C" {

VORBEL_API gbt_batch_result gbt_merge(gbt_root *into, gbt_root *from, gbt_compare_fn cmp, uint32_t *moved)
{
    return with_memory_access(
        [=](auto mem) { return vorbel::core::merge(mem, into, from, plain_order{cmp}, moved); });
}

VORBEL_API gbt_batch_result gbt_merge_ctx(gbt_root *into, gbt_root *from, gbt_compare_ctx_fn cmp,
                                          void *context, uint32_t *moved)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::merge(mem, into, from, context_order{cmp, context}, moved);
    });
}

VORBEL_API gbt_batch_result gbt_split(gbt_root *from, gbt_root *upper, const gbt_node *key,
                                      gbt_compare_fn cmp, uint32_t *moved)
{
    return with_memory_access(
        [=](auto mem) { return vorbel::core::split(mem, from, upper, key, plain_order{cmp}, moved); });
}

VORBEL_API gbt_batch_result gbt_split_ctx(gbt_root *from, gbt_root *upper, const gbt_node *key,
                                          gbt_compare_ctx_fn cmp, void *context, uint32_t *moved)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::split(mem, from, upper, key, context_order{cmp, context}, moved);
    });
}

VORBEL_API gbt_batch_result gbt_insert_sorted(gbt_root *root, gbt_node **nodes, uint32_t count,
                                              gbt_compare_fn cmp, uint32_t *refused)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::insert_sorted(mem, root, nodes, count, plain_order{cmp}, refused);
    });
}

VORBEL_API gbt_batch_result gbt_insert_sorted_ctx(gbt_root *root, gbt_node **nodes, uint32_t count,
                                                  gbt_compare_ctx_fn cmp, void *context, uint32_t *refused)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::insert_sorted(mem, root, nodes, count, context_order{cmp, context}, refused);
    });
}

} // extern "C"
