// nested_shape: a hand-linked tree whose paths turn left at many nodes with
// two children, for the insertion's counting of sibling subtrees.
#ifndef VORBEL_TESTS_SUPPORT_NESTED_SHAPE_H
#define VORBEL_TESTS_SUPPORT_NESTED_SHAPE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/item.h"
#include "vorbel/gbt.h"

namespace vorbel_test {

// Shape S(k): a left spine of 33 nodes, the first 32 with a right leaf, the
// 33rd with a left leaf and S(k - 1) as its right subtree; S(0) is a leaf.
// A path through S(k) turns left at 33k nodes with two children (more than
// an insertion's 32-entry counting stack holds), 66k + 1 nodes in all.
// Keys 0, 2, 4, ... in order; treeweight matches, rebalancing active.
struct nested_shape {
    std::unique_ptr<item[]> records;
    std::size_t count = 0;
    gbt_root root{};

    explicit nested_shape(std::size_t levels) : records(new item[66 * levels + 1])
    {
        auto fresh = [&] {
            item *r = &records[count++];
            r->node = {nullptr, nullptr};
            return &r->node;
        };
        gbt_node **hang = &root.root_node;
        for (std::size_t k = 0; k < levels; ++k) {
            gbt_node *spine = fresh();
            *hang = spine;
            for (int i = 0; i < 32; ++i) {
                spine->right = fresh();
                spine->left = fresh();
                spine = spine->left;
            }
            spine->left = fresh();
            hang = &spine->right;
        }
        *hang = fresh();
        std::vector<gbt_node *> stack;
        std::int64_t key = 0;
        for (gbt_node *n = root.root_node; n != nullptr || !stack.empty();) {
            for (; n != nullptr; n = n->left)
                stack.push_back(n);
            n = stack.back();
            stack.pop_back();
            reinterpret_cast<item *>(n)->key = key;
            key += 2;
            n = n->right;
        }
        root.treeweight = static_cast<std::uint32_t>(count + 1);
    }

    // Keys in pre-order: inserting them in this order into an empty tree
    // with rebalancing suspended rebuilds exactly this shape.
    std::vector<std::int64_t> preorder_keys() const
    {
        std::vector<std::int64_t> keys;
        std::vector<const gbt_node *> stack{root.root_node};
        while (!stack.empty()) {
            const gbt_node *n = stack.back();
            stack.pop_back();
            if (n == nullptr)
                continue;
            keys.push_back(key_of(n));
            stack.push_back(n->right);
            stack.push_back(n->left);
        }
        return keys;
    }
};

} // namespace vorbel_test

#endif
