// Registration entry points of the benchmark translation units.
#ifndef VORBEL_BENCH_SUITE_H
#define VORBEL_BENCH_SUITE_H

#include <cstddef>

#include "harness.h"
#include "vorbel/gbt.h"

namespace bench {

// vorbel_direct.cpp: the direct-access build of libvorbel.
void register_vorbel_direct(const Config &config, std::size_t n);

// gbt_lookup of the direct-access build.
using lookup_fn = gbt_node *(*)(const gbt_root *, const gbt_node *, gbt_compare_fn);
lookup_fn direct_lookup_function();

// Adds the machine and build facts to the results' context.
void add_build_context();

} // namespace bench

#endif
