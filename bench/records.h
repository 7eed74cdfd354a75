// Record layouts shared by several adapters. Every record starts with its
// 64-bit key (offset 0 for every structure); the hook, if any, follows.
#ifndef VORBEL_BENCH_RECORDS_H
#define VORBEL_BENCH_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "fp_compare.h"

namespace bench {

struct VorbelRecord {
    std::uint64_t key;
    gbt_node node;
};
static_assert(offsetof(VorbelRecord, node) == vorbel_node_offset);

// Records of the structures that keep pointers to them in their own
// (allocated) nodes or arrays.
struct PlainRecord {
    std::uint64_t key;
};

} // namespace bench

#endif
