// insertion_count: ascending insertion through the C calls, for
// scripts/count-instructions.sh, which runs it natively and under callgrind.
//
//   insertion_count LIBRARY relinks N   rebuilds and relinked nodes of N
//                                       ascending insertions, predicted
//   insertion_count LIBRARY insert N    the N insertions alone, in
//                                       insert_ascending (callgrind collects
//                                       that function only)
//   insertion_count LIBRARY check N     the prediction checked at every one
//                                       of N insertions against a literal
//                                       model of the rule and against the
//                                       tree's shape before and after
//
// LIBRARY is a libvorbel.so, loaded with dlopen so that two builds can be
// compared with the same program. Records are 24 bytes (64-bit key, then the
// node), keys 0 .. N-1, lying in key order in memory; gbt_insert with a
// comparator reached through a pointer; no host.
//
// The relinked nodes of a rebuild are the nodes of the scapegoat's subtree,
// the new node included. They are predicted from the tree's public links
// before each insertion: an ascending key lands below the largest node, at
// depth = right spine + 1; when that depth is too deep for the tree's new
// weight (min_weight_for_depth, below), the scapegoat is the lowest spine
// node whose subtree, with the new node, is too light for its height. The
// subtree of a spine node holds every key above its spine parent's, so with
// keys 0 .. i-1 present its weight is known from that key alone.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vorbel/gbt.h"

namespace {

struct record {
    std::uint64_t key;
    gbt_node node;
};

record *record_of(const gbt_node *node)
{
    return reinterpret_cast<record *>(reinterpret_cast<char *>(const_cast<gbt_node *>(node)) -
                                      offsetof(record, node));
}

extern "C" std::int32_t compare_records(const gbt_node *a, const gbt_node *b)
{
    const std::uint64_t x = record_of(a)->key, y = record_of(b)->key;
    return (x > y) - (x < y);
}

struct library {
    decltype(&gbt_root_init) root_init;
    decltype(&gbt_insert) insert;

    explicit library(const char *path)
    {
        void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "insertion_count: %s\n", dlerror());
            std::exit(2);
        }
        root_init = reinterpret_cast<decltype(root_init)>(dlsym(handle, "gbt_root_init"));
        insert = reinterpret_cast<decltype(insert)>(dlsym(handle, "gbt_insert"));
        if (root_init == nullptr || insert == nullptr) {
            std::fprintf(stderr, "insertion_count: %s lacks gbt_root_init or gbt_insert\n", path);
            std::exit(2);
        }
    }
};

// The depth rule: a node may lie at depth d (top node at depth 1) only in a
// tree, or a subtree taken as a tree of its own, of weight (nodes + 1) at
// least round(2^((d-1)/1.35)) + 1. A rebuild is made only below depth 40.
constexpr unsigned deepest_rebuild = 39;
std::vector<std::int64_t> depth_table()
{
    std::vector<std::int64_t> table(deepest_rebuild + 2, 0);
    for (unsigned d = 1; d < table.size(); ++d)
        table[d] = std::llround(std::pow(2.0, (d - 1) / 1.35)) + 1;
    return table;
}
const std::vector<std::int64_t> min_weight_for_depth = depth_table();

struct rebuild {
    bool made = false;
    std::int64_t nodes = 0;        // in the scapegoat's subtree, the new one included
    const gbt_node *top = nullptr; // the scapegoat
};

// Before inserting key i into the tree of keys 0 .. i-1.
rebuild predict_ascending(const gbt_root &root, std::uint64_t i)
{
    const gbt_node *spine[deepest_rebuild + 1];
    unsigned length = 0;
    for (const gbt_node *n = root.root_node; n != nullptr; n = n->right) {
        if (length == deepest_rebuild) { // a tree kept balanced never gets here
            std::fprintf(stderr, "insertion_count: key %llu would land at depth %u or deeper\n",
                         static_cast<unsigned long long>(i), deepest_rebuild + 1);
            std::exit(1);
        }
        spine[length++] = n;
    }
    const unsigned depth = length + 1;
    const std::int64_t weight = static_cast<std::int64_t>(i) + 2;
    if (min_weight_for_depth[depth] <= weight)
        return {};
    // spine[a - 1] lies at depth a; its subtree: every key above its parent's.
    for (unsigned a = depth - 1; a >= 1; --a) {
        const std::int64_t nodes = a == 1 ? static_cast<std::int64_t>(i) + 1
                                          : static_cast<std::int64_t>(i - record_of(spine[a - 2])->key);
        if (nodes + 1 < min_weight_for_depth[depth - a + 1])
            return {true, nodes, spine[a - 1]};
    }
    std::fprintf(stderr, "insertion_count: no scapegoat for key %llu\n", static_cast<unsigned long long>(i));
    std::exit(1);
}

