// Workload harness shared by every benchmark executable.
//
// Data: for each n, record i (0 <= i < n) holds key mix(i), a bijective 64-bit
// mix, so keys are distinct and in random order; records are laid out in
// insertion order, as an allocator would place them (--layout=shuffled:
// independent of it). Lookups and deletions
// visit the records in one shuffled order; lookup misses use keys mix(j) for
// j beyond every record. A pool of n/4 more records feeds the mixed load's
// insertions. All of this is the same for every structure.
//
// Timing: every benchmark iteration is one batch, timed by hand (set-up such
// as emptying or building the structure happens outside the timed interval);
// items processed = operations, so ns/op = 1e9 / items_per_second. From 1M
// records on, the caches are flushed (untimed) before every batch.
//
// Counting: after the timed loop, the first run of each benchmark repeats one
// batch untimed with the counting comparators (fp regime only), verifies the
// results, and reports comparator calls per operation; trees also report their
// height and average depth. Later repetitions reuse those values.
#ifndef VORBEL_BENCH_HARNESS_H
#define VORBEL_BENCH_HARNESS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fp_compare.h"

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

// ---- Structure adapters ----------------------------------------------------
//
// An adapter wraps one structure in one comparator regime:
//   using Record;                           key first, then the hook (if any)
//   static constexpr Traits traits;
//   explicit Adapter(std::size_t n);
//   void clear();                           empty it (untimed)
//   bool insert(Record *);                  true when linked
//   const Record *find(std::uint64_t key);
//   bool erase(std::uint64_t key);
//   std::size_t size();
//   template <class F> void walk(F &&);     in order, f(const Record &)
//   static SortedInput sorted_input(Record *const *sorted, std::size_t n);
//   void build_sorted(const SortedInput &); from empty
//   Shape shape();                          binary trees only
// Optional: rebalance(), walk_threaded(F), and the record hooks of
// DefaultRecords (allocation, key access, transactions).

enum class Kind { binary_tree, btree, array };

struct Traits {
    const char *name;
    const char *regime;   // "fp" or "inline"
    Kind kind;
    bool dynamic;         // insert and delete available
    bool switchable;      // comparator switchable without rebuilding
    unsigned hook_bytes;  // intrusive hook size; 0 when the structure allocates
};

struct Shape {
    bool valid = false;
    std::uint64_t height = 0;
    std::uint64_t depth_sum = 0; // top node at depth 1
    std::uint64_t nodes = 0;
};

// Height and depth sum of a binary tree, iteratively (splay trees may be
// paths of n nodes).
template <class Node, class Left, class Right>
Shape tree_shape(Node root, Left left, Right right)
{
    Shape shape;
    shape.valid = true;
    if (!root)
        return shape;
    std::vector<std::pair<Node, std::uint32_t>> stack;
    stack.emplace_back(root, 1);
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        ++shape.nodes;
        shape.depth_sum += depth;
        shape.height = std::max<std::uint64_t>(shape.height, depth);
        if (Node l = left(node))
            stack.emplace_back(l, depth + 1);
        if (Node r = right(node))
            stack.emplace_back(r, depth + 1);
    }
    return shape;
}

// Records in ordinary memory; adapters for other memory override these.
template <class R>
struct DefaultRecords {
    static R *allocate_records(std::size_t count)
    {
        void *p = std::aligned_alloc(64, (count * sizeof(R) + 63) / 64 * 64);
        if (p == nullptr)
            throw std::bad_alloc();
        R *records = static_cast<R *>(p);
        for (std::size_t i = 0; i < count; ++i)
            new (&records[i]) R();
        return records;
    }
    static void release_records(R *records, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            records[i].~R();
        std::free(records);
    }
    static void set_key(R *record, std::uint64_t key) { record->key = key; }
    static std::uint64_t key_of(const R &record) { return record.key; }
    // Around every sequence of operations (timed batches included).
    void begin_batch() {}
    void end_batch() {}
};

// ---- Instances ---------------------------------------------------------------

enum class Content { empty, random, rebuilt, ascending, bulk, mixed, dirty };

struct InstanceBase {
    virtual ~InstanceBase() = default;
};

