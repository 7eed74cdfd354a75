// Registration entry points of the benchmark translation units.
#ifndef VORBEL_BENCH_SUITE_H
#define VORBEL_BENCH_SUITE_H

#include <cstddef>

#include "harness.h"

namespace bench {

// vorbel_direct.cpp: the direct-access build of libvorbel.
void register_vorbel_direct(const Config &config, std::size_t n);

// Adds the machine and build facts to the results' context.
void add_build_context();

} // namespace bench

#endif
