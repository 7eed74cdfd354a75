// The workload engine: runs the rows of the workload table (workload_table.h)
// on one adapter as Google Benchmarks. It knows structures only through their
// adapters (adapter.h).
//
// Timing: every benchmark iteration is one batch, timed by hand (set-up such
// as emptying or building the structure happens outside the timed interval);
// items processed = operations, so ns/op = 1e9 / items_per_second. From 1M
// records on, the caches are flushed (untimed) before every batch.
//
// Checking and counting: after the timed loop, the first run of each
// benchmark repeats one batch untimed and verifies its results; in the fp
// regime that batch runs with the counting comparators and reports comparator
// calls per operation (the inline regime's comparators cannot be counted
// without changing the code measured). Trees also report their height and
// average depth. Later repetitions reuse those values.
#ifndef VORBEL_BENCH_ENGINE_H
#define VORBEL_BENCH_ENGINE_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapter.h"
#include "dataset.h"
#include "fp_compare.h"
#include "instance.h"
#include "options.h"
#include "workload_table.h"

namespace bench {

// ---- Mixed load, caches, counters --------------------------------------------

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

// ---- Batches ---------------------------------------------------------------

// One run of one workload on one instance (a benchmark repetition): what its
// batches carry over from one to the next.
template <class A>
struct Run {
    const Workload &w;
    Instance<A> &in;
    std::size_t n;
    std::size_t offset = 0;   // lookups continue round the visit order
    std::vector<MixedOp> ops; // the mixed load's next batch
    // The sorted build's input, made by prepare from instance.sorted once the
    // records hold the build's keys (input_keys; unset before the first
    // build batch). Some adapters copy it, so it is made again whenever the
    // instance's keys have changed since.
    typename A::SortedInput sorted_input{};
    std::optional<Keys> input_keys;