template <class A>
struct Instance : InstanceBase {
    using R = typename A::Record;
    const Dataset &ds;
    std::size_t total;
    R *records;
    std::vector<R *> sorted; // records 0..n-1 in key order
    A s;
    Content content = Content::empty;
    // Membership of the mixed load.
    std::vector<std::uint32_t> present, absent;
    std::mt19937_64 rng;

    explicit Instance(const Dataset &d)
        : ds(d), total(d.n + pool_size(d.n)), records(A::allocate_records(total)), s(d.n)
    {
        for (std::size_t i = 0; i < total; ++i)
            A::set_key(&records[i], ds.keys[i]);
        sorted.resize(ds.n);
        for (std::size_t r = 0; r < ds.n; ++r)
            sorted[r] = &records[ds.by_rank[r]];
    }
    ~Instance() override
    {
        s.begin_batch();
        s.clear();
        s.end_batch();
        A::release_records(records, total);
    }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    void reset_membership()
    {
        present.resize(ds.n);
        for (std::size_t i = 0; i < ds.n; ++i)
            present[i] = static_cast<std::uint32_t>(i);
        absent.resize(total - ds.n);
        for (std::size_t i = ds.n; i < total; ++i)
            absent[i - ds.n] = static_cast<std::uint32_t>(i);
        rng.seed(0xabcdefu + ds.n);
    }
};

// The live instance: the structure, its records and its content carry over
// between the workloads of one structure and size. With --keep, one instance
// per structure, size and kind of content (slot), all alive at once.
struct InstanceKey {
    const void *tag;
    std::size_t n;
    int slot;
    bool operator<(const InstanceKey &o) const
    {
        return std::tie(tag, n, slot) < std::tie(o.tag, o.n, o.slot);
    }
};
inline std::map<InstanceKey, std::unique_ptr<InstanceBase>> &instances()
{
    static std::map<InstanceKey, std::unique_ptr<InstanceBase>> live;
    return live;
}

template <class A>
Instance<A> &instance(std::size_t n, int slot)
{
    static const char tag = 0;
    auto &live = instances();
    const InstanceKey key{&tag, n, keep_instances() ? slot : 0};
    auto found = live.find(key);
    if (found == live.end()) {
        if (!keep_instances())
            live.clear(); // one at a time: free the previous one first
        found = live.emplace(key, std::make_unique<Instance<A>>(dataset(n))).first;
    }
    return static_cast<Instance<A> &>(*found->second);
}

inline void drop_instance() { instances().clear(); }

// Runs f between the adapter's batch hooks.
template <class A, class F>
void in_batch(A &s, F &&f)
{
    s.begin_batch();
    f();
    s.end_batch();
}

template <class A>
void build_random(Instance<A> &in)
{
    in_batch(in.s, [&] {
        in.s.clear();
        if constexpr (A::traits.dynamic) {
            for (std::size_t i = 0; i < in.ds.n; ++i)
                in.s.insert(&in.records[in.ds.inserted[i]]);
        } else {
            in.s.build_sorted(A::sorted_input(in.sorted.data(), in.ds.n));
        }
    });
    in.content = Content::random;
    in.reset_membership();
}

template <class A>
void ensure(Instance<A> &in, Content want)
{
    switch (want) {
    case Content::random:
        if (in.content != Content::random)
            build_random(in);
        break;
    case Content::rebuilt:
        if (in.content != Content::rebuilt) {
            ensure(in, Content::random);
            if constexpr (requires { in.s.rebalance(); })
                in_batch(in.s, [&] { in.s.rebalance(); });
            in.content = Content::rebuilt;
        }
        break;
    case Content::bulk:
        if (in.content != Content::bulk) {
            auto input = A::sorted_input(in.sorted.data(), in.ds.n);
            in_batch(in.s, [&] {
                in.s.clear();
                in.s.build_sorted(input);
            });
            in.content = Content::bulk;
        }
        break;
    case Content::mixed:
        if (in.content != Content::mixed) {
            ensure(in, Content::random);
            in.content = Content::mixed;
        }
        break;
    default:
        break;
    }
}

