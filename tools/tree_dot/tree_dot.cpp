// tree_dot: draws the trees of docs/design.md as Graphviz DOT.
//
//   tree_dot          the picture names, one per line
//   tree_dot NAME     picture NAME as a DOT graph on stdout
//
// Every scenario is played on the public C interface only, and checks each
// tree before drawing it: the in-order keys, the node count, and the shape
// the balance rule demands (a chain, a vine, a perfectly balanced tree, the
// scapegoat the rule picks and the subtree that replaces it). A failed check
// prints one line on stderr and exits with status 1, so a build whose
// rebuilds went wrong cannot draw the pictures. Exit status 2: usage.
//
// A node is drawn as `k<key>`, one line each; a missing child next to a
// present one, and the middle below every node with a child, are invisible
// placeholders `e<n>`, which keep left and right apart.
#include <vorbel/gbt.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct item {
    int key;
    gbt_node node;
};

const item *item_of(const gbt_node *n)
{
    return reinterpret_cast<const item *>(reinterpret_cast<const char *>(n) - offsetof(item, node));
}

int key_of(const gbt_node *n) { return item_of(n)->key; }

std::int32_t by_key(const gbt_node *a, const gbt_node *b)
{
    return key_of(a) < key_of(b) ? -1 : key_of(a) > key_of(b);
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "tree_dot: %s\n", what.c_str());
    std::exit(1);
}

void check(bool ok, const std::string &what)
{
    if (!ok)
        fail(what);
}

// Records of one scenario, at stable addresses.
struct records {
    std::vector<std::unique_ptr<item>> owned;
    gbt_node *make(int key)
    {
        owned.push_back(std::make_unique<item>(item{key, {nullptr, nullptr}}));
        return &owned.back()->node;
    }
};

// A tree whose every node is inserted with gbt_insert.
struct tree {
    gbt_root root;
    records nodes;
    tree() { gbt_root_init(&root); }
    void insert(int key)
    {
        gbt_node *n = nodes.make(key);
        check(gbt_insert(&root, n, by_key) == n, "insert " + std::to_string(key) + " refused");
    }
};

// ---- Reading a tree through the public interface ----------------------------

std::vector<int> in_order(const gbt_root *root)
{
    std::vector<int> keys;
    gbt_cursor cursor;
    for (gbt_node *n = gbt_cursor_first(&cursor, root, by_key); n != nullptr; n = gbt_cursor_next(&cursor))
        keys.push_back(key_of(n));
    return keys;
}

int height(const gbt_node *n)
{
    if (n == nullptr)
        return 0;
    const int l = height(n->left), r = height(n->right);
    return 1 + (l > r ? l : r);
}

// "(left key right)", "." for an empty subtree: equal strings, equal shapes.
// The subtree under `at`, if given, is written as `replacement`.
void write_shape(const gbt_node *n, std::string &out, const gbt_node *at = nullptr,
                 const std::string &replacement = {})
{
    if (n == nullptr) {
        out += '.';
        return;
    }
    if (n == at) {
        out += replacement;
        return;
    }
    out += '(';
    write_shape(n->left, out, at, replacement);
    out += ' ';
    out += std::to_string(key_of(n));
    out += ' ';
    write_shape(n->right, out, at, replacement);
    out += ')';
}

std::string shape(const gbt_node *n)
{
    std::string out;
    write_shape(n, out);
    return out;
}

std::string shape_replacing(const gbt_node *n, const gbt_node *at, const std::string &replacement)
{
    std::string out;
    write_shape(n, out, at, replacement);
    return out;
}

void subtree_keys(const gbt_node *n, std::vector<int> &keys)
{
    if (n == nullptr)
        return;
    subtree_keys(n->left, keys);
    keys.push_back(key_of(n));
    subtree_keys(n->right, keys);
}

bool no_left_child(const gbt_node *n)
{
    for (; n != nullptr; n = n->right)
        if (n->left != nullptr)
            return false;
    return true;
}

