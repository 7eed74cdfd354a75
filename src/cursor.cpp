// The C entry points of in-order cursors: each runs one routine of the
// core (vorbel/detail/cursor.h) with the access of the call.
#include "tree.h"

using vorbel::context_order;
using vorbel::plain_order;

extern "C" {

VORBEL_API gbt_node *gbt_cursor_first(gbt_cursor *cursor, const gbt_root *root, gbt_compare_fn cmp)
{
    return vorbel::with_memory_access(
        [=](auto mem) { return vorbel::core::position_at_end(mem, cursor, root, plain_order{cmp}, true); });
}

VORBEL_API gbt_node *gbt_cursor_first_ctx(gbt_cursor *cursor, const gbt_root *root, gbt_compare_ctx_fn cmp,
                                          void *context)
{
    return vorbel::with_memory_access([=](auto mem) {
        return vorbel::core::position_at_end(mem, cursor, root, context_order{cmp, context}, true);
    });
}

VORBEL_API gbt_node *gbt_cursor_last(gbt_cursor *cursor, const gbt_root *root, gbt_compare_fn cmp)
{
    return vorbel::with_memory_access(
        [=](auto mem) { return vorbel::core::position_at_end(mem, cursor, root, plain_order{cmp}, false); });
}

VORBEL_API gbt_node *gbt_cursor_last_ctx(gbt_cursor *cursor, const gbt_root *root, gbt_compare_ctx_fn cmp,
                                         void *context)
{
    return vorbel::with_memory_access([=](auto mem) {
        return vorbel::core::position_at_end(mem, cursor, root, context_order{cmp, context}, false);
    });
}

VORBEL_API gbt_node *gbt_cursor_seek(gbt_cursor *cursor, const gbt_root *root, const gbt_node *key,
                                     gbt_compare_fn cmp)
{
    return vorbel::with_memory_access(
        [=](auto mem) { return vorbel::core::seek(mem, cursor, root, key, plain_order{cmp}); });
}

VORBEL_API gbt_node *gbt_cursor_seek_ctx(gbt_cursor *cursor, const gbt_root *root, const gbt_node *key,
                                         gbt_compare_ctx_fn cmp, void *context)
{
    return vorbel::with_memory_access([=](auto mem) {
        return vorbel::core::seek(mem, cursor, root, key, context_order{cmp, context});
    });
}

VORBEL_API gbt_node *gbt_cursor_next(gbt_cursor *cursor)
{
    return vorbel::with_memory_access([=](auto mem) { return vorbel::core::step<true>(mem, cursor); });
}

VORBEL_API gbt_node *gbt_cursor_prev(gbt_cursor *cursor)
{
    return vorbel::with_memory_access([=](auto mem) { return vorbel::core::step<false>(mem, cursor); });
}

VORBEL_API gbt_node *gbt_cursor_node(const gbt_cursor *cursor) { return cursor->node; }

VORBEL_API gbt_node *gbt_cursor_delete(gbt_cursor *cursor)
{
    // Past an end: nothing to remove, no record to touch.
    if (cursor->node == nullptr)
        return nullptr;
    return vorbel::with_memory_access(
        [=](auto mem) { return vorbel::core::delete_at_kept_order(mem, cursor); });
}

} // extern "C"
