// The C entry points of the tree: each runs one routine of the core
// (vorbel/detail/walks.h) with the access of the call and the order of its
// comparator. Each entry point that compares has a plain and a _ctx form,
// two instantiations of one routine.
#include "tree.h"

using vorbel::context_order;
using vorbel::plain_order;
using vorbel::with_memory_access;

extern "C" {

VORBEL_API void gbt_root_init(gbt_root *root)
{
    with_memory_access([=](auto mem) {
        mem.write(&root->root_node, nullptr);
        mem.write(&root->treeweight, 1);
        mem.write(&root->deletions, 0);
        mem.write(&root->suspended, 0);
    });
}

VORBEL_API void gbt_node_init(gbt_node *node)
{
    with_memory_access([=](auto mem) { mem.fill(node); });
}

VORBEL_API void gbt_lookup_node_init(gbt_lookup_node *key)
{
    with_memory_access([=](auto mem) { mem.fill(key); });
}

VORBEL_API uint32_t gbt_sizeof_root(void) { return sizeof(gbt_root); }

VORBEL_API uint32_t gbt_size(const gbt_root *root)
{
    return with_memory_access([=](auto mem) { return mem.read(&root->treeweight) - 1u; });
}

VORBEL_API uint32_t gbt_get_treeweight(const gbt_root *root)
{
    return with_memory_access([=](auto mem) { return mem.read(&root->treeweight); });
}

VORBEL_API gbt_node *gbt_get_root_node(const gbt_root *root)
{
    return with_memory_access([=](auto mem) { return mem.read(&root->root_node); });
}

VORBEL_API void gbt_suspend_rebalancing(gbt_root *root)
{
    with_memory_access([=](auto mem) { mem.write(&root->suspended, 1); });
}

VORBEL_API void gbt_resume_rebalancing(gbt_root *root)
{
    with_memory_access([=](auto mem) { mem.write(&root->suspended, 0); });
}

VORBEL_API void gbt_perfect_balance_root(gbt_root *root, int64_t weight)
{
    with_memory_access([=](auto mem) { vorbel::core::perfect_balance(mem, &root->root_node, weight); });
}

VORBEL_API gbt_node *gbt_insert(gbt_root *root, gbt_node *node, gbt_compare_fn cmp)
{
    return with_memory_access(
        [=](auto mem) { return vorbel::core::insert(mem, root, node, plain_order{cmp}); });
}

VORBEL_API gbt_node *gbt_insert_ctx(gbt_root *root, gbt_node *node, gbt_compare_ctx_fn cmp, void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::insert(mem, root, node, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_lookup(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access(
        [=](auto mem) { return vorbel::core::lookup(mem, root, key, plain_order{cmp}); });
}

VORBEL_API gbt_node *gbt_lookup_ctx(const gbt_root *root, const gbt_node *key, gbt_compare_ctx_fn cmp,
                                    void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::lookup(mem, root, key, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_delete(gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access(
        [=](auto mem) { return vorbel::core::erase(mem, root, key, plain_order{cmp}); });
}

VORBEL_API gbt_node *gbt_delete_ctx(gbt_root *root, const gbt_node *key, gbt_compare_ctx_fn cmp,
                                    void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::erase(mem, root, key, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_delete_first(gbt_root *root)
{
    return with_memory_access([=](auto mem) { return vorbel::core::erase_end(mem, root, true); });
}

VORBEL_API gbt_node *gbt_delete_last(gbt_root *root)
{
    return with_memory_access([=](auto mem) { return vorbel::core::erase_end(mem, root, false); });
}

VORBEL_API gbt_node *gbt_get_first(const gbt_root *root)
{
    return with_memory_access([=](auto mem) -> gbt_node * {
        gbt_node *top = mem.read(&root->root_node);
        return top != nullptr ? vorbel::core::leftmost(mem, top) : nullptr;
    });
}

VORBEL_API gbt_node *gbt_get_last(const gbt_root *root)
{
    return with_memory_access([=](auto mem) -> gbt_node * {
        gbt_node *top = mem.read(&root->root_node);
        return top != nullptr ? vorbel::core::rightmost(mem, top) : nullptr;
    });
}

VORBEL_API gbt_node *gbt_get_next(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::next_in_subtree(mem, mem.read(&root->root_node), key, plain_order{cmp});
    });
}

VORBEL_API gbt_node *gbt_get_next_ctx(const gbt_root *root, const gbt_node *key, gbt_compare_ctx_fn cmp,
                                      void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::next_in_subtree(mem, mem.read(&root->root_node), key,
                                             context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_get_prev(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::prev_in_subtree(mem, mem.read(&root->root_node), key, plain_order{cmp});
    });
}

VORBEL_API gbt_node *gbt_get_prev_ctx(const gbt_root *root, const gbt_node *key, gbt_compare_ctx_fn cmp,
                                      void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::prev_in_subtree(mem, mem.read(&root->root_node), key,
                                             context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_get_next_or_equal(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::next_or_equal(mem, mem.read(&root->root_node), key, plain_order{cmp});
    });
}

VORBEL_API gbt_node *gbt_get_next_or_equal_ctx(const gbt_root *root, const gbt_node *key,
                                               gbt_compare_ctx_fn cmp, void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::next_or_equal(mem, mem.read(&root->root_node), key, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_get_prev_or_equal(const gbt_root *root, const gbt_node *key, gbt_compare_fn cmp)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::prev_or_equal(mem, mem.read(&root->root_node), key, plain_order{cmp});
    });
}

VORBEL_API gbt_node *gbt_get_prev_or_equal_ctx(const gbt_root *root, const gbt_node *key,
                                               gbt_compare_ctx_fn cmp, void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::prev_or_equal(mem, mem.read(&root->root_node), key, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_get_next_threaded(const gbt_root *root, const gbt_node *node, gbt_compare_fn cmp)
{
    return with_memory_access(
        [=](auto mem) { return vorbel::core::successor(mem, root, node, plain_order{cmp}); });
}

VORBEL_API gbt_node *gbt_get_next_threaded_ctx(const gbt_root *root, const gbt_node *node,
                                               gbt_compare_ctx_fn cmp, void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::successor(mem, root, node, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_get_prev_threaded(const gbt_root *root, const gbt_node *node, gbt_compare_fn cmp)
{
    return with_memory_access(
        [=](auto mem) { return vorbel::core::predecessor(mem, root, node, plain_order{cmp}); });
}

VORBEL_API gbt_node *gbt_get_prev_threaded_ctx(const gbt_root *root, const gbt_node *node,
                                               gbt_compare_ctx_fn cmp, void *context)
{
    return with_memory_access([=](auto mem) {
        return vorbel::core::predecessor(mem, root, node, context_order{cmp, context});
    });
}

} // extern "C"