// The shape gbt_build_sorted gives `keys`: the perfectly balanced tree, which
// every rebuild, partial or whole, must produce.
std::string balanced_shape(const std::vector<int> &keys)
{
    records nodes;
    std::vector<gbt_node *> sorted;
    for (int key : keys)
        sorted.push_back(nodes.make(key));
    gbt_root root;
    gbt_root_init(&root);
    check(gbt_build_sorted(&root, sorted.data(), static_cast<std::uint32_t>(sorted.size()), by_key) ==
              GBT_BUILD_OK,
          "gbt_build_sorted refused ascending keys");
    return shape(root.root_node);
}

// The check every drawn tree passes: ascending in-order keys, as expected,
// and as many as the root record counts.
void check_keys(const gbt_root *root, const std::vector<int> &expected, const std::string &name)
{
    check(in_order(root) == expected, name + ": in-order keys differ from the inserted ones");
    check(gbt_size(root) == expected.size(), name + ": gbt_size disagrees with the linked nodes");
}

std::vector<int> range(int first, int last, int step = 1)
{
    std::vector<int> keys;
    for (int k = first; k <= last; k += step)
        keys.push_back(k);
    return keys;
}

// The least weight of a tree that may hold a node at depth d, as the balance
// rule states it: round(2^((d-1)/1.35)) + 1.
long min_weight_for_depth(int d) { return std::lround(std::pow(2.0, (d - 1) / 1.35)) + 1; }

int subtree_weight(const gbt_node *n)
{
    std::vector<int> keys;
    subtree_keys(n, keys);
    return static_cast<int>(keys.size()) + 1;
}

// ---- DOT output ---------------------------------------------------------------

enum class mark { plain, inserted, scapegoat, rebuilt };

const char *fill_of(mark m)
{
    switch (m) {
    case mark::inserted:
        return "#f28b82"; // red: the node just inserted
    case mark::scapegoat:
        return "#fdd663"; // yellow: the subtree about to be rebuilt
    case mark::rebuilt:
        return "#81c995"; // green: the subtree as rebuilt
    case mark::plain:
        break;
    }
    return "#ffffff";
}

struct picture {
    std::string name;
    std::string dot;
};

picture draw(const std::string &name, const gbt_root *root, const std::string &caption,
             const std::map<int, mark> &marks = {})
{
    std::string out = "digraph \"" + name + "\" {\n";
    // Chains and vines are drawn with tighter ranks, so they stay readable
    // when set beside a balanced tree.
    out += height(gbt_get_root_node(root)) > 8 ? "  graph [ranksep=0.1, nodesep=0.02];\n"
                                               : "  graph [ranksep=0.25, nodesep=0.18];\n";
    out += "  graph [ordering=out, fontname=\"Helvetica\", fontsize=15, labelloc=b,\n"
           "         label=\"";
    out += caption;
    out += "\"];\n";
    out += "  node [shape=circle, width=0.46, fixedsize=true, style=filled, fontname=\"Helvetica\", "
           "fontsize=13];\n";
    out += "  edge [arrowhead=none];\n";
    int placeholders = 0;
    std::vector<const gbt_node *> pending;
    if (const gbt_node *top = gbt_get_root_node(root))
        pending.push_back(top);
    while (!pending.empty()) {
        const gbt_node *n = pending.back();
        pending.pop_back();
        const std::string key = std::to_string(key_of(n));
        const auto found = marks.find(key_of(n));
        const mark m = found == marks.end() ? mark::plain : found->second;
        out += "  k";
        out += key;
        out += " [label=\"";
        out += key;
        out += "\", fillcolor=\"";
        out += fill_of(m);
        out += m == mark::inserted ? "\", penwidth=2];\n" : "\"];\n";
        if (n->left == nullptr && n->right == nullptr)
            continue;
        // Left, an invisible middle, right: the middle keeps the node
        // centred over its children, so a lone child still leans its way.
        const gbt_node *const children[] = {n->left, nullptr, n->right};
        for (const gbt_node *child : children) {
            out += "  k";
            out += key;
            if (child != nullptr) {
                out += " -> k";
                out += std::to_string(key_of(child));
                out += ";\n";
            } else {
                const std::string hole = std::to_string(placeholders++);
                out += " -> e";
                out += hole;
                out += " [style=invis];\n  e";
                out += hole;
                out += " [style=invis, label=\"\", width=0.02];\n";
            }
        }
        // Right pushed first: the left subtree is written first.
        if (n->right != nullptr)
            pending.push_back(n->right);
        if (n->left != nullptr)
            pending.push_back(n->left);
    }
    out += "}\n";
    return {name, out};
}

