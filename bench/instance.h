// The instances the workloads run on: one structure of one adapter with its
// records, for one size, and the content it holds.
#ifndef VORBEL_BENCH_INSTANCE_H
#define VORBEL_BENCH_INSTANCE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "dataset.h"

namespace bench {

// What an instance holds.
enum class Content {
    empty,
    random,       // all n records in the dataset's insertion order (static
                  // structures: built from sorted input)
    rebuilt,      // random, then rebalance()
    ascending,    // all n records, inserted in key order
    bulk,         // all n records, from build_sorted
    mixed,        // random, then mixed batches: the membership has drifted
    dirty,        // unknown (or built with the other comparator): rebuild
    lower_half,   // the n/2 records of the smallest keys, in random order
    timers,       // n records keyed by deadline (Keys::queue), in random order
    window,       // records 0 .. n-1 keyed 0 .. n-1 (Keys::queue), in key order
    fixed_timers, // n records keyed by fixed-timeout deadlines (Keys::queue),
                  // in random order
    pair,         // two trees of records of their own (PairPlan), rebuilt
                  // before every batch
};

// What the records hold, and so where the records of a key order lie.
enum class Keys {
    dataset, // record i holds key i of the dataset: sorted[] is scattered
    by_rank, // record r holds the r-th smallest of the n keys: sorted[r] is
             // record r, the records in key order in memory
    queue,   // keys of the timer queue or the sliding window, changed by
             // their batches
};

// The fixed-timeout timer queue's initial deadlines (ascending, by record),
// the re-arm delay of each step, and for every third step the record it
// cancels and the delay it arms that one again with: the same for every
// structure.
struct FixedTimerPlan {
    std::vector<std::uint64_t> deadlines, delays, cancel_delays;
    std::vector<std::uint32_t> cancels;
};

struct InstanceBase {
    virtual ~InstanceBase() = default;
};

// The inputs of the workloads on two trees for one size n and ratio: the
// destination's n records and the source's m = n / ratio, keyed from one
// shuffled pool of n + m keys so that the two sets interleave at random over
// the whole range; the first `equal` = max(1, m / 100) source records then
// take the keys of the first `equal` destination records, to be refused. The
// split uses the destination only, at the median of its keys. Records lie in
// insertion order, each tree's in its own run: the destination's 0 .. n-1,
// the source's n .. n+m-1, the split's key last (2n, never linked). The same
// for every structure.
struct PairPlan {
    std::size_t n = 0, m = 0, equal = 0;
    unsigned ratio = 0;
    std::vector<std::uint64_t> keys; // of record i, i < n + m
    std::uint64_t median = 0;        // the split's key: the destination's n/2-th smallest
    // In key order, by record: the destination after the merge or the batch
    // insertion, the records left in the source or refused by the batch, the
    // source (the batch's input) and the destination before (the split's
    // lower half, then its upper one).
    std::vector<std::uint32_t> merged, refused, source, destination;

    PairPlan() = default;
    PairPlan(std::size_t count, unsigned r)
        : n(count), m(std::max<std::size_t>(1, count / r)), equal(std::max<std::size_t>(1, m / 100)), ratio(r)
    {
        std::vector<std::uint64_t> pool(n + m);
        for (std::size_t i = 0; i < pool.size(); ++i)
            pool[i] = mix(i);
        std::mt19937_64 rng(0x9a1e0000u + n * 1000 + r);
        for (std::size_t i = pool.size(); i > 1; --i)
            std::swap(pool[i - 1], pool[rng() % i]);
        keys.assign(pool.begin(), pool.end());
        for (std::size_t k = 0; k < equal; ++k)
            keys[n + k] = keys[k];
        auto by_key = [this](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; };
        auto run = [&](std::size_t first, std::size_t last) {
            std::vector<std::uint32_t> v;
            for (std::size_t i = first; i < last; ++i)
                v.push_back(static_cast<std::uint32_t>(i));
            std::sort(v.begin(), v.end(), by_key);
            return v;
        };
        destination = run(0, n);
        source = run(n, n + m);
        refused = run(n, n + equal);
        merged = run(0, n);
        for (std::size_t i = n + equal; i < n + m; ++i)
            merged.push_back(static_cast<std::uint32_t>(i));
        std::sort(merged.begin(), merged.end(), by_key);
        median = keys[destination[n / 2]];
    }
    std::size_t split_key() const { return n + n; }
};

// Records of their own for the two trees, and the second tree.
template <class A>
struct Pair {
    using R = typename A::Record;
    std::size_t capacity; // 2n + 1: any ratio's source, and the split's key
    R *records;
    A other; // the source, or the split's upper tree
    PairPlan plan;
    // insert_sorted's input, made before each batch from the source's
    // records in key order (some adapters' inputs point into it).
    std::vector<R *> sorted;
    typename A::SortedInput batch{};