// ---- Workloads ---------------------------------------------------------------

enum class Workload {
    insert_random,
    lookup_hit,
    lookup_miss,
    iterate,
    iterate_threaded,
    lookup_hit_rebuilt,
    lookup_miss_rebuilt,
    mixed,
    delete_random,
    insert_ascending,
    build_sorted,
    lookup_hit_bulk,
};

inline const char *workload_name(Workload w)
{
    switch (w) {
    case Workload::insert_random: return "insert_random";
    case Workload::lookup_hit: return "lookup_hit";
    case Workload::lookup_miss: return "lookup_miss";
    case Workload::iterate: return "iterate";
    case Workload::iterate_threaded: return "iterate_threaded";
    case Workload::lookup_hit_rebuilt: return "lookup_hit_rebuilt";
    case Workload::lookup_miss_rebuilt: return "lookup_miss_rebuilt";
    case Workload::mixed: return "mixed";
    case Workload::delete_random: return "delete_random";
    case Workload::insert_ascending: return "insert_ascending";
    case Workload::build_sorted: return "build_sorted";
    case Workload::lookup_hit_bulk: return "lookup_hit_bulk";
    }
    return "?";
}

// Kind of content a workload leaves or needs; separate instances with --keep.
inline int slot_of(Workload w)
{
    switch (w) {
    case Workload::lookup_hit_rebuilt:
    case Workload::lookup_miss_rebuilt: return 1;
    case Workload::build_sorted:
    case Workload::lookup_hit_bulk: return 2;
    case Workload::mixed: return 3;
    case Workload::insert_ascending: return 4;
    default: return 0;
    }
}

struct MixedOp {
    std::uint64_t key;
    std::uint32_t kind; // 0 lookup, 1 insert, 2 delete
    std::uint32_t record;
};

// Next batch of the mixed load from the current membership: 50% lookups of
// present keys, 25% insertions of absent records, 25% deletions of present
// keys, uniformly over the candidates.
template <class A>
void generate_mixed(Instance<A> &in, std::size_t count, std::vector<MixedOp> &ops)
{
    ops.resize(count);
    auto pick = [&](std::size_t size) {
        return static_cast<std::size_t>((static_cast<unsigned __int128>(in.rng()) * size) >> 64);
    };
    for (std::size_t i = 0; i < count; ++i) {
        unsigned kind = static_cast<unsigned>(in.rng() & 3);
        if (kind == 2 && in.absent.empty())
            kind = 3;
        if (kind == 3 && in.present.empty())
            kind = 2;
        MixedOp &op = ops[i];
        if (kind < 2) {
            const std::uint32_t r = in.present[pick(in.present.size())];
            op = {in.ds.keys[r], 0, r};
        } else if (kind == 2) {
            const std::size_t at = pick(in.absent.size());
            const std::uint32_t r = in.absent[at];
            in.absent[at] = in.absent.back();
            in.absent.pop_back();
            in.present.push_back(r);
            op = {in.ds.keys[r], 1, r};
        } else {
            const std::size_t at = pick(in.present.size());
            const std::uint32_t r = in.present[at];
            in.present[at] = in.present.back();
            in.present.pop_back();
            in.absent.push_back(r);
            op = {in.ds.keys[r], 2, r};
        }
    }
}

using clock_type = std::chrono::steady_clock;

// From this size on every batch starts with the caches holding none of the
// structure: with repetitions interleaved at random, whatever ran just before
// would otherwise decide how much of a tree that nearly fits the last-level
// cache is still there.
inline constexpr std::size_t flush_from = 1000000;

// Writes and reads a buffer twice the size of a large last-level cache.
inline void flush_caches()
{
    static std::vector<std::uint64_t> buffer(std::size_t{64} << 20 >> 3);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < buffer.size(); i += 8) {
        buffer[i] += i;
        sum += buffer[i];
    }
    benchmark::DoNotOptimize(sum);
}

template <class F>
double timed(F &&f)
{
    const auto start = clock_type::now();
    f();
    const auto stop = clock_type::now();
    return std::chrono::duration<double>(stop - start).count();
}