    Run(const Workload &workload, Instance<A> &instance, std::size_t count)
        : w(workload), in(instance), n(count)
    {
    }
};

// Operations of one batch, those that succeeded (found, linked, removed,
// visited) and the faults among them.
struct Outcome {
    std::size_t operations;
    std::size_t succeeded;
    std::size_t failed;
};

// The two trees of Content::pair, before every batch: the destination (s)
// holds the plan's n records, the other tree the source's m for a merge and
// nothing otherwise; the batch insertion's input is made afresh (libvorbel's
// call reorders it).
template <class A>
void build_pair(Instance<A> &in, const Workload &w)
{
    const std::size_t n = in.ds.n;
    if (!in.pair)
        in.pair = std::make_unique<Pair<A>>(n);
    Pair<A> &p = *in.pair;
    const bool planned = p.plan.n == n && p.plan.ratio == w.ratio;
    if (!planned) {
        in_batch(in.s, [&] {
            in.s.clear();
            p.other.clear();
        });
        p.plan = PairPlan(n, w.ratio);
        for (std::size_t i = 0; i < n + p.plan.m; ++i)
            A::set_key(&p.records[i], p.plan.keys[i]);
        A::set_key(&p.records[p.plan.split_key()], p.plan.median);
    }
    const PairPlan &plan = p.plan;
    in_batch(in.s, [&] {
        in.s.clear();
        p.other.clear();
        for (std::size_t i = 0; i < n; ++i)
            in.s.insert(&p.records[i]);
        if (w.times == Batch::merge)
            for (std::size_t i = n; i < n + plan.m; ++i)
                p.other.insert(&p.records[i]);
    });
    if (w.times == Batch::insert_sorted) {
        p.sorted.resize(plan.m);
        for (std::size_t k = 0; k < plan.m; ++k)
            p.sorted[k] = &p.records[plan.source[k]];
        p.batch = A::sorted_input(p.sorted.data(), plan.m);
    }
    in.content = Content::pair;
}

// Before each batch, untimed, inside the adapter's batch hooks.
template <class A>
void prepare(Run<A> &run)
{
    Instance<A> &in = run.in;
    if (run.w.keys != Keys::queue)
        arrange(in, run.w.keys);
    if (run.w.times == Batch::build_sorted && run.input_keys != in.keys) {
        run.sorted_input = A::sorted_input(in.sorted.data(), run.n);
        run.input_keys = in.keys;
    }
    if (run.w.prepares == Content::pair) {
        build_pair(in, run.w);
    } else if (run.w.prepares == Content::empty) {
        in_batch(in.s, [&] { in.s.clear(); });
        in.content = Content::empty;
    } else {
        ensure(in, run.w.prepares);
    }
    if (run.w.times == Batch::mixed)
        generate_mixed(in, probe_batch(run.n), run.ops);
}

template <class A, class RecordAt>
Outcome insert_batch(Run<A> &run, RecordAt record_at)
{
    A &s = run.in.s;
    std::size_t linked = 0;
    for (std::size_t i = 0; i < run.n; ++i)
        linked += s.insert(record_at(i));
    benchmark::DoNotOptimize(linked);
    return {run.n, linked, run.n - linked};
}

template <class A>
Outcome lookup_batch(Run<A> &run, const std::vector<std::uint64_t> &keys)
{
    A &s = run.in.s;
    const std::size_t count = probe_batch(run.n);
    std::size_t j = run.offset, found = 0;
    for (std::size_t c = 0; c < count; ++c) {
        const typename A::Record *r = s.find(keys[j]);
        benchmark::DoNotOptimize(r);
        found += r != nullptr;
        if (++j == run.n)
            j = 0;
    }
    run.offset = j;
    return {count, found, count - found};
}

template <class A>
Outcome walk_batch(Run<A> &run, bool threaded)
{
    A &s = run.in.s;
    std::uint64_t sum = 0, visited = 0, descents = 0, last = 0;
    auto visit = [&](const typename A::Record &r) {
        const std::uint64_t key = A::key_of(r);
        descents += key < last; // ordering check, no branch
        last = key;
        sum += key;
        ++visited;
    };
    if (threaded) {
        if constexpr (requires { s.walk_threaded(visit); })
            s.walk_threaded(visit);
    } else {
        s.walk(visit);
    }
    benchmark::DoNotOptimize(sum);
    return {run.n, visited, (visited != run.n) + descents};
}

template <class A>
Outcome mixed_batch(Run<A> &run)
{
    A &s = run.in.s;
    std::size_t failed = 0;
    for (const MixedOp &op : run.ops) {
        if (op.kind == 0) {
            const typename A::Record *r = s.find(op.key);
            benchmark::DoNotOptimize(r);
            failed += r == nullptr;
        } else if (op.kind == 1) {
            failed += !s.insert(&run.in.records[op.record]);
        } else {
            failed += !s.erase(op.key);
        }
    }
    benchmark::DoNotOptimize(failed);
    return {run.ops.size(), run.ops.size() - failed, failed};
}

template <class A>
Outcome erase_batch(Run<A> &run)
{
    A &s = run.in.s;
    std::size_t removed = 0;
    for (std::size_t j = 0; j < run.n; ++j)
        removed += s.erase(run.in.ds.hit_keys[j]);
    benchmark::DoNotOptimize(removed);
    return {run.n, removed, run.n - removed};
}

template <class A>
Outcome upper_half_batch(Run<A> &run)
{
    A &s = run.in.s;
    std::size_t linked = 0;
    for (std::size_t r = run.n / 2; r < run.n; ++r)
        linked += s.insert(run.in.sorted[r]);
    benchmark::DoNotOptimize(linked);
    const std::size_t ops = run.n - run.n / 2;
    return {ops, linked, ops - linked};
}

// Ascending insertion, each record offered with the hint end(), where it
// belongs.
template <class A>
Outcome hinted_batch(Run<A> &run)
{
    A &s = run.in.s;
    std::size_t linked = 0;
    for (std::size_t r = 0; r < run.n; ++r)
        linked += s.insert_hinted(run.in.sorted[r]);
    benchmark::DoNotOptimize(linked);
    return {run.n, linked, run.n - linked};
}

// Each operation takes the earliest deadline and inserts the same record
// again, its deadline moved on by the next delay; deadlines come out in
// order.
template <class A>
Outcome timer_batch(Run<A> &run)
{
    Instance<A> &in = run.in;
    A &s = in.s;
    std::size_t failed = 0;
    std::uint64_t last = 0;
    for (std::size_t t = 0; t < run.n; ++t) {
        typename A::Record *r = s.erase_first();
        if (r == nullptr) {
            ++failed;
            continue;
        }
        const std::uint64_t now = A::key_of(*r) >> timer_index_bits;
        failed += now < last;
        last = now;
        A::set_key(r, timer_key(now + in.delays[t], static_cast<std::size_t>(r - in.records)));
        failed += !s.insert(r);
    }
    benchmark::DoNotOptimize(failed);
    return {run.n, run.n - failed, failed};
}

// Each step takes the earliest timer and arms it again; every third step
// also cancels a timer chosen beforehand, wherever it lies, and arms it
// again. All n are armed between steps, so a cancellation always finds its
// record; deadlines come out in order, since every arming is later than now.
template <class A>
Outcome fixed_timer_batch(Run<A> &run)
{
    Instance<A> &in = run.in;
    A &s = in.s;
    const FixedTimerPlan &plan = in.fixed;
    std::size_t failed = 0, cancel = 0;
    std::uint64_t last = 0;
    for (std::size_t t = 0; t < run.n; ++t) {
        typename A::Record *r = s.erase_first();
        if (r == nullptr) {
            ++failed;
            continue;
        }
        const std::uint64_t now = A::key_of(*r) >> timer_index_bits;
        failed += now < last;
        last = now;
        A::set_key(r, timer_key(now + plan.delays[t], static_cast<std::size_t>(r - in.records)));
        failed += !s.insert(r);
        if (t % fixed_cancel_every == fixed_cancel_every - 1) {
            const std::uint32_t victim = plan.cancels[cancel];
            typename A::Record *v = &in.records[victim];
            failed += !s.erase_record(v);
            A::set_key(v, timer_key(now + plan.cancel_delays[cancel], victim));
            failed += !s.insert(v);
            ++cancel;
        }
    }
    benchmark::DoNotOptimize(failed);
    return {run.n, run.n - std::min(failed, run.n), failed};
}

// Records 0 .. n-1 keyed 0 .. n-1: step t removes the smallest, key t, and
// inserts that record again keyed n + t, one above the largest.
template <class A>
Outcome pop_push_batch(Run<A> &run)
{
    A &s = run.in.s;
    const std::size_t n = run.n;
    std::size_t failed = 0;
    for (std::size_t t = 0; t < n; ++t) {
        typename A::Record *r = s.erase_first();
        if (r == nullptr || A::key_of(*r) != t) {
            ++failed;
            continue;
        }
        A::set_key(r, n + t);
        failed += !s.insert(r);
    }
    benchmark::DoNotOptimize(failed);
    return {n, n - std::min(failed, n), failed};
}

// Records 0 .. n in a ring: operation t gives the free record key n + t,
// inserts it and deletes the smallest, key t, which frees its record.
template <class A>
Outcome window_batch(Run<A> &run)
{
    Instance<A> &in = run.in;
    A &s = in.s;
    const std::size_t n = run.n;
    std::size_t failed = 0;
    for (std::size_t t = 0; t < n; ++t) {
        typename A::Record *r = &in.records[(n + t) % (n + 1)];
        A::set_key(r, n + t);
        failed += !s.insert(r);
        const typename A::Record *oldest = s.erase_first();
        failed += oldest == nullptr || A::key_of(*oldest) != t;
    }
    benchmark::DoNotOptimize(failed);
    return {n, n - failed, failed};
}

template <class A>
Outcome build_batch(Run<A> &run)
{
    run.in.s.build_sorted(run.sorted_input);
    benchmark::ClobberMemory();
    return {run.n, 0, 0}; // nothing to count
}

// The workloads on two trees: the count each returns must be the plan's.
template <class A>
Outcome merge_batch(Run<A> &run)
{
    Pair<A> &p = *run.in.pair;
    const std::size_t moved = run.in.s.merge_from(p.other);
    benchmark::DoNotOptimize(moved);
    const std::size_t due = p.plan.m - p.plan.equal;
    return {p.plan.m, moved, std::size_t{moved != due}};
}

template <class A>
Outcome split_batch(Run<A> &run)
{
    Pair<A> &p = *run.in.pair;
    const std::size_t moved = run.in.s.split_to(p.other, p.records[p.plan.split_key()]);
    benchmark::DoNotOptimize(moved);
    const std::size_t due = p.plan.n - p.plan.n / 2;
    return {due, moved, std::size_t{moved != due}};
}

template <class A>
Outcome insert_sorted_batch(Run<A> &run)
{
    Pair<A> &p = *run.in.pair;
    const std::size_t linked = run.in.s.insert_sorted(p.batch);
    benchmark::DoNotOptimize(linked);
    const std::size_t due = p.plan.m - p.plan.equal;
    return {p.plan.m, linked, std::size_t{linked != due}};
}

// Untimed, after a batch on two trees: both trees hold exactly the records
// the plan expects, in its order (a record of an equal key that went over
// instead of staying shows here as the wrong record).
template <class A>
std::size_t check_pair(Run<A> &run)
{
    Pair<A> &p = *run.in.pair;
    const PairPlan &plan = p.plan;
    auto compare = [&](A &tree, const std::uint32_t *expected, std::size_t count) {
        std::size_t i = 0, wrong = 0;
        tree.walk([&](const typename A::Record &r) {
            wrong += i >= count || &r != &p.records[expected[i]];
            ++i;
        });
        return wrong + (i != count) + (tree.size() != count);
    };
    const std::size_t half = plan.n / 2;
    switch (run.w.times) {
    case Batch::merge:
        return compare(run.in.s, plan.merged.data(), plan.merged.size()) +
               compare(p.other, plan.refused.data(), plan.refused.size());
    case Batch::split:
        return compare(run.in.s, plan.destination.data(), half) +
               compare(p.other, plan.destination.data() + half, plan.n - half);
    case Batch::insert_sorted:
        return compare(run.in.s, plan.merged.data(), plan.merged.size()) + compare(p.other, nullptr, 0);
    default:
        return 0;
    }
}

// The batch: returns its operations and adds its wrong results to `wrong`.
template <class A>
std::size_t run_batch(Run<A> &run, std::size_t &wrong)
{
    Instance<A> &in = run.in;
    Outcome outcome{};
    switch (run.w.times) {
    case Batch::insert_inserted:
        outcome = insert_batch(run, [&](std::size_t i) { return &in.records[in.ds.inserted[i]]; });
        break;
    case Batch::insert_ascending:
        outcome = insert_batch(run, [&](std::size_t r) { return in.sorted[r]; });
        break;
    case Batch::lookup_present:
        outcome = lookup_batch(run, in.ds.hit_keys);
        break;
    case Batch::lookup_absent:
        outcome = lookup_batch(run, in.ds.miss_keys);
        break;
    case Batch::walk:
        outcome = walk_batch(run, false);
        break;
    case Batch::walk_threaded:
        outcome = walk_batch(run, true);
        break;
    case Batch::mixed:
        outcome = mixed_batch(run);
        break;
    case Batch::erase_visited:
        outcome = erase_batch(run);
        break;
    case Batch::build_sorted:
        outcome = build_batch(run);
        break;
    case Batch::insert_descending:
        outcome = insert_batch(run, [&](std::size_t i) { return in.sorted[run.n - 1 - i]; });
        break;
    case Batch::insert_upper_half:
        outcome = upper_half_batch(run);
        break;
    case Batch::timer_queue:
        if constexpr (queue_operations<A>)
            outcome = timer_batch(run);
        break;
    case Batch::sliding_window:
        if constexpr (queue_operations<A>)
            outcome = window_batch(run);
        break;
    case Batch::timer_queue_fixed:
        if constexpr (queue_operations<A> && handle_erasure<A>)
            outcome = fixed_timer_batch(run);
        break;
    case Batch::pop_min_push_max:
        if constexpr (queue_operations<A>)
            outcome = pop_push_batch(run);
        break;
    case Batch::erase_every_other:
        if constexpr (iterator_erasure<A>) {
            const std::size_t erased = in.s.erase_every_other();
            const std::size_t due = (run.n + 1) / 2;
            outcome = {due, erased, std::size_t{erased != due}};
        }
        break;
    case Batch::insert_hinted:
        if constexpr (hinted_insertion<A>)
            outcome = hinted_batch(run);
        break;
    case Batch::merge:
        if constexpr (merging<A>)
            outcome = merge_batch(run);
        break;
    case Batch::split:
        if constexpr (splitting<A>)
            outcome = split_batch(run);
        break;
    case Batch::insert_sorted:
        if constexpr (batch_insertion<A>)
            outcome = insert_sorted_batch(run);
        break;
    }
    switch (run.w.checks) {
    case Check::all_succeed:
        wrong += outcome.failed;
        break;
    case Check::none_found:
        wrong += outcome.succeeded;
        break;
    case Check::nothing:
        break;
    }
    if (run.w.leaves != run.w.prepares)
        in.hold(run.w.leaves);
    return outcome.operations;
}

// ---- Benchmarks ------------------------------------------------------------

template <class A>
struct WorkloadRunner {
    const Workload *w;
    std::size_t n;
    std::string name;