std::vector<record> make_records(std::size_t n)
{
    std::vector<record> records(n);
    for (std::size_t i = 0; i < n; ++i)
        records[i].key = i;
    return records;
}

} // namespace

// The only function callgrind collects in the insert mode.
extern "C" __attribute__((noinline)) void insert_ascending(const library &lib, gbt_root *root,
                                                           record *records, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        lib.insert(root, &records[i].node, compare_records);
}

namespace {

int count_relinks(const library &lib, std::size_t n)
{
    std::vector<record> records = make_records(n);
    gbt_root root;
    lib.root_init(&root);
    std::uint64_t rebuilds = 0, relinked = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const rebuild r = predict_ascending(root, i);
        rebuilds += r.made;
        relinked += static_cast<std::uint64_t>(r.nodes);
        lib.insert(&root, &records[i].node, compare_records);
    }
    std::printf("n=%zu rebuilds=%llu relinked=%llu\n", n, static_cast<unsigned long long>(rebuilds),
                static_cast<unsigned long long>(relinked));
    return 0;
}

int insert_only(const library &lib, std::size_t n)
{
    std::vector<record> records = make_records(n);
    gbt_root root;
    lib.root_init(&root);
    insert_ascending(lib, &root, records.data(), n);
    if (root.treeweight != n + 1) {
        std::fprintf(stderr, "insertion_count: treeweight %u after %zu insertions\n", root.treeweight, n);
        return 1;
    }
    return 0;
}

// ---- check: the prediction against a literal model and the real shapes -----

struct links {
    const gbt_node *left, *right;
};

// Every node of the subtree at top, iteratively.
void collect(const gbt_node *top, std::vector<const gbt_node *> &out)
{
    out.clear();
    std::vector<const gbt_node *> stack;
    if (top != nullptr)
        stack.push_back(top);
    while (!stack.empty()) {
        const gbt_node *n = stack.back();
        stack.pop_back();
        out.push_back(n);
        if (n->left != nullptr)
            stack.push_back(n->left);
        if (n->right != nullptr)
            stack.push_back(n->right);
    }
}

unsigned height(const gbt_node *top)
{
    std::vector<std::pair<const gbt_node *, unsigned>> stack;
    unsigned deepest = 0;
    if (top != nullptr)
        stack.emplace_back(top, 1);
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, d);
        if (n->left != nullptr)
            stack.emplace_back(n->left, d + 1);
        if (n->right != nullptr)
            stack.emplace_back(n->right, d + 1);
    }
    return deepest;
}

// The rule as stated, for any tree: descend by key, test the depth, then
// climb from the parent, adding each sibling subtree's weight counted in
// full, until a subtree is too light for its height. Also gives the link
// that holds the scapegoat (its parent's child field or the root record's).
rebuild model(const gbt_root &root, const gbt_node *node, const gbt_node *const **scapegoat_link)
{
    std::vector<const gbt_node *const *> path; // path[k]: the link of the node at depth k + 1
    const gbt_node *const *link = &root.root_node;
    while (*link != nullptr) {
        path.push_back(link);
        link = compare_records(node, *link) < 0 ? &(*link)->left : &(*link)->right;
    }
    const unsigned depth = static_cast<unsigned>(path.size()) + 1;
    std::vector<const gbt_node *> all;
    collect(root.root_node, all);
    const std::int64_t weight_after = static_cast<std::int64_t>(all.size()) + 2;
    if (depth > deepest_rebuild || min_weight_for_depth[depth] <= weight_after)
        return {};
    std::int64_t weight = 2;
    const gbt_node *const *child = link;
    std::vector<const gbt_node *> sibling;
    for (unsigned a = depth - 1; a >= 1; --a) {
        const gbt_node *ancestor = *path[a - 1];
        collect(child == &ancestor->left ? ancestor->right : ancestor->left, sibling);
        weight += static_cast<std::int64_t>(sibling.size()) + 1;
        if (weight < min_weight_for_depth[depth - a + 1]) {
            *scapegoat_link = path[a - 1];
            return {true, weight - 1, ancestor};
        }
        child = path[a - 1];
    }
    return {};
}