// Values of the untimed counting pass, by benchmark name.
struct Extras {
    std::map<std::string, double> counters;
    std::string error;
};
inline std::map<std::string, Extras> &extras_cache()
{
    static std::map<std::string, Extras> cache;
    return cache;
}

inline std::uint64_t log2_bound(std::size_t n)
{
    std::uint64_t bits = 0;
    while ((std::uint64_t{1} << bits) < n + 1)
        ++bits;
    return bits; // ceil(log2(n + 1))
}

template <class A>
void add_shape(Extras &extras, Instance<A> &in)
{
    if constexpr (A::traits.kind == Kind::binary_tree) {
        const Shape shape = in.s.shape();
        if (shape.valid && shape.nodes > 0) {
            extras.counters["height"] = static_cast<double>(shape.height);
            extras.counters["avg_depth"] =
                static_cast<double>(shape.depth_sum) / static_cast<double>(shape.nodes);
        } else if (shape.height > 0) {
            extras.counters["height"] = static_cast<double>(shape.height);
        }
    }
}

template <class A>
struct WorkloadRunner {
    Workload w;
    std::size_t n;
    std::string name;

    void operator()(benchmark::State &state) const
    {
        Instance<A> &in = instance<A>(n, slot_of(w));
        std::size_t per_batch = 0;
        std::size_t wrong = 0;
        std::size_t offset = 0;
        std::vector<MixedOp> ops;

        // prepare: untimed, inside the adapter's batch hooks.
        // body: the batch, returns operations.
        auto prepare = [&]() {
            switch (w) {
            case Workload::insert_random:
            case Workload::insert_ascending:
            case Workload::build_sorted:
                in_batch(in.s, [&] { in.s.clear(); });
                in.content = Content::empty;
                break;
            case Workload::lookup_hit:
            case Workload::lookup_miss:
            case Workload::iterate:
            case Workload::iterate_threaded:
            case Workload::delete_random:
                ensure(in, Content::random);
                break;
            case Workload::lookup_hit_rebuilt:
            case Workload::lookup_miss_rebuilt:
                ensure(in, Content::rebuilt);
                break;
            case Workload::lookup_hit_bulk:
                ensure(in, Content::bulk);
                break;
            case Workload::mixed:
                ensure(in, Content::mixed);
                generate_mixed(in, probe_batch(n), ops);
                break;
            }
        };

        std::vector<typename A::Record *> &sorted = in.sorted;
        auto sorted_input = A::sorted_input(sorted.data(), n); // for build_sorted

        auto body = [&]() -> std::size_t {
            A &s = in.s;
            switch (w) {
            case Workload::insert_random: {
                std::size_t linked = 0;
                for (std::size_t i = 0; i < n; ++i)
                    linked += s.insert(&in.records[in.ds.inserted[i]]);
                benchmark::DoNotOptimize(linked);
                wrong += n - linked;
                in.content = Content::random;
                in.reset_membership();
                return n;
            }
            case Workload::insert_ascending: {
                std::size_t linked = 0;
                for (std::size_t r = 0; r < n; ++r)
                    linked += s.insert(sorted[r]);
                benchmark::DoNotOptimize(linked);
                wrong += n - linked;
                in.content = Content::ascending;
                return n;
            }
            case Workload::build_sorted:
                s.build_sorted(sorted_input);
                benchmark::ClobberMemory();
                in.content = Content::bulk;
                return n;
            case Workload::lookup_hit:
            case Workload::lookup_hit_rebuilt:
            case Workload::lookup_hit_bulk:
            case Workload::lookup_miss:
            case Workload::lookup_miss_rebuilt: {
                const bool hit = w == Workload::lookup_hit || w == Workload::lookup_hit_rebuilt ||
                                 w == Workload::lookup_hit_bulk;
                const std::vector<std::uint64_t> &keys = hit ? in.ds.hit_keys : in.ds.miss_keys;
                const std::size_t count = probe_batch(n);
                std::size_t j = offset, found = 0;
                for (std::size_t c = 0; c < count; ++c) {
                    const typename A::Record *r = s.find(keys[j]);
                    benchmark::DoNotOptimize(r);
                    found += r != nullptr;
                    if (++j == n)
                        j = 0;
                }
                offset = j;
                wrong += hit ? count - found : found;
                return count;
            }
            case Workload::iterate:
            case Workload::iterate_threaded: {
                std::uint64_t sum = 0, visited = 0, descents = 0, last = 0;
                auto visit = [&](const typename A::Record &r) {
                    const std::uint64_t key = A::key_of(r);
                    descents += key < last; // ordering check, no branch
                    last = key;
                    sum += key;
                    ++visited;
                };
                if (w == Workload::iterate_threaded) {
                    if constexpr (requires { s.walk_threaded(visit); })
                        s.walk_threaded(visit);
                } else {
                    s.walk(visit);
                }
                benchmark::DoNotOptimize(sum);
                wrong += (visited != n) + descents;
                return n;
            }
            case Workload::mixed: {
                std::size_t failed = 0;
                for (const MixedOp &op : ops) {
                    if (op.kind == 0) {
                        const typename A::Record *r = s.find(op.key);
                        benchmark::DoNotOptimize(r);
                        failed += r == nullptr;
                    } else if (op.kind == 1) {
                        failed += !s.insert(&in.records[op.record]);
                    } else {
                        failed += !s.erase(op.key);
                    }
                }
                benchmark::DoNotOptimize(failed);
                wrong += failed;
                return ops.size();
            }
            case Workload::delete_random: {
                std::size_t removed = 0;
                for (std::size_t j = 0; j < n; ++j)
                    removed += s.erase(in.ds.hit_keys[j]);
                benchmark::DoNotOptimize(removed);
                wrong += n - removed;
                in.content = Content::empty;
                return n;
            }
            }
            return 0;
        };

        for (auto _ : state) {
            prepare();
            if (n >= flush_from)
                flush_caches();
            in.s.begin_batch();
            const auto start = clock_type::now();
            per_batch = body();
            in.s.end_batch();
            const auto stop = clock_type::now();
            state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * per_batch));

