// Structural checks of a tree. Each returns a check_result: ok, or the first
// fault found, named. This file needs no test framework (the fuzz targets
// use it); tests use the gtest adapters of support/gtest_validator.h:
//
//   EXPECT_TRUE(verify(root));                                   // basic
//   EXPECT_TRUE(verify(root, {.check_depth_bound = true}));      // after insertions
//   EXPECT_TRUE(verify(root, {.check_perfect_shape = true}));    // after a rebuild
//   EXPECT_TRUE(has_shape(root.root_node, expected_rebuild_shape(8, 7)));
//
// check_tree() walks the tree iteratively (no recursion; chains of millions
// of nodes are fine) and checks, in this order of precedence:
//   1. no node is reachable twice (aliasing, cycles); the walk is bounded;
//   2. the in-order sequence strictly increases (by key, or by a comparator);
//   3. treeweight == nodes + 1;
//   4. optionally the depth bound of a tree kept balanced by insertion:
//      height <= max_depth_for_weight(treeweight). Deletions may legitimately
//      break it, so use it only while every change since the last full
//      rebuild was an insertion with rebalancing active;
//   5. optionally the exact shape of a perfectly balanced rebuild.
// Records in the region (bit 62 set) are read through their ordinary memory.
#ifndef VORBEL_TESTS_SUPPORT_VALIDATOR_H
#define VORBEL_TESTS_SUPPORT_VALIDATOR_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "support/item.h"
#include "support/shape.h"
#include "vorbel/gbt.h"

namespace vorbel_test {

// The insertion's depth table: the least weight of a tree in which a node may
// lie at depth d (d = 1 .. 40); entry 0 is unused.
extern const std::int64_t min_weight_for_depth[41];
// The largest depth d in 1 .. 40 with min_weight_for_depth[d] <= weight, or
// 0 when there is none (weight below 2).
int max_depth_for_weight(std::int64_t weight);

struct verify_options {
    // In-order keys must strictly increase ...
    std::function<std::int64_t(const gbt_node *)> key = key_of;
    // ... or, when set, cmp(previous, next) must be negative.
    gbt_compare_fn cmp = nullptr;
    bool check_treeweight = true;
    bool check_depth_bound = false;
    bool check_perfect_shape = false;
    // Most nodes the walk visits before it reports a fault; 0 means
    // treeweight (when checked; one more node than treeweight - 1 is already
    // a fault) and 2^24 otherwise.
    std::size_t node_limit = 0;
};

// The outcome of a check; `fault` is empty exactly when ok.
struct check_result {
    bool ok = true;
    std::string fault;
    explicit operator bool() const { return ok; }
};

check_result check_tree(const gbt_root &root, const verify_options &options = {});

// The tree under top has exactly the shape `expected` (in-order positions).
check_result check_shape(const gbt_node *top, const tree_shape &expected);

// Number of nodes on the longest path from top (0 for NULL), iteratively.
std::size_t tree_height(const gbt_node *top);

} // namespace vorbel_test

#endif
