#include "support/shape.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace vorbel_test {

// ---- Closed form of the rebuilt shape --------------------------------------

tree_shape expected_perfect_shape(std::int64_t n)
{
    tree_shape shape;
    if (n <= 0)
        return shape;
    shape.left.assign(static_cast<std::size_t>(n), -1);
    shape.right.assign(static_cast<std::size_t>(n), -1);

    const std::int64_t weight = n + 1;
    std::int64_t P = 1;
    while (P * 2 <= weight)
        P *= 2;
    const std::int64_t full = P - 1;   // nodes on the full levels
    const std::int64_t D = weight - P; // leaves on the last level

    // k_j for j = 1 .. D; leaf_before[k] tells whether a leaf lies directly
    // before full-level node k.
    std::vector<char> leaf_before(static_cast<std::size_t>(full + 1), 0);
    for (std::int64_t j = 1; j <= D; ++j)
        leaf_before[static_cast<std::size_t>((j * full + D - 1) / D)] = 1;

    // In-order position of every full-level node.
    std::vector<std::int64_t> position(static_cast<std::size_t>(full + 1), -1);
    std::int64_t next = 0;
    for (std::int64_t k = 1; k <= full; ++k) {
        if (leaf_before[static_cast<std::size_t>(k)])
            ++next;
        position[static_cast<std::size_t>(k)] = next++;
    }

    // The full levels: the perfect tree over 1 .. P - 1, where node k with
    // lowest set bit b > 1 has the children k - b/2 and k + b/2.
    shape.top = position[static_cast<std::size_t>(P / 2)];
    for (std::int64_t k = 1; k <= full; ++k) {
        const std::int64_t bit = k & -k;
        const auto at = static_cast<std::size_t>(position[static_cast<std::size_t>(k)]);
        if (bit > 1) {
            shape.left[at] = position[static_cast<std::size_t>(k - bit / 2)];
            shape.right[at] = position[static_cast<std::size_t>(k + bit / 2)];
        }
    }
    // The last level.
    for (std::int64_t k = 1; k <= full; ++k) {
        if (!leaf_before[static_cast<std::size_t>(k)])
            continue;
        const std::int64_t leaf = position[static_cast<std::size_t>(k)] - 1;
        if (k % 2 == 1)
            shape.left[static_cast<std::size_t>(position[static_cast<std::size_t>(k)])] = leaf;
        else
            shape.right[static_cast<std::size_t>(position[static_cast<std::size_t>(k - 1)])] = leaf;
    }
    return shape;
}

tree_shape expected_rebuild_shape(std::int64_t n, std::int64_t weight)
{
    if (n <= 0)
        return {};
    const std::int64_t folded = std::clamp<std::int64_t>(weight - 1, 0, n);
    tree_shape shape = expected_perfect_shape(folded);
    shape.left.resize(static_cast<std::size_t>(n), -1);
    shape.right.resize(static_cast<std::size_t>(n), -1);
    // The chain hangs from the largest folded node, which has no right child.
    for (std::int64_t i = folded; i < n; ++i) {
        if (i == 0)
            shape.top = 0;
        else
            shape.right[static_cast<std::size_t>(i - 1)] = i;
    }
    return shape;
}

// ---- Text -------------------------------------------------------------------

namespace {

// Prints top(left,right) iteratively: children(i) gives (left, right) of a
// node or nothing for NULL; label(i) its text.
template <class Node, class Children, class Label>
std::string print_tree(Node top, Node none, Children children, Label label, std::size_t max_nodes)
{
    if (top == none)
        return "-";
    std::string out;
    struct frame {
        Node node;
        const char *literal;
    };
    std::vector<frame> stack{{top, nullptr}};
    std::size_t printed = 0;
    while (!stack.empty()) {
        const frame f = stack.back();
        stack.pop_back();
        if (f.literal != nullptr) {
            out += f.literal;
            continue;
        }
        if (f.node == none) {
            out += '-';
            continue;
        }
        if (++printed > max_nodes) {
            out += "...";
            continue;
        }
        const auto [l, r] = children(f.node);
        out += label(f.node);
        if (l == none && r == none)
            continue;
        out += '(';
        stack.push_back({none, ")"});
        stack.push_back({r, nullptr});
        stack.push_back({none, ","});
        stack.push_back({l, nullptr});
    }
    return out;
}

} // namespace

std::string to_text(const tree_shape &shape)
{
    return print_tree<std::int64_t>(
        shape.top, -1,
        [&](std::int64_t i) {
            return std::pair{shape.left[static_cast<std::size_t>(i)],
                             shape.right[static_cast<std::size_t>(i)]};
        },
        [](std::int64_t i) { return std::to_string(i + 1); }, SIZE_MAX);
}

std::string describe(const gbt_node *top, std::size_t max_nodes)
{
    return print_tree<const gbt_node *>(
        top, nullptr,
        [](const gbt_node *n) {
            const gbt_node *p = plain_address(n);
            return std::pair<const gbt_node *, const gbt_node *>{p->left, p->right};
        },
        [](const gbt_node *n) { return std::to_string(key_of(n)); }, max_nodes);
}