std::map<int, mark> marked(const gbt_node *subtree, mark m)
{
    std::vector<int> keys;
    subtree_keys(subtree, keys);
    std::map<int, mark> marks;
    for (int key : keys)
        marks[key] = m;
    return marks;
}

// ---- Scenarios ------------------------------------------------------------------

// Ascending insertion with rebalancing suspended grows a right chain; the
// rebuild after resuming makes it perfectly balanced.
void bulk_load(std::vector<picture> &out)
{
    tree t;
    const std::vector<int> keys = range(1, 15);
    gbt_suspend_rebalancing(&t.root);
    for (int key : keys)
        t.insert(key);
    check_keys(&t.root, keys, "bulk-chain");
    check(no_left_child(t.root.root_node) && height(t.root.root_node) == 15,
          "bulk-chain: suspended ascending insertion did not grow a chain");
    out.push_back(draw("bulk-chain", &t.root, "ascending, suspended: a chain"));

    gbt_resume_rebalancing(&t.root);
    gbt_perfect_balance_root(&t.root, gbt_get_treeweight(&t.root));
    check_keys(&t.root, keys, "bulk-balanced");
    check(height(t.root.root_node) == 4 && shape(t.root.root_node) == balanced_shape(keys),
          "bulk-balanced: the rebuild is not the perfectly balanced tree");
    out.push_back(draw("bulk-balanced", &t.root, "after the rebuild: perfectly balanced, height 4"));
}

// A perfectly balanced tree of 15 gets a chain of three below its largest
// leaf. The third node lands at depth 7, too deep for weight 19; the rule's
// scapegoat is the lowest ancestor whose subtree is too light for its height.
void partial_rebuild(std::vector<picture> &out)
{
    const std::vector<int> base = range(10, 150, 10);
    const std::vector<int> chain = {151, 152, 153};
    std::vector<int> keys = base;
    keys.insert(keys.end(), chain.begin(), chain.end());

    // Built twice: `landed` shows the new node where the descent put it (the
    // rebuild held back by suspending just for the last insertion), `rebuilt`
    // lets gbt_insert do its partial rebuild.
    auto build = [&](tree &t) {
        std::vector<gbt_node *> sorted;
        for (int key : base)
            sorted.push_back(t.nodes.make(key));
        check(gbt_build_sorted(&t.root, sorted.data(), static_cast<std::uint32_t>(sorted.size()), by_key) ==
                  GBT_BUILD_OK,
              "partial: gbt_build_sorted refused ascending keys");
        std::string expected = shape(t.root.root_node);
        const auto leaf = expected.find("(. 150 .)");
        check(leaf != std::string::npos, "partial: 150 is not a leaf of the built tree");
        expected.replace(leaf, 9, "(. 150 (. 151 (. 152 .)))");
        t.insert(chain[0]);
        t.insert(chain[1]);
        check(shape(t.root.root_node) == expected,
              "partial: an insertion shallow enough for the weight rebuilt something");
    };
    tree landed, rebuilt;
    build(landed);
    build(rebuilt);

    gbt_suspend_rebalancing(&landed.root);
    landed.insert(chain[2]);
    gbt_resume_rebalancing(&landed.root);
    check_keys(&landed.root, keys, "partial-before");

    // The rule, evaluated here from the shape alone: path to the new node,
    // then the lowest ancestor whose subtree weight is below the least weight
    // for its height.
    std::vector<const gbt_node *> path;
    for (const gbt_node *n = landed.root.root_node; n != nullptr;
         n = chain[2] < key_of(n) ? n->left : n->right)
        path.push_back(n);
    const int depth = static_cast<int>(path.size());
    const long weight = gbt_get_treeweight(&landed.root);
    check(depth == 7 && weight < min_weight_for_depth(depth), "partial: the new node is not too deep");
    int scapegoat_index = depth - 2;
    while (scapegoat_index >= 0 &&
           subtree_weight(path[scapegoat_index]) >= min_weight_for_depth(depth - scapegoat_index))
        --scapegoat_index;
    check(scapegoat_index >= 0 && key_of(path[scapegoat_index]) == 150,
          "partial: the scapegoat is not node 150");
    const gbt_node *scapegoat = path[scapegoat_index];

    std::map<int, mark> marks = marked(scapegoat, mark::scapegoat);
    marks[chain[2]] = mark::inserted;
    out.push_back(
        draw("partial-before", &landed.root, "153 at depth 7, weight 19 allows 6: scapegoat 150", marks));

    rebuilt.insert(chain[2]);
    check_keys(&rebuilt.root, keys, "partial-after");
    std::vector<int> goat_keys;
    subtree_keys(scapegoat, goat_keys);
    check(shape(rebuilt.root.root_node) ==
              shape_replacing(landed.root.root_node, scapegoat, balanced_shape(goat_keys)),
          "partial-after: gbt_insert did not rebuild exactly the scapegoat's subtree, balanced");
    // The rebuilt subtree hangs where the scapegoat did: the same number of
    // steps down the unchanged path.
    const gbt_node *replacement = rebuilt.root.root_node;
    for (int k = 0; k < scapegoat_index; ++k)
        replacement = chain[2] < key_of(replacement) ? replacement->left : replacement->right;
    out.push_back(draw("partial-after", &rebuilt.root, "after the partial rebuild",
                       marked(replacement, mark::rebuilt)));
}