    void operator()(benchmark::State &state) const
    {
        Instance<A> &in = instance<A>(n, kept_content(*w));
        Run<A> run(*w, in, n);
        std::size_t per_batch = 0;
        std::size_t wrong = 0;

        for (auto _ : state) {
            prepare(run);
            if (n >= flush_from)
                flush_caches();
            in.s.begin_batch();
            const auto start = clock_type::now();
            per_batch = run_batch(run, wrong);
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
            const bool fp = std::string(A::traits.regime) == "fp";
            if (fp) {
                set_counting(true);
                if (!A::traits.switchable && in.content != Content::empty)
                    in.content = Content::dirty; // rebuild with the counted comparator
            }
            prepare(run);
            const std::size_t timed_wrong = wrong;
            wrong = 0;
            g_cmp_calls = 0;
            if constexpr (requires { A::reset_access_counts(); })
                A::reset_access_counts();
            in.s.begin_batch();
            const std::size_t ops_done = run_batch(run, wrong);
            in.s.end_batch();
            if (fp) {
                extras.counters["cmp_per_op"] =
                    ops_done ? static_cast<double>(g_cmp_calls) / static_cast<double>(ops_done) : 0;
                if constexpr (requires { A::add_access_counts(extras.counters, ops_done); })
                    A::add_access_counts(extras.counters, ops_done);
            }
            // A build is not checked while timed: here its result is walked
            // in order (a batch of its own, after the counts), every record
            // once, keys ascending. So is the hinted insertion, which may
            // link where the hint says, and so are the queues that re-key
            // records they took out: a record erased in the wrong place or
            // lost shows there.
            if (run.w.times == Batch::build_sorted || run.w.times == Batch::insert_hinted ||
                run.w.times == Batch::timer_queue_fixed || run.w.times == Batch::pop_min_push_max) {
                in.s.begin_batch();
                wrong += walk_batch(run, false).failed;
                in.s.end_batch();
            }
            if (run.w.prepares == Content::pair) {
                in.s.begin_batch();
                wrong += check_pair(run);
                in.s.end_batch();
            }
            if (wrong != 0)
                extras.error =
                    fp ? "wrong results in the counting pass" : "wrong results in the checking pass";
            wrong = timed_wrong;
            if (fp) {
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
        if (in.content == Content::mixed && !keep_instances())
            in.content = Content::dirty;
    }
};

// ---- Registration ----------------------------------------------------------

template <class A>
constexpr bool meets(Needs needs)
{
    switch (needs) {
    case Needs::nothing:
        return true;
    case Needs::updates:
        return A::traits.dynamic;
    case Needs::own_operations:
        return own_operations<A>;
    case Needs::threaded_walk:
        return threaded_walk<A>;
    case Needs::queue:
        return A::traits.dynamic && queue_operations<A>;
    case Needs::iterator:
        return A::traits.dynamic && iterator_erasure<A>;
    case Needs::handles:
        return A::traits.dynamic && queue_operations<A> && handle_erasure<A>;
    case Needs::hinted:
        return A::traits.dynamic && hinted_insertion<A>;
    case Needs::merging:
        return A::traits.dynamic && merging<A>;
    case Needs::splitting:
        return A::traits.dynamic && splitting<A>;
    case Needs::batches:
        return A::traits.dynamic && batch_insertion<A>;
    }
    return false;
}

// Batches of a workload on two trees per repetition. Building the two trees
// before each batch costs far more than the batch (a merge of n/100 records
// into n: about a hundredth), so the count is fixed instead of timed work
// filling --min-time: as many batches as --min-time seconds of building
// at about 50 ns per record would take, 2 to 200.
inline benchmark::IterationCount pair_batches(const Config &config, std::size_t n)
{
    const double batches = config.min_time * 2e7 / static_cast<double>(n);
    return static_cast<benchmark::IterationCount>(std::clamp(batches, 2.0, 200.0));
}

// Registers the workloads of the table that A meets the needs of (or only
// those named in `only`), in the table's order.
template <class A>
void register_structure(const Config &config, std::size_t n, const std::vector<std::string> &only = {})
{
    const std::string structure = A::traits.name;
    if (!selected(config.structures, structure))
        return;
    const bool trim = config.trim_large && n >= 4000000;
    const bool inline_regime = std::string(A::traits.regime) == "inline";
    for (const Workload &w : workloads) {
        if (only.empty() ? !meets<A>(w.needs) : !selected(only, w.name))
            continue;
        if (!selected(config.workloads, w.name))
            continue;
        if (trim && (w.large == Large::skipped || (w.large == Large::fp_only && inline_regime)))
            continue;
        const std::string name =
            std::string(w.name) + "/" + structure + "/" + A::traits.regime + "/" + std::to_string(n);
        auto *b = benchmark::RegisterBenchmark(name.c_str(), WorkloadRunner<A>{&w, n, name})
                      ->UseManualTime()
                      ->Unit(benchmark::kMillisecond)
                      ->Repetitions(n >= 1000000 ? config.large_reps : config.reps)
                      ->ReportAggregatesOnly(true);
        if (w.prepares == Content::pair)
            b->Iterations(pair_batches(config, n));
        else
            b->MinTime(config.min_time);
    }
}

} // namespace bench

#endif
