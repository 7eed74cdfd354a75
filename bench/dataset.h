// The data every structure is measured on.
//
// For each n, record i (0 <= i < n) holds key mix(i), a bijective 64-bit
// mix, so keys are distinct and in random order; records are laid out in
// insertion order, as an allocator would place them (--layout=shuffled:
// independent of it). Lookups and deletions
// visit the records in one shuffled order; lookup misses use keys mix(j) for
// j beyond every record. A pool of n/4 more records feeds the mixed load's
// insertions. All of this is the same for every structure.
#ifndef VORBEL_BENCH_DATASET_H
#define VORBEL_BENCH_DATASET_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace bench {

// ---- Keys and orders -----------------------------------------------------

// A bijection on 64-bit values (the splitmix64 finaliser): distinct inputs
// give distinct keys.
inline std::uint64_t mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

inline std::size_t pool_size(std::size_t n) { return std::max<std::size_t>(1, n / 4); }

// Batches of the lookup and mixed workloads: a full pass up to this size.
inline constexpr std::size_t max_probe_batch = std::size_t{1} << 18;
inline std::size_t probe_batch(std::size_t n) { return std::min(n, max_probe_batch); }

// Where records lie relative to their insertion order: "insertion" (record i
// is the i-th inserted, as an allocator serving the insertions would place
// them; the default) or "shuffled" (memory order independent of insertion
// order, as after long churn).
enum class Layout { insertion, shuffled };
inline Layout &layout()
{
    static Layout value = Layout::insertion;
    return value;
}

struct Dataset {
    std::size_t n = 0;
    std::vector<std::uint64_t> keys;      // key of record i, i < n + pool
    std::vector<std::uint32_t> inserted;  // order of the random insertions
    std::vector<std::uint32_t> visit;     // shuffled order of records 0..n-1
    std::vector<std::uint64_t> hit_keys;  // keys[visit[j]]
    std::vector<std::uint64_t> miss_keys; // absent keys, one per visit
    std::vector<std::uint32_t> by_rank;   // records 0..n-1 in ascending key order

    explicit Dataset(std::size_t count) : n(count)
    {
        const std::size_t total = n + pool_size(n);
        keys.resize(total);
        for (std::size_t i = 0; i < total; ++i)
            keys[i] = mix(i);
        visit.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            visit[i] = static_cast<std::uint32_t>(i);
        std::mt19937_64 rng(0x5eed0000u + n);
        for (std::size_t i = n; i > 1; --i) // Fisher-Yates, fixed seed
            std::swap(visit[i - 1], visit[rng() % i]);
        hit_keys.resize(n);
        miss_keys.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            hit_keys[j] = keys[visit[j]];
            miss_keys[j] = mix(total + visit[j]);
        }
        inserted.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            inserted[i] = static_cast<std::uint32_t>(i);
        if (layout() == Layout::shuffled) {
            std::mt19937_64 layout_rng(0x1a70u + n);
            for (std::size_t i = n; i > 1; --i)
                std::swap(inserted[i - 1], inserted[layout_rng() % i]);
        }
        by_rank.assign(visit.begin(), visit.end());
        std::sort(by_rank.begin(), by_rank.end(),
                  [this](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    }
};

// --keep: every structure keeps its instances (and every size its dataset)
// for the whole run, so that repetitions can be interleaved at random without
// rebuilding; costs the memory of all of them at once.
inline bool &keep_instances()
{
    static bool keep = false;
    return keep;
}

// The dataset of the size being measured; one at a time unless kept.
inline const Dataset &dataset(std::size_t n)
{
    static std::map<std::size_t, std::unique_ptr<Dataset>> kept;
    static std::unique_ptr<Dataset> current;
    static Layout current_layout = layout();
    if (keep_instances()) {
        auto &slot = kept[n];
        if (!slot)
            slot = std::make_unique<Dataset>(n);
        return *slot;
    }
    if (!current || current->n != n || current_layout != layout()) {
        current_layout = layout();
        current.reset();
        current = std::make_unique<Dataset>(n);
    }
    return *current;
}

} // namespace bench

#endif
