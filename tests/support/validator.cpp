#include "support/validator.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vorbel_test {

const std::int64_t min_weight_for_depth[41] = {
    0,        2,         3,         4,         6,        9,       14,       23,       37,
    62,       103,       171,       285,       475,      793,     1325,     2213,     3697,
    6178,     10322,     17248,     28822,     48161,    80478,   134481,   224722,   375518,
    627502,   1048577,   1752207,   2927996,   4892778,  8175996, 13662364, 22830269, 38150145,
    63750174, 106528682, 178013007, 297465714, 497075202};

int max_depth_for_weight(std::int64_t weight)
{
    int depth = 0;
    for (int d = 1; d <= 40; ++d)
        if (min_weight_for_depth[d] <= weight)
            depth = d;
    return depth;
}

namespace {

const gbt_node *left_of(const gbt_node *n) { return plain_address(n)->left; }
const gbt_node *right_of(const gbt_node *n) { return plain_address(n)->right; }

std::string name(const gbt_node *n, const verify_options &options)
{
    std::ostringstream out;
    if (options.key)
        out << "key " << options.key(n);
    else
        out << "node " << static_cast<const void *>(n);
    return out.str();
}

// The first node that appears twice in `nodes`, or NULL.
const gbt_node *first_duplicate(std::vector<const gbt_node *> nodes)
{
    std::sort(nodes.begin(), nodes.end());
    const auto twice = std::adjacent_find(nodes.begin(), nodes.end());
    return twice == nodes.end() ? nullptr : *twice;
}

// A failed check_result whose fault is the streamed text:
//   return failure() << "treeweight is " << w;
class failure {
public:
    template <class T>
    failure &operator<<(const T &part)
    {
        text_ << part;
        return *this;
    }
    operator check_result() const { return {false, text_.str()}; }

private:
    std::ostringstream text_;
};

} // namespace

check_result check_tree(const gbt_root &root_record, const verify_options &options)
{
    const gbt_root &root = *plain_address(&root_record);
    const std::uint32_t treeweight = root.treeweight;
    std::size_t limit = options.node_limit;
    if (limit == 0)
        limit = options.check_treeweight ? std::max<std::size_t>(treeweight, 1) : std::size_t{1} << 24;

    // In-order walk with an explicit stack of (node, depth).
    std::vector<const gbt_node *> visited;
    std::vector<std::pair<const gbt_node *, std::size_t>> stack;
    std::size_t entered = 0, height = 0;
    const gbt_node *previous = nullptr;
    std::string order_fault;
    const gbt_node *n = root.root_node;
    std::size_t depth = 1;
    while (n != nullptr || !stack.empty()) {
        for (; n != nullptr; n = left_of(n), ++depth) {
            if (++entered > limit) {
                std::vector<const gbt_node *> seen = visited;
                for (const auto &entry : stack)
                    seen.push_back(entry.first);
                seen.push_back(n);
                if (const gbt_node *twice = first_duplicate(std::move(seen)))
                    return failure() << name(twice, options)
                                     << " is reachable twice (a cycle or a shared child)";
                return failure() << "the tree holds more than " << limit << " nodes, treeweight is "
                                 << treeweight;
            }
            stack.emplace_back(n, depth);
        }
        const auto [node, node_depth] = stack.back();
        stack.pop_back();
        visited.push_back(node);
        height = std::max(height, node_depth);
        if (previous != nullptr && order_fault.empty()) {
            const bool ascending = options.cmp != nullptr ? options.cmp(previous, node) < 0
                                                          : options.key(previous) < options.key(node);
            if (!ascending)
                order_fault = "in-order position " + std::to_string(visited.size() - 1) + ": " +
                              name(node, options) + " follows " + name(previous, options);
        }
        previous = node;
        n = right_of(node);
        depth = node_depth + 1;
    }

    if (const gbt_node *twice = first_duplicate(visited))
        return failure() << name(twice, options) << " is reachable twice";
    if (!order_fault.empty())
        return failure() << "not in ascending order: " << order_fault;
    const std::size_t nodes = visited.size();
    if (options.check_treeweight && treeweight != nodes + 1)
        return failure() << "treeweight is " << treeweight << " for " << nodes << " nodes (expected "
                         << nodes + 1 << ")";
    if (options.check_depth_bound) {
        const int bound = max_depth_for_weight(treeweight);
        if (height > static_cast<std::size_t>(bound))
            return failure() << "height " << height << " exceeds the depth bound " << bound << " of weight "
                             << treeweight;
    }
    if (options.check_perfect_shape) {
        const auto shape =
            check_shape(root.root_node, expected_perfect_shape(static_cast<std::int64_t>(nodes)));
        if (!shape)
            return failure() << "not perfectly balanced: " << shape.fault;
    }
    return {};
}

check_result check_shape(const gbt_node *top, const tree_shape &expected)
{
    // Walks tree and shape together, pre-order: (node, expected position,
    // parent, side).
    struct entry {
        const gbt_node *node;
        std::int64_t position;
        const gbt_node *parent;
        const char *side;
    };
    std::vector<entry> stack{{top, expected.top, nullptr, "top"}};
    std::size_t walked = 0;
    const auto limit = static_cast<std::size_t>(expected.size());
    while (!stack.empty()) {
        const entry e = stack.back();
        stack.pop_back();
        auto where = [&] {
            return e.parent == nullptr ? std::string("as the top")
                                       : std::string("as the ") + e.side + " child of key " +
                                             std::to_string(key_of(e.parent));
        };
        if (e.node == nullptr && e.position >= 0)
            return failure() << "expected x" << e.position + 1 << " " << where() << ", found no node";
        if (e.node != nullptr && e.position < 0)
            return failure() << "expected no node " << where() << ", found key " << key_of(e.node);
        if (e.node == nullptr)
            continue;
        if (++walked > limit)
            return failure() << "more nodes than the " << limit << " expected";
        const auto at = static_cast<std::size_t>(e.position);
        stack.push_back({right_of(e.node), expected.right[at], e.node, "right"});
        stack.push_back({left_of(e.node), expected.left[at], e.node, "left"});
    }
    return {};
}

std::size_t tree_height(const gbt_node *top)
{
    std::size_t height = 0;
    std::vector<std::pair<const gbt_node *, std::size_t>> stack;
    if (top != nullptr)
        stack.emplace_back(top, 1);
    while (!stack.empty()) {
        const auto [n, d] = stack.back();
        stack.pop_back();
        height = std::max(height, d);
        if (const gbt_node *l = left_of(n))
            stack.emplace_back(l, d + 1);
        if (const gbt_node *r = right_of(n))
            stack.emplace_back(r, d + 1);
    }
    return height;
}

} // namespace vorbel_test
