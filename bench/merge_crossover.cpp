// Where merging m records into a tree of n by insertion stops paying: both
// routes of gbt_merge's core (merge.h) timed on the same trees, records in
// ordinary memory, the comparator called through a pointer as the C calls
// call it. Prints, per n and m, the median time of each route and which one
// the library's rule (merge_by_insertion) picks.
//
//   merge_crossover [n ...]       (default: 10000 100000 1000000)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "vorbel/detail/merge.h"

namespace {

struct record {
    gbt_node node;
    std::int64_t key;
};

[[gnu::noinline]] std::int32_t compare(const gbt_node *a, const gbt_node *b)
{
    const auto ka = reinterpret_cast<const record *>(a)->key;
    const auto kb = reinterpret_cast<const record *>(b)->key;
    return ka < kb ? -1 : ka > kb;
}

struct access : vorbel::core::plain_fields {
    static void trace_stack_overflow() noexcept {}
};

// into: n records with random keys of [0, 4(n + m)); from: m others of the
// same range (about a quarter equal to one of into's). Both built by
// insertion in random order.
struct trees {
    std::vector<record> records;
    gbt_root into, from;
};

void fill(trees &t, std::size_t n, std::size_t m, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    t.records.assign(n + m, {});
    const std::uint64_t range = 4 * (n + m);
    for (auto &r : t.records)
        r.key = static_cast<std::int64_t>(rng() % range);
    t.into = {nullptr, 1, 0, 0};
    t.from = {nullptr, 1, 0, 0};
    std::vector<std::size_t> order(n + m);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t i : order)
        vorbel::core::insert(access{}, i < n ? &t.into : &t.from, &t.records[i].node,
                             vorbel::core::plain_order{compare});
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {10000, 100000, 1000000};
    std::printf("%10s %10s %14s %14s %8s %s\n", "n", "m", "insertion_us", "linear_us", "ratio", "rule picks");
    for (std::size_t n : sizes) {
        for (std::size_t m = 1; m <= n; m *= 2) {
            const int reps = n >= 1000000 ? 3 : 7;
            std::vector<double> by_insertion, linear;
            trees t;
            for (int r = 0; r < reps; ++r) {
                for (int route = 0; route < 2; ++route) {
                    fill(t, n, m, 1000 * n + m + static_cast<std::uint64_t>(r));
                    const auto start = std::chrono::steady_clock::now();
                    if (route == 0)
                        vorbel::core::merge_by_inserting<false>(access{}, &t.into, &t.from,
                                                                vorbel::core::plain_order{compare});
                    else
                        vorbel::core::merge_linear(access{}, &t.into, &t.from,
                                                   vorbel::core::plain_order{compare});
                    const std::chrono::duration<double, std::micro> took =
                        std::chrono::steady_clock::now() - start;
                    (route == 0 ? by_insertion : linear).push_back(took.count());
                }
            }
            const double a = median(by_insertion), b = median(linear);
            std::printf("%10zu %10zu %14.1f %14.1f %8.2f %s\n", n, m, a, b, a / b,
                        vorbel::core::merge_by_insertion(n, m) ? "insertion" : "linear");
            std::fflush(stdout);
        }
    }
    return 0;
}