    explicit Pair(std::size_t n) : capacity(2 * n + 1), records(A::allocate_records(capacity)), other(n) {}
    ~Pair()
    {
        other.begin_batch();
        other.clear();
        other.end_batch();
        A::release_records(records, capacity);
    }
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;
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
    Keys keys = Keys::dataset;
    // The timer queue's initial deadlines (ascending, by record) and the
    // delay of each re-insertion: the same for every structure.
    std::vector<std::uint64_t> deadlines, delays;
    FixedTimerPlan fixed;
    // Membership of the mixed load.
    std::vector<std::uint32_t> present, absent;
    std::mt19937_64 rng;
    // The workloads on two trees: the destination is s. Made on first use;
    // destroyed after the destructor has emptied s.
    std::unique_ptr<Pair<A>> pair;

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

    // Records the content now held; a random tree starts the mixed load's
    // membership afresh.
    void hold(Content now)
    {
        content = now;
        if (now == Content::random)
            reset_membership();
    }
};

// The live instance: the structure, its records and its content carry over
// between the workloads of one structure and size. With --keep, one instance
// per structure, size and kind of content, all alive at once.
struct InstanceKey {
    const void *tag;
    std::size_t n;
    Content kept;
    bool operator<(const InstanceKey &o) const
    {
        return std::tie(tag, n, kept) < std::tie(o.tag, o.n, o.kept);
    }
};
inline std::map<InstanceKey, std::unique_ptr<InstanceBase>> &instances()
{
    static std::map<InstanceKey, std::unique_ptr<InstanceBase>> live;
    return live;
}

template <class A>
Instance<A> &instance(std::size_t n, Content kept)
{
    static const char tag = 0;
    auto &live = instances();
    const InstanceKey key{&tag, n, keep_instances() ? kept : Content::empty};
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
    in.hold(Content::random);
}

// Timer queue keys: the deadline above the record's index, so that keys
// stay distinct.
inline constexpr unsigned timer_index_bits = 24;
inline std::uint64_t timer_key(std::uint64_t deadline, std::size_t record)
{
    return deadline << timer_index_bits | record;
}
// Delays: three in four short (1 .. 2^10), one long (1 .. 2^22).
inline std::uint64_t timer_delay(std::mt19937_64 &rng)
{
    const std::uint64_t r = rng();
    return (r & 3) != 0 ? 1 + (r >> 2) % (1u << 10) : 1 + (r >> 2) % (1u << 22);
}

// The fixed-timeout queue: nine re-arms in ten at now + fixed_timeout + a
// jitter of 0 .. 15, one in ten at a spread delay (timer_delay). The timeout
// is large against both, so those deadlines arrive nearly in ascending order,
// above every other.
inline constexpr std::uint64_t fixed_timeout = std::uint64_t{1} << 24;
inline std::uint64_t fixed_timer_delay(std::mt19937_64 &rng)
{
    const std::uint64_t r = rng();
    return r % 10 != 0 ? fixed_timeout + (r >> 32) % 16 : timer_delay(rng);
}
// One step in this many (steps 2, 5, 8, ...) also cancels a timer.
inline constexpr std::size_t fixed_cancel_every = 3;

// Gives the records the keys `want` says, emptying the structure first
// (keys decide a record's place in it); Keys::queue is set by ensure().
template <class A>
void arrange(Instance<A> &in, Keys want)
{
    if (in.keys == want)
        return;
    in_batch(in.s, [&] { in.s.clear(); });
    in.content = Content::empty;
    const std::size_t n = in.ds.n;
    for (std::size_t i = 0; i < in.total; ++i)
        A::set_key(&in.records[i], in.ds.keys[i]);
    if (want == Keys::by_rank) {
        for (std::size_t r = 0; r < n; ++r)
            A::set_key(&in.records[r], in.ds.keys[in.ds.by_rank[r]]);
    }
    for (std::size_t r = 0; r < n; ++r)
        in.sorted[r] = want == Keys::by_rank ? &in.records[r] : &in.records[in.ds.by_rank[r]];
    in.keys = want;
}

// Queue contents, rebuilt before every batch (their batches change keys).
template <class A>
void build_queue(Instance<A> &in, Content want)
{
    const std::size_t n = in.ds.n;
    in_batch(in.s, [&] { in.s.clear(); });
    in.keys = Keys::queue;
    if (want == Content::timers) {
        if (n >= std::size_t{1} << timer_index_bits)
            std::abort(); // the index no longer fits below the deadline
        if (in.deadlines.size() != n) {
            std::mt19937_64 rng(0x71e3u + n);
            in.deadlines.resize(n);
            for (std::uint64_t &d : in.deadlines)
                d = timer_delay(rng);
            std::sort(in.deadlines.begin(), in.deadlines.end());
            in.delays.resize(n);
            for (std::uint64_t &d : in.delays)
                d = timer_delay(rng);
        }
        for (std::size_t i = 0; i < n; ++i)
            A::set_key(&in.records[i], timer_key(in.deadlines[i], i));
        in_batch(in.s, [&] {
            for (std::size_t j = 0; j < n; ++j)
                in.s.insert(&in.records[in.ds.visit[j]]);
        });
    } else if (want == Content::fixed_timers) {
        if (n >= std::size_t{1} << timer_index_bits)
            std::abort();
        auto &plan = in.fixed;
        if (plan.deadlines.size() != n) {
            // The initial timers as if armed at times spread evenly over one
            // timeout before the batch, record i holding the i-th earliest.
            std::mt19937_64 rng(0xf17edu + n);
            plan.deadlines.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                plan.deadlines[i] = i * fixed_timeout / n + fixed_timer_delay(rng);
            std::sort(plan.deadlines.begin(), plan.deadlines.end());
            plan.delays.resize(n);
            for (std::uint64_t &d : plan.delays)
                d = fixed_timer_delay(rng);
            const std::size_t cancels = n / fixed_cancel_every;
            plan.cancels.resize(cancels);
            plan.cancel_delays.resize(cancels);
            for (std::size_t c = 0; c < cancels; ++c) {
                plan.cancels[c] = static_cast<std::uint32_t>(rng() % n);
                plan.cancel_delays[c] = fixed_timer_delay(rng);
            }
        }
        for (std::size_t i = 0; i < n; ++i)
            A::set_key(&in.records[i], timer_key(plan.deadlines[i], i));
        in_batch(in.s, [&] {
            for (std::size_t j = 0; j < n; ++j)
                in.s.insert(&in.records[in.ds.visit[j]]);
        });
    } else {
        // n + 1 records: the batch inserts into the free one.
        for (std::size_t i = 0; i <= n; ++i)
            A::set_key(&in.records[i], i);
        in_batch(in.s, [&] {
            for (std::size_t i = 0; i < n; ++i)
                in.s.insert(&in.records[i]);
        });
    }
    in.content = want;
}

template <class A>
void ensure(Instance<A> &in, Content want)
{
    switch (want) {
    case Content::timers:
    case Content::window:
    case Content::fixed_timers:
        build_queue(in, want);
        break;
    case Content::lower_half:
        if (in.content != Content::lower_half) {
            // The dataset's visit order is random over the ranks too.
            in_batch(in.s, [&] {
                in.s.clear();
                for (std::size_t j = 0; j < in.ds.n; ++j)
                    if (in.ds.visit[j] < in.ds.n / 2)
                        in.s.insert(in.sorted[in.ds.visit[j]]);
            });
            in.content = Content::lower_half;
        }
        break;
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

} // namespace bench

#endif