std::string describe(const gbt_root &root, std::size_t max_nodes)
{
    return describe(plain_address(&root)->root_node, max_nodes);
}

// ---- Parsing -----------------------------------------------------------------

namespace {

struct parsed_node {
    bool anonymous;
    std::int64_t key;
    std::int64_t left = -1, right = -1;
};

class parser {
public:
    explicit parser(std::string_view text) : text_(text) {}

    std::vector<parsed_node> run()
    {
        skip_blanks();
        if (pos_ < text_.size())
            tree();
        skip_blanks();
        if (pos_ != text_.size())
            fail("unexpected text");
        return std::move(nodes_);
    }

private:
    [[noreturn]] void fail(const char *what) const
    {
        throw std::invalid_argument(std::string("shape text \"") + std::string(text_) + "\": " + what +
                                    " at offset " + std::to_string(pos_));
    }

    void skip_blanks()
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }

    bool take(char c)
    {
        skip_blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Returns the index of the subtree's top, or -1 for '-'.
    std::int64_t tree()
    {
        skip_blanks();
        const bool negative_key = pos_ + 1 < text_.size() && text_[pos_] == '-' &&
                                  std::isdigit(static_cast<unsigned char>(text_[pos_ + 1]));
        if (!negative_key && take('-'))
            return -1;
        parsed_node node{false, 0};
        if (take('o')) {
            node.anonymous = true;
        } else {
            const std::size_t start = pos_;
            if (pos_ < text_.size() && text_[pos_] == '-')
                ++pos_;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            if (pos_ == start || (pos_ == start + 1 && text_[start] == '-'))
                fail("expected a key, 'o' or '-'");
            node.key = std::stoll(std::string(text_.substr(start, pos_ - start)));
        }
        const auto index = static_cast<std::int64_t>(nodes_.size());
        nodes_.push_back(node);
        if (take('(')) {
            const std::int64_t l = tree();
            if (!take(','))
                fail("expected ','");
            const std::int64_t r = tree();
            if (!take(')'))
                fail("expected ')'");
            nodes_[static_cast<std::size_t>(index)].left = l;
            nodes_[static_cast<std::size_t>(index)].right = r;
        }
        return index;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<parsed_node> nodes_;
};

// Indices in in-order, iteratively.
std::vector<std::int64_t> in_order(const std::vector<parsed_node> &nodes)
{
    std::vector<std::int64_t> order, stack;
    std::int64_t n = nodes.empty() ? -1 : 0;
    while (n != -1 || !stack.empty()) {
        for (; n != -1; n = nodes[static_cast<std::size_t>(n)].left)
            stack.push_back(n);
        n = stack.back();
        stack.pop_back();
        order.push_back(n);
        n = nodes[static_cast<std::size_t>(n)].right;
    }
    return order;
}

} // namespace

std::size_t node_count(std::string_view text) { return parser(text).run().size(); }

shape_tree::shape_tree(std::string_view text, options opts) : options_(opts)
{
    std::vector<parsed_node> nodes = parser(text).run();
    const bool anonymous = !nodes.empty() && nodes.front().anonymous;
    for (const parsed_node &n : nodes)
        if (n.anonymous != anonymous)
            throw std::invalid_argument("shape text mixes keys and 'o': " + std::string(text));
    if (anonymous) {
        std::int64_t key = 0;
        for (std::int64_t i : in_order(nodes))
            nodes[static_cast<std::size_t>(i)].key = key += options_.stride;
    }
    items_ = std::make_unique<item[]>(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        items_[i].key = nodes[i].key;
        preorder_.push_back(&items_[i]);
        left_.push_back(nodes[i].left);
        right_.push_back(nodes[i].right);
    }
    relink();
}

gbt_node *shape_tree::present(item *it) const
{
    return options_.region ? region_address(&it->node) : &it->node;
}

void shape_tree::relink()
{
    auto link = [&](std::int64_t i) {
        return i < 0 ? nullptr : present(preorder_[static_cast<std::size_t>(i)]);
    };
    for (std::size_t i = 0; i < preorder_.size(); ++i) {
        preorder_[i]->node.left = link(left_[i]);
        preorder_[i]->node.right = link(right_[i]);
    }
    root_.root_node = preorder_.empty() ? nullptr : link(0);
    root_.treeweight = static_cast<std::uint32_t>(preorder_.size() + 1);
    root_.deletions = 0;
    root_.suspended = 0;
}

gbt_root *shape_tree::root() { return options_.region ? region_address(&root_) : &root_; }

item &shape_tree::at(std::int64_t key)
{
    for (item *it : preorder_)
        if (it->key == key)
            return *it;
    throw std::out_of_range("no node with key " + std::to_string(key) + " in the shape");
}

gbt_node *shape_tree::node(std::int64_t key) { return present(&at(key)); }

std::vector<std::int64_t> shape_tree::keys() const
{
    std::vector<std::int64_t> keys;
    for (const item *it : preorder_)
        keys.push_back(it->key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace vorbel_test
