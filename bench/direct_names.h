// Forced into every source of the direct-access build of libvorbel (and into
// vorbel_direct.cpp, which drives it): gives its functions, data and internal
// namespace other names, so that it links into the same benchmark executable
// as the library as shipped and both run on the same machine state.
#ifndef VORBEL_BENCH_DIRECT_NAMES_H
#define VORBEL_BENCH_DIRECT_NAMES_H

#define vorbel vorbel_direct
#define gbt_root_init direct_gbt_root_init
#define gbt_node_init direct_gbt_node_init
#define gbt_lookup_node_init direct_gbt_lookup_node_init
#define gbt_sizeof_root direct_gbt_sizeof_root
#define gbt_size direct_gbt_size
#define gbt_get_treeweight direct_gbt_get_treeweight
#define gbt_get_root_node direct_gbt_get_root_node
#define gbt_suspend_rebalancing direct_gbt_suspend_rebalancing
#define gbt_resume_rebalancing direct_gbt_resume_rebalancing
#define gbt_perfect_balance_root direct_gbt_perfect_balance_root
#define gbt_insert direct_gbt_insert
#define gbt_lookup direct_gbt_lookup
#define gbt_get_first direct_gbt_get_first
#define gbt_get_last direct_gbt_get_last
#define gbt_get_next direct_gbt_get_next
#define gbt_get_prev direct_gbt_get_prev
#define gbt_get_next_threaded direct_gbt_get_next_threaded
#define gbt_get_prev_threaded direct_gbt_get_prev_threaded
#define gbt_delete direct_gbt_delete
#define gbt_cursor_first direct_gbt_cursor_first
#define gbt_cursor_last direct_gbt_cursor_last
#define gbt_cursor_seek direct_gbt_cursor_seek
#define gbt_cursor_next direct_gbt_cursor_next
#define gbt_cursor_prev direct_gbt_cursor_prev
#define gbt_cursor_node direct_gbt_cursor_node
#define gbt_build_sorted direct_gbt_build_sorted
#define vorbel_trace_init direct_vorbel_trace_init
#define g_vorbel_trace_module_id direct_g_vorbel_trace_module_id

#endif
