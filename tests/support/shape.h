// Tree shapes: the closed form of a perfectly balanced rebuild, a text
// notation, and a builder of hand-linked fixture trees.
//
// Text notation: top(left,right) with '-' for an empty child; a node without
// children is written without parentheses. Labels are integer keys, or 'o'
// for anonymous nodes, which get the keys stride, 2*stride, ... in in-order
// (one text uses either kind, not both). Examples: "2(1,4(3,-))", "o(-,o)".
#ifndef VORBEL_TESTS_SUPPORT_SHAPE_H
#define VORBEL_TESTS_SUPPORT_SHAPE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/item.h"
#include "vorbel/gbt.h"

namespace vorbel_test {

// A shape over the in-order positions 0 .. size()-1 (position i is the
// (i+1)-th smallest node): the top's position and each position's children;
// -1 for none. An empty shape has top -1.
struct tree_shape {
    std::int64_t top = -1;
    std::vector<std::int64_t> left, right;
    std::int64_t size() const { return static_cast<std::int64_t>(left.size()); }
};

// The shape that a perfectly balanced rebuild gives n nodes, from its closed
// form: with weight n + 1, P the largest power of two not above the weight
// and D = weight - P, P - 1 nodes form a perfect tree (the full levels), and
// the j-th of the D remaining leaves lies directly before full-level node
// k_j = ceil(j (P - 1) / D): the left child of that node when k_j is odd,
// the right child of full-level node k_j - 1 when k_j is even.
tree_shape expected_perfect_shape(std::int64_t n);

// The shape after a rebuild of n nodes that was given `weight`: a weight
// above n + 1 counts as n + 1; a smaller one folds the weight - 1 smallest
// nodes (none for a weight of 1 or less) into their perfect shape and leaves
// the rest an ascending right chain below the largest folded node.
tree_shape expected_rebuild_shape(std::int64_t n, std::int64_t weight);

// Text of a shape, positions printed as the keys 1 .. n.
std::string to_text(const tree_shape &shape);
// Text of a tree, by keys; after max_nodes nodes the rest is cut to "...".
std::string describe(const gbt_node *top, std::size_t max_nodes = 400);
std::string describe(const gbt_root &root, std::size_t max_nodes = 400);

// Number of nodes in a shape text.
std::size_t node_count(std::string_view text);

// A fixture tree linked by hand from a shape text. It owns its items and its
// root record; the root record gets treeweight = nodes + 1, deletions 0,
// suspended 0. With `region`, every link (and root()) is presented as a
// region address, for tests with the counting host; the items stay ordinary
// memory behind those addresses.
class shape_tree {
public:
    struct options {
        std::int64_t stride = 1;
        bool region = false;
    };

    explicit shape_tree(std::string_view text) : shape_tree(text, options{}) {}
    shape_tree(std::string_view text, options opts);

    // The root record as the library is to be given it.
    gbt_root *root();
    // The ordinary memory of the root record (to preset or inspect counters).
    gbt_root &record() { return root_; }
    // The item with this key (ordinary memory), and its node as the library
    // sees it.
    item &at(std::int64_t key);
    gbt_node *node(std::int64_t key);
    // Items in the order of the text (pre-order): inserting them in this
    // order with rebalancing suspended reproduces the shape.
    const std::vector<item *> &preorder() const { return preorder_; }
    // Keys in ascending order.
    std::vector<std::int64_t> keys() const;
    std::size_t size() const { return preorder_.size(); }
    // Restores every link and the root record to the shape of the text.
    void relink();

private:
    gbt_node *present(item *it) const;

    options options_;
    std::unique_ptr<item[]> items_;
    std::vector<item *> preorder_;
    std::vector<std::int64_t> left_, right_; // by preorder index, -1 for none
    gbt_root root_{};
};

// The small rebuilt shapes written out by hand for weights 2 .. 16, over keys
// 1 .. n: the reference both the closed form and the library are checked
// against.
struct listed_shape {
    std::int64_t weight;
    const char *text;
};
inline const listed_shape listed_shapes[] = {
    {2, "1"},
    {3, "2(1,-)"},
    {4, "2(1,3)"},
    {5, "2(1,4(3,-))"},
    {6, "3(1(-,2),5(4,-))"},
    {7, "4(2(1,3),6(5,-))"},
    {8, "4(2(1,3),6(5,7))"},
    {9, "4(2(1,3),6(5,8(7,-)))"},
    {12, "6(3(1(-,2),4(-,5)),9(7(-,8),11(10,-)))"},
    {13, "6(3(1(-,2),5(4,-)),10(8(7,9),12(11,-)))"},
    {16, "8(4(2(1,3),6(5,7)),12(10(9,11),14(13,15)))"},
};

} // namespace vorbel_test

#endif
