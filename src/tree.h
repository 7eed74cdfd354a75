// Internal routines shared by the tree's translation units.
#ifndef VORBEL_SRC_TREE_H
#define VORBEL_SRC_TREE_H

#include <cstdint>

#include "access/memory_access.h"
#include "vorbel/gbt.h"

namespace vorbel {

// Each routine takes the access of the call (memory_access or direct_access)
// and is instantiated for both in gbt.cpp.

// Right-rotates the subtree at `link` into a vine (ascending right chain, no
// left children); returns its node count.
template <class Access>
std::int64_t flatten_to_vine(Access mem, gbt_node **link) noexcept;

// Folds the vine at `link` into the perfectly balanced shape for `weight`
// (node count + 1) by left rotations. `weight` must not exceed the vine's
// length + 1; a smaller weight folds that many nodes and leaves the rest a
// right chain below the largest folded node.
template <class Access>
void fold_vine(Access mem, gbt_node **link, std::int64_t weight) noexcept;

// Rebuilds the subtree at `link` perfectly balanced, in place. A weight above
// the subtree's true weight is lowered to it; an empty subtree is left alone.
template <class Access>
void perfect_balance(Access mem, gbt_node **link, std::int64_t weight) noexcept;

} // namespace vorbel

#endif