        // Untimed: counting pass and shape, once per benchmark.
        auto &cache = extras_cache();
        auto found = cache.find(name);
        if (found == cache.end()) {
            Extras extras;
            if (wrong != 0)
                extras.error = "wrong results while timing";
            if (std::string(A::traits.regime) == "fp") {
                set_counting(true);
                if (!A::traits.switchable && in.content != Content::empty)
                    in.content = Content::dirty; // rebuild with the counted comparator
                prepare();
                std::size_t counted_wrong = wrong;
                wrong = 0;
                g_cmp_calls = 0;
                if constexpr (requires { A::reset_access_counts(); })
                    A::reset_access_counts();
                in.s.begin_batch();
                const std::size_t ops_done = body();
                in.s.end_batch();
                extras.counters["cmp_per_op"] =
                    ops_done ? static_cast<double>(g_cmp_calls) / static_cast<double>(ops_done) : 0;
                if constexpr (requires { A::add_access_counts(extras.counters, ops_done); })
                    A::add_access_counts(extras.counters, ops_done);
                if (wrong != 0)
                    extras.error = "wrong results in the counting pass";
                wrong = counted_wrong;
                set_counting(false);
                if (!A::traits.switchable && in.content != Content::empty)
                    in.content = Content::dirty;
            }
            if (in.content != Content::empty && in.content != Content::dirty)
                add_shape(extras, in);
            if (A::traits.hook_bytes != 0)
                extras.counters["hook_bytes"] = A::traits.hook_bytes;
            extras.counters["log2_bound"] = static_cast<double>(log2_bound(n));
            extras.counters["n"] = static_cast<double>(n);
            found = cache.emplace(name, std::move(extras)).first;
        }
        for (const auto &[key, value] : found->second.counters)
            state.counters[key] = value;
        if (!found->second.error.empty())
            state.SkipWithError(found->second.error.c_str());
        // The mixed load leaves a membership the lookups do not expect.
        if (w == Workload::mixed && !keep_instances())
            in.content = Content::dirty;
    }
};

// ---- Registration -------------------------------------------------------------