int check(const library &lib, std::size_t n)
{
    std::vector<record> records = make_records(n);
    gbt_root root;
    lib.root_init(&root);
    std::vector<links> before(n);
    std::vector<const gbt_node *> members, subtree;
    std::uint64_t rebuilds = 0, relinked = 0;
    auto fail = [&](std::size_t i, const char *what) {
        std::fprintf(stderr, "insertion_count check: insertion of key %zu: %s\n", i, what);
        return 1;
    };
    auto index = [&](const gbt_node *node) {
        return static_cast<std::size_t>(record_of(node) - records.data());
    };
    for (std::size_t i = 0; i < n; ++i) {
        gbt_node *node = &records[i].node;
        const rebuild fast = predict_ascending(root, i);
        const gbt_node *const *link = nullptr;
        const rebuild literal = model(root, node, &link);
        if (fast.made != literal.made || fast.nodes != literal.nodes || fast.top != literal.top)
            return fail(i, "the spine prediction and the literal model disagree");
        collect(root.root_node, members);
        for (const gbt_node *m : members)
            before[index(m)] = {m->left, m->right};
        // The scapegoat's subtree with the new node, and the node owning its link.
        std::vector<bool> inside(n, false);
        const gbt_node *owner = nullptr;
        if (literal.made) {
            collect(literal.top, subtree);
            for (const gbt_node *m : subtree)
                inside[index(m)] = true;
            inside[i] = true;
            for (const gbt_node *m : members)
                if (&m->left == link || &m->right == link)
                    owner = m;
        }
        if (lib.insert(&root, node, compare_records) != node)
            return fail(i, "gbt_insert refused the node");
        if (root.treeweight != i + 2)
            return fail(i, "treeweight is not nodes + 1");
        // Outside the rebuilt subtree nothing moved but the link into it;
        // without a rebuild only the largest node gained the new right child.
        for (const gbt_node *m : members) {
            if (inside[index(m)])
                continue;
            const links was = before[index(m)];
            const bool left_may_change = m == owner && &m->left == link;
            const bool right_may_change =
                (m == owner && &m->right == link) || (!literal.made && m->right == node);
            if ((!left_may_change && m->left != was.left) || (!right_may_change && m->right != was.right))
                return fail(i, "a node outside the predicted subtree was relinked");
        }
        if (!literal.made) {
            if (node->left != nullptr || node->right != nullptr)
                return fail(i, "the new node is not a leaf");
            collect(root.root_node, members);
            if (members.size() != i + 1)
                return fail(i, "the tree lost a node");
            continue;
        }
        // The link now holds exactly the predicted nodes, perfectly balanced.
        const gbt_node *top = *link;
        collect(top, subtree);
        if (static_cast<std::int64_t>(subtree.size()) != literal.nodes)
            return fail(i, "the rebuilt subtree does not hold the predicted number of nodes");
        for (const gbt_node *m : subtree)
            if (!inside[index(m)])
                return fail(i, "the rebuilt subtree holds a node from outside the predicted one");
        const unsigned least =
            static_cast<unsigned>(std::ceil(std::log2(static_cast<double>(literal.nodes) + 1)));
        if (height(top) != least)
            return fail(i, "the predicted subtree was not rebuilt perfectly balanced");
        ++rebuilds;
        relinked += static_cast<std::uint64_t>(literal.nodes);
    }
    std::printf("check n=%zu: rebuilds=%llu relinked=%llu; at every insertion the prediction matched the "
                "literal rule and the tree's shapes\n",
                n, static_cast<unsigned long long>(rebuilds), static_cast<unsigned long long>(relinked));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: insertion_count LIBRARY relinks|insert|check N\n");
        return 2;
    }
    const library lib(argv[1]);
    const std::string mode = argv[2];
    const std::size_t n = static_cast<std::size_t>(std::strtod(argv[3], nullptr));
    if (n == 0 || n >= (std::size_t{1} << 31)) {
        std::fprintf(stderr, "insertion_count: N from 1 to 2^31 - 1\n");
        return 2;
    }
    if (mode == "relinks")
        return count_relinks(lib, n);
    if (mode == "insert")
        return insert_only(lib, n);
    if (mode == "check")
        return check(lib, n);
    std::fprintf(stderr, "insertion_count: unknown mode '%s'\n", mode.c_str());
    return 2;
}