// The two stages of every rebuild on an unbalanced tree: right rotations
// flatten it into a vine, left rotations fold the vine into the perfectly
// balanced tree.
void vine_stage(std::vector<picture> &out)
{
    tree t;
    gbt_suspend_rebalancing(&t.root);
    for (int i = 1; i <= 12; ++i)
        t.insert(i * 5 % 13); // 5 10 2 7 12 4 9 1 6 11 3 8
    const std::vector<int> keys = range(1, 12);
    check_keys(&t.root, keys, "rebuild-start");
    out.push_back(draw("rebuild-start", &t.root,
                       "grown while suspended, height " + std::to_string(height(t.root.root_node))));

    // A weight of 1 folds no node: what remains is the vine.
    gbt_perfect_balance_root(&t.root, 1);
    check_keys(&t.root, keys, "rebuild-vine");
    check(no_left_child(t.root.root_node), "rebuild-vine: the flattened tree has a left child");
    out.push_back(draw("rebuild-vine", &t.root, "flattened: the vine"));

    gbt_perfect_balance_root(&t.root, gbt_get_treeweight(&t.root));
    check_keys(&t.root, keys, "rebuild-folded");
    check(height(t.root.root_node) == 4 && shape(t.root.root_node) == balanced_shape(keys),
          "rebuild-folded: the fold is not the perfectly balanced tree");
    out.push_back(draw("rebuild-folded", &t.root, "folded: perfectly balanced, height 4"));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2) {
        std::fputs("usage: tree_dot [NAME]\n", stderr);
        return 2;
    }
    std::vector<picture> pictures;
    bulk_load(pictures);
    partial_rebuild(pictures);
    vine_stage(pictures);
    if (argc == 1) {
        for (const picture &p : pictures)
            std::printf("%s\n", p.name.c_str());
        return 0;
    }
    for (const picture &p : pictures) {
        if (p.name == argv[1]) {
            std::fputs(p.dot.c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    std::fprintf(stderr, "tree_dot: no picture named %s\n", argv[1]);
    return 2;
}
