// Builds one tree of many nodes by insertion with rebalancing active and
// reports its shape against the depth bound and the optimum. Run by hand:
//
//   huge_tree [COUNT] [ascending|descending|random]...   (default 100000000 random)
//
// The nodes are one array; a node's key is its index (the comparator orders
// by address), so the tree costs 16 bytes per node and nothing else.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vorbel/gbt.h"

namespace {

std::int32_t by_address(const gbt_node *a, const gbt_node *b) { return (a > b) - (a < b); }

// The library's depth table: least weight of a tree with a node at depth d.
std::int64_t min_weight_for_depth(int d) { return std::llround(std::pow(2.0, (d - 1) / 1.35)) + 1; }

// Deepest depth a tree of this weight admits.
int depth_bound(std::int64_t weight)
{
    int d = 1;
    while (d < 40 && min_weight_for_depth(d + 1) <= weight)
        ++d;
    return d;
}

struct shape {
    std::uint64_t nodes = 0;
    std::uint64_t height = 0;
    std::uint64_t depth_sum = 0;
    bool in_order = true;
};

shape measure(const gbt_root &root)
{
    shape s;
    std::vector<std::pair<const gbt_node *, std::uint64_t>> stack;
    const gbt_node *n = root.root_node, *previous = nullptr;
    std::uint64_t depth = 1;
    while (n != nullptr || !stack.empty()) {
        while (n != nullptr) {
            stack.emplace_back(n, depth);
            n = n->left;
            ++depth;
        }
        auto [top, d] = stack.back();
        stack.pop_back();
        if (previous != nullptr && !(previous < top))
            s.in_order = false;
        previous = top;
        ++s.nodes;
        s.height = std::max(s.height, d);
        s.depth_sum += d;
        n = top->right;
        depth = d + 1;
    }
    return s;
}

double optimum_average_depth(std::uint64_t n)
{
    // A perfectly balanced tree: 2^(k-1) nodes at depth k, the rest at the last level.
    double sum = 0;
    std::uint64_t placed = 0;
    for (std::uint64_t k = 1, level = 1; placed < n; ++k, level *= 2) {
        const std::uint64_t here = std::min(level, n - placed);
        sum += double(here) * double(k);
        placed += here;
    }
    return sum / double(n);
}

int run(std::uint64_t count, const std::string &order)
{
    std::unique_ptr<gbt_node[]> nodes(new gbt_node[count]);
    std::vector<std::uint32_t> sequence(count);
    for (std::uint64_t i = 0; i < count; ++i)
        sequence[i] = static_cast<std::uint32_t>(order == "descending" ? count - 1 - i : i);
    if (order == "random")
        std::shuffle(sequence.begin(), sequence.end(), std::mt19937_64(20240611));
    else if (order != "ascending" && order != "descending") {
        std::fprintf(stderr, "huge_tree: unknown order '%s'\n", order.c_str());
        return 2;
    }

    gbt_root root;
    gbt_root_init(&root);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < count; ++i) {
        gbt_node *node = &nodes[sequence[i]];
        if (gbt_insert(&root, node, by_address) != node) {
            std::fprintf(stderr, "huge_tree: insertion %llu refused\n", (unsigned long long)i);
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sequence = {};

    const shape s = measure(root);
    const auto weight = static_cast<std::int64_t>(count) + 1;
    const int bound = depth_bound(weight);
    const auto optimum = static_cast<std::uint64_t>(std::ceil(std::log2(double(weight))));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const bool ok = s.nodes == count && s.in_order && gbt_get_treeweight(&root) == weight &&
                    s.height <= std::uint64_t(bound);
    std::printf("order=%s nodes=%llu insert_seconds=%.1f ns_per_insert=%.0f height=%llu "
                "depth_bound=%d optimum_height=%llu average_depth=%.2f optimum_average_depth=%.2f "
                "peak_rss_mib=%ld %s\n",
                order.c_str(), (unsigned long long)count, seconds, seconds * 1e9 / double(count),
                (unsigned long long)s.height, bound, (unsigned long long)optimum,
                double(s.depth_sum) / double(s.nodes), optimum_average_depth(count), usage.ru_maxrss / 1024,
                ok ? "OK" : "FAILED");
    std::fflush(stdout);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::uint64_t count = 100'000'000;
    if (argc > 1)
        count = std::strtoull(argv[1], nullptr, 0);
    if (count == 0 || count > 0x7ffffffeull) {
        std::fprintf(stderr, "huge_tree: COUNT must be in [1, 2^31 - 2]\n");
        return 2;
    }
    int status = 0;
    if (argc <= 2)
        return run(count, "random");
    for (int i = 2; i < argc; ++i)
        status |= run(count, argv[i]);
    return status;
}