struct Config {
    std::vector<std::size_t> sizes{10000, 100000, 1000000, 8000000};
    int reps = 5;
    int large_reps = 3;      // for n >= 1M
    // From 4M on, keep the run time bounded: no ascending insertion, and the
    // inline regime only for building, lookups and iteration.
    bool trim_large = true;
    double min_time = 0.2;   // seconds of timed work per repetition
    std::vector<std::string> structures; // empty: all
    std::vector<std::string> workloads;  // empty: all
};

inline std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return parts;
}

// Takes the suite's own flags out of argv; the rest goes to Google Benchmark.
inline Config parse_config(int &argc, char **argv)
{
    Config config;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char *flag) -> const char * {
            const std::size_t length = std::strlen(flag);
            if (arg.compare(0, length, flag) == 0 && arg.size() > length && arg[length] == '=')
                return argv[i] + length + 1;
            return nullptr;
        };
        if (const char *v = value("--sizes")) {
            config.sizes.clear();
            for (const std::string &s : split(v))
                config.sizes.push_back(static_cast<std::size_t>(std::stod(s)));
        } else if (const char *v = value("--reps")) {
            config.reps = std::atoi(v);
        } else if (const char *v = value("--large-reps")) {
            config.large_reps = std::atoi(v);
        } else if (const char *v = value("--min-time")) {
            config.min_time = std::atof(v);
        } else if (const char *v = value("--layout")) {
            const std::string name = v;
            if (name == "insertion" || name == "shuffled") {
                layout() = name == "insertion" ? Layout::insertion : Layout::shuffled;
            } else {
                std::fprintf(stderr, "--layout: insertion or shuffled\n");
                std::exit(2);
            }
        } else if (arg == "--keep") {
            keep_instances() = true;
        } else if (arg == "--large-all") {
            config.trim_large = false;
        } else if (const char *v = value("--structures")) {
            config.structures = split(v);
        } else if (const char *v = value("--workloads")) {
            config.workloads = split(v);
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    argv[argc] = nullptr;
    return config;
}

inline bool selected(const std::vector<std::string> &wanted, const std::string &name)
{
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
}

// The workloads of a structure, in the order that lets them share one build.
template <class A>
std::vector<Workload> default_workloads()
{
    std::vector<Workload> list;
    constexpr bool dynamic = A::traits.dynamic;
    constexpr bool vorbel_extras = requires(A &a) { a.rebalance(); };
    if (dynamic)
        list.push_back(Workload::insert_random);
    list.push_back(Workload::lookup_hit);
    list.push_back(Workload::lookup_miss);
    list.push_back(Workload::iterate);
    if (vorbel_extras) {
        list.push_back(Workload::iterate_threaded);
        list.push_back(Workload::lookup_hit_rebuilt);
        list.push_back(Workload::lookup_miss_rebuilt);
    }
    if (dynamic) {
        list.push_back(Workload::mixed);
        list.push_back(Workload::delete_random);
        list.push_back(Workload::insert_ascending);
    }
    list.push_back(Workload::build_sorted);
    if (vorbel_extras)
        list.push_back(Workload::lookup_hit_bulk);
    return list;
}

template <class A>
void register_structure(const Config &config, std::size_t n,
                        std::vector<Workload> workloads = default_workloads<A>())
{
    const std::string structure = A::traits.name;
    if (!selected(config.structures, structure))
        return;
    const bool trim = config.trim_large && n >= 4000000;
    for (Workload w : workloads) {
        if (!selected(config.workloads, workload_name(w)))
            continue;
        if (trim && (w == Workload::insert_ascending ||
                     (std::string(A::traits.regime) == "inline" &&
                      w != Workload::insert_random && w != Workload::lookup_hit &&
                      w != Workload::lookup_miss && w != Workload::iterate)))
            continue;
        const std::string name = std::string(workload_name(w)) + "/" + structure + "/" +
                                 A::traits.regime + "/" + std::to_string(n);
        benchmark::RegisterBenchmark(name.c_str(), WorkloadRunner<A>{w, n, name})
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(config.min_time)
            ->Repetitions(n >= 1000000 ? config.large_reps : config.reps)
            ->ReportAggregatesOnly(true);
    }
}

} // namespace bench

#endif
