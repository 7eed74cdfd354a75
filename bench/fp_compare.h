// Out-of-line comparators of the "fp" regime.
//
// Every record of every structure starts with its 64-bit key, so one
// comparator body serves them all. The definitions live in fp_compare.cpp, a
// translation unit of their own: no structure can inline them, and every
// structure reaches them through a function pointer (libvorbel as its cmp
// argument, GLib as its stored GCompareDataFunc, everybody else through
// g_record_cmp from an inlined functor or macro).
//
// Each comparator exists twice: plain, used while timing, and counted, which
// also increments g_cmp_calls; the harness switches between them for the
// untimed counting pass.
#ifndef VORBEL_BENCH_FP_COMPARE_H
#define VORBEL_BENCH_FP_COMPARE_H

#include <cstdint>

#include "vorbel/gbt.h"

extern "C" {

// Compares two records (or bare keys) by the 64-bit key at their start.
typedef int32_t (*bench_record_cmp_fn)(const void *a, const void *b);

int32_t bench_cmp_records(const void *a, const void *b);
int32_t bench_cmp_records_counted(const void *a, const void *b);

// libvorbel's comparator: the node sits right after the key.
int32_t bench_cmp_nodes(const gbt_node *a, const gbt_node *b);
int32_t bench_cmp_nodes_counted(const gbt_node *a, const gbt_node *b);

// The same for records in the stand-in host's transactional region: the key is
// read from the backing address (bit 62 cleared), as any comparator must.
int32_t bench_cmp_region_nodes(const gbt_node *a, const gbt_node *b);
int32_t bench_cmp_region_nodes_counted(const gbt_node *a, const gbt_node *b);

// GLib's GCompareDataFunc shape (gint is int).
int bench_cmp_gtree(const void *a, const void *b, void *user_data);
int bench_cmp_gtree_counted(const void *a, const void *b, void *user_data);

// The comparators in force: plain while timing, counted during counting.
extern bench_record_cmp_fn g_record_cmp;
extern gbt_compare_fn g_node_cmp;
extern gbt_compare_fn g_region_node_cmp;

// Calls made by the counted comparators since the last reset.
extern uint64_t g_cmp_calls;

} // extern "C"

namespace bench {

// Offset of gbt_node in every libvorbel record: right after the key.
inline constexpr unsigned vorbel_node_offset = 8;

inline void set_counting(bool on)
{
    g_record_cmp = on ? bench_cmp_records_counted : bench_cmp_records;
    g_node_cmp = on ? bench_cmp_nodes_counted : bench_cmp_nodes;
    g_region_node_cmp = on ? bench_cmp_region_nodes_counted : bench_cmp_region_nodes;
    g_cmp_calls = 0;
}

inline bool counting() { return g_record_cmp == bench_cmp_records_counted; }

} // namespace bench

#endif
