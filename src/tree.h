// What the library's C entry points share: the core (vorbel/detail/), which
// holds every routine of the tree as a template over an Access and an Order
// (vorbel/detail/core.h states what each provides), and the two accesses of
// the C calls (access/memory_access.h).
//
//   gbt.cpp         the tree's entry points (detail/walks.h)
//   cursor.cpp      in-order cursors (detail/cursor.h)
//   bulk_build.cpp  gbt_build_sorted (detail/bulk_build.h)
//   merge.cpp       gbt_merge, gbt_split, gbt_insert_sorted (detail/merge.h)
//   check.cpp       gbt_check (detail/check.h)
//
// Each entry point makes its Access once with with_memory_access and runs one
// core routine with it; the rebuilds (detail/rebuild.h) run inside them.
#ifndef VORBEL_SRC_TREE_H
#define VORBEL_SRC_TREE_H

#include "access/memory_access.h"
#include "vorbel/detail/bulk_build.h"
#include "vorbel/detail/check.h"
#include "vorbel/detail/core.h"
#include "vorbel/detail/cursor.h"
#include "vorbel/detail/merge.h"
#include "vorbel/detail/rebuild.h"
#include "vorbel/detail/walks.h"

namespace vorbel {

using core::context_order;
using core::plain_order;

} // namespace vorbel

#endif
