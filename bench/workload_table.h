// The workloads: one row each, the one place in the code that describes one.
// The engine (engine.h) runs a row on every structure whose adapter meets its
// needs; report.py reads the same rows from `vorbel_bench --workload-table`.
//
// A row says what each batch needs in place before it (untimed), what the
// batch does (timed), what is checked about its results, and what it leaves.
// The rows are in the order a structure runs them when repetitions are not
// interleaved, chosen so that consecutive workloads share a build wherever
// they can.
#ifndef VORBEL_BENCH_WORKLOAD_TABLE_H
#define VORBEL_BENCH_WORKLOAD_TABLE_H

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <utility>

#include "instance.h"

namespace bench {

// Which structures run a workload.
enum class Needs {
    nothing,
    updates,        // Traits::dynamic: insert and erase
    own_operations, // rebalance() (adapter.h)
    threaded_walk,  // walk_threaded()
    queue,          // updates and erase_first()
    iterator,       // updates and erase_every_other()
    handles,        // queue and erase_record()
    hinted,         // updates and insert_hinted()
    merging,        // updates and merge_from()
    splitting,      // updates and split_to()
    batches,        // updates and insert_sorted()
};

// The timed part of a batch. Batches of lookups and of the mixed load are
// probe_batch(n) operations; the others are one operation per record.
enum class Batch {
    insert_inserted,   // insert the n records in the dataset's insertion order
    insert_ascending,  // insert the n records in key order
    lookup_present,    // find present keys, continuing round the visit order
    lookup_absent,     // find absent keys, the same way
    walk,              // walk(): in order, summing the keys
    walk_threaded,     // walk_threaded(): the same
    mixed,             // the mixed operations drawn before the batch
    erase_visited,     // erase the n records in the visit order
    build_sorted,      // build_sorted() from the n records in key order
    insert_descending, // insert the n records in descending key order
    insert_upper_half, // insert the n - n/2 records of the largest keys, ascending
    timer_queue,       // n times: erase_first(), then insert it again with its
                       // deadline moved by the next delay (instance.h)
    sliding_window,    // n times: insert a new largest key, erase_first()
    erase_every_other, // erase_every_other(): (n + 1) / 2 erasures
    timer_queue_fixed, // n times: erase_first(), then insert it again at its
                       // deadline + the step's delay; every third time also
                       // erase_record() of a given record and insert it again
                       // at that deadline + another delay (instance.h)
    pop_min_push_max,  // n times: erase_first(), then insert it again keyed
                       // one above the largest key
    insert_hinted,     // insert_hinted() of the n records in key order
    merge,             // merge_from(): the source's n / ratio records into
                       // the destination's n, those of equal keys refused
    split,             // split_to() at the median key: its n - n/2 records
                       // of the largest keys into an empty tree
    insert_sorted,     // insert_sorted() of the n / ratio source records,
                       // ascending, into the destination's n
};

// What counts as a wrong result, reported as an error of the benchmark.
enum class Check {
    all_succeed, // an operation that fails: a lookup that finds nothing, an
                 // insertion that does not link, a deletion that removes
                 // nothing, a walk that misses a record or goes backwards
    none_found,  // a lookup that finds something
    nothing,     // the sorted build returns nothing to check
};

// From 4M records on, unless --large-all: which regimes still run it.
enum class Large { both_regimes, fp_only, skipped };

struct Workload {
    const char *name;
    Needs needs;
    Keys keys;        // what the records hold (instance.h)
    Content prepares; // before each batch: empty = cleared, else built if needed
    Batch times;
    Check checks;
    Content leaves; // the content after the batch
    Large large;
    const char *compared_with; // a variant: the workload the peers run instead
    const char *title;         // of its tables and plot in the report
    // The workloads on two trees (Content::pair): the destination holds
    // ratio times as many records as the source. 0 for the others.
    unsigned ratio = 0;
};

inline constexpr Workload workloads[] = {
    {"insert_random", Needs::updates, Keys::dataset, Content::empty, Batch::insert_inserted,
     Check::all_succeed, Content::random, Large::both_regimes, nullptr, "Insert in random order from empty"},
    {"lookup_hit", Needs::nothing, Keys::dataset, Content::random, Batch::lookup_present, Check::all_succeed,
     Content::random, Large::both_regimes, nullptr, "Lookup, present keys (randomly built trees)"},
    {"lookup_miss", Needs::nothing, Keys::dataset, Content::random, Batch::lookup_absent, Check::none_found,
     Content::random, Large::both_regimes, nullptr, "Lookup, absent keys (randomly built trees)"},
    {"iterate", Needs::nothing, Keys::dataset, Content::random, Batch::walk, Check::all_succeed,
     Content::random, Large::both_regimes, nullptr,
     "In-order iteration of the whole tree (libvorbel: cursor)"},
    {"iterate_threaded", Needs::threaded_walk, Keys::dataset, Content::random, Batch::walk_threaded,
     Check::all_succeed, Content::random, Large::fp_only, "iterate",
     "In-order iteration (libvorbel: gbt_get_next_threaded)"},
    {"lookup_hit_rebuilt", Needs::own_operations, Keys::dataset, Content::rebuilt, Batch::lookup_present,
     Check::all_succeed, Content::rebuilt, Large::fp_only, "lookup_hit",
     "Lookup, present keys, libvorbel after gbt_perfect_balance_root (peers: randomly built)"},
    {"lookup_miss_rebuilt", Needs::own_operations, Keys::dataset, Content::rebuilt, Batch::lookup_absent,
     Check::none_found, Content::rebuilt, Large::fp_only, "lookup_miss",
     "Lookup, absent keys, libvorbel after gbt_perfect_balance_root (peers: randomly built)"},
    {"mixed", Needs::updates, Keys::dataset, Content::mixed, Batch::mixed, Check::all_succeed, Content::mixed,
     Large::fp_only, nullptr, "Mixed load: 50% lookup, 25% insert, 25% delete"},
    {"delete_random", Needs::updates, Keys::dataset, Content::random, Batch::erase_visited,
     Check::all_succeed, Content::empty, Large::fp_only, nullptr, "Delete in random order to empty"},
    {"insert_ascending", Needs::updates, Keys::dataset, Content::empty, Batch::insert_ascending,
     Check::all_succeed, Content::ascending, Large::skipped, nullptr, "Insert in ascending order from empty"},
    {"insert_ascending_hinted", Needs::hinted, Keys::dataset, Content::empty, Batch::insert_hinted,
     Check::all_succeed, Content::ascending, Large::skipped, nullptr,
     "Insert in ascending order from empty, hint end() (vorbel::tree: insert(end(), x), which "
     "ignores the hint; Boost sets: insert(end(), x); std::set: emplace_hint(end(), x); absl: "
     "emplace_hint(end(), ...))"},
    {"build_sorted", Needs::nothing, Keys::dataset, Content::empty, Batch::build_sorted, Check::nothing,
     Content::bulk, Large::fp_only, nullptr,
     "Build from sorted input (libvorbel: gbt_build_sorted; Boost bs: push_back + rebalance; "
     "Boost sets: push_back; std::set/absl: hinted insert)"},
    {"lookup_hit_bulk", Needs::own_operations, Keys::dataset, Content::bulk, Batch::lookup_present,
     Check::all_succeed, Content::bulk, Large::fp_only, "lookup_hit",
     "Lookup, present keys, libvorbel after gbt_build_sorted (peers: randomly built)"},
    {"insert_ascending_keyed", Needs::updates, Keys::by_rank, Content::empty, Batch::insert_ascending,
     Check::all_succeed, Content::ascending, Large::fp_only, nullptr,
     "Insert in ascending order from empty, records in key order"},
    {"insert_descending_keyed", Needs::updates, Keys::by_rank, Content::empty, Batch::insert_descending,
     Check::all_succeed, Content::dirty, Large::fp_only, nullptr,
     "Insert in descending order from empty, records in key order"},
    {"insert_above_max_keyed", Needs::updates, Keys::by_rank, Content::lower_half, Batch::insert_upper_half,
     Check::all_succeed, Content::dirty, Large::fp_only, nullptr,
     "Insert the larger half in ascending order above a random tree of the smaller half, "
     "records in key order"},
    {"timer_queue", Needs::queue, Keys::queue, Content::timers, Batch::timer_queue, Check::all_succeed,
     Content::dirty, Large::fp_only, nullptr,
     "Timer queue: take the earliest of n deadlines, insert it again later "
     "(libvorbel: gbt_delete_first; peers: erase at begin())"},
    // Fixed-timeout timers. n records keyed deadline << 24 | record, their
    // deadlines drawn as re-arms made at times spread evenly over one timeout
    // T = 2^24 before the batch, inserted in random order. Step t takes the
    // earliest (now = its deadline) and arms it again at now + delay; when
    // t % 3 == 2 it also cancels a random timer (any of the n, drawn
    // uniformly), erasing that record where it lies, and arms it again at now
    // + delay. Each delay: nine in ten T + 0 .. 15, one in ten as timer_queue's
    // (1 .. 2^10 three times in four, else 1 .. 2^22). Deadlines popped must
    // not decrease.
    {"timer_queue_fixed", Needs::handles, Keys::queue, Content::fixed_timers, Batch::timer_queue_fixed,
     Check::all_succeed, Content::dirty, Large::fp_only, nullptr,
     "Fixed-timeout timers: take the earliest, arm it again at now + T + 0..15 (one in ten at a "
     "spread delay), every third step cancel a random timer and arm it again "
     "(libvorbel: gbt_delete_first, gbt_delete of the record; peers: erase at begin(), "
     "erase(iterator_to) / RB_REMOVE / erase by key)"},
    {"sliding_window", Needs::queue, Keys::queue, Content::window, Batch::sliding_window, Check::all_succeed,
     Content::dirty, Large::fp_only, nullptr,
     "Sliding window of n: insert a new largest key, delete the smallest "
     "(libvorbel: gbt_delete_first; peers: erase at begin())"},
    // Records 0 .. n-1 keyed 0 .. n-1, inserted in key order; step t removes
    // the smallest, key t, and inserts the same record again keyed n + t.
    {"pop_min_push_max", Needs::queue, Keys::queue, Content::window, Batch::pop_min_push_max,
     Check::all_succeed, Content::dirty, Large::fp_only, nullptr,
     "Pop the smallest of n, insert it again as the new largest "
     "(libvorbel: gbt_delete_first; peers: erase at begin())"},
    {"erase_iterator", Needs::iterator, Keys::dataset, Content::random, Batch::erase_every_other,
     Check::all_succeed, Content::dirty, Large::fp_only, nullptr,
     "Erase at the iterator: every second record of a random tree, walking in order "
     "(libvorbel: gbt_cursor_delete; peers: erase(iterator) / RB_REMOVE after RB_NEXT)"},
    {"build_sorted_keyed", Needs::nothing, Keys::by_rank, Content::empty, Batch::build_sorted, Check::nothing,
     Content::bulk, Large::fp_only, nullptr,
     "Build from sorted input, records in key order (each structure as in build_sorted)"},
    // Two trees (instance.h, PairPlan), both built by insertion in random
    // order before every batch: the destination of n records and the source
    // of n / ratio, their keys drawn from one shuffled pool, and 1% of the
    // source's keys (at least one) equal to keys of the destination, which
    // the destination refuses. An operation is one source record (split: one
    // record moved); every batch's counts are checked, and the checking pass compares both trees
    // record by record with the expected sequences.
    {"merge_1to1", Needs::merging, Keys::dataset, Content::pair, Batch::merge, Check::all_succeed,
     Content::pair, Large::skipped, nullptr,
     "Merge a tree of n records into another of n, 1% equal keys refused (libvorbel: gbt_merge / "
     "tree::merge; Boost sets: merge (merge_unique); std::set and absl: merge; BSD: walk the "
     "source, RB_INSERT / SPLAY_INSERT each record)",
     1},
    {"merge_1to10", Needs::merging, Keys::dataset, Content::pair, Batch::merge, Check::all_succeed,
     Content::pair, Large::skipped, nullptr,
     "Merge a tree of n/10 records into one of n, 1% equal keys refused (each structure as in "
     "merge_1to1)",
     10},
    {"merge_1to100", Needs::merging, Keys::dataset, Content::pair, Batch::merge, Check::all_succeed,
     Content::pair, Large::skipped, nullptr,
     "Merge a tree of n/100 records into one of n, 1% equal keys refused (each structure as in "
     "merge_1to1)",
     100},
    {"split_half", Needs::splitting, Keys::dataset, Content::pair, Batch::split, Check::all_succeed,
     Content::pair, Large::skipped, nullptr,
     "Split a tree of n at its median key, the upper half into an empty tree (libvorbel: gbt_split "
     "/ tree::split; Boost sets: erase at lower_bound, push_back; std::set: extract, insert at "
     "end(); absl: insert(lower_bound, end) then erase that range; BSD: RB_NFIND, then RB_REMOVE, "
     "RB_INSERT each)",
     1},
    {"insert_sorted_batch", Needs::batches, Keys::dataset, Content::pair, Batch::insert_sorted,
     Check::all_succeed, Content::pair, Large::skipped, nullptr,
     "Insert an ascending array of n/10 records into a tree of n, 1% equal keys refused "
     "(libvorbel: gbt_insert_sorted / tree::insert(ordered_unique_range, ...); std::set and absl: "
     "insert(first, last); Boost sets and BSD: insert each)",
     10},
};

// With --keep, a workload's instance is the one that holds what it needs or,
// when it starts from empty, what it leaves: workloads that find each other's
// content share one.
constexpr Content kept_content(const Workload &w)
{
    return w.prepares != Content::empty ? w.prepares : w.leaves;
}

// Names of the enumerators, in their order, for the printed table.
inline constexpr const char *needs_names[] = {"nothing", "updates",   "own_operations", "threaded_walk",
                                              "queue",   "iterator",  "handles",        "hinted",
                                              "merging", "splitting", "batches"};
inline constexpr const char *content_names[] = {"empty",  "random", "rebuilt",      "ascending",
                                                "bulk",   "mixed",  "dirty",        "lower_half",
                                                "timers", "window", "fixed_timers", "pair"};
inline constexpr const char *keys_names[] = {"dataset", "by_rank", "queue"};
inline constexpr const char *batch_names[] = {"insert_inserted",
                                              "insert_ascending",
                                              "lookup_present",
                                              "lookup_absent",
                                              "walk",
                                              "walk_threaded",
                                              "mixed",
                                              "erase_visited",
                                              "build_sorted",
                                              "insert_descending",
                                              "insert_upper_half",
                                              "timer_queue",
                                              "sliding_window",
                                              "erase_every_other",
                                              "timer_queue_fixed",
                                              "pop_min_push_max",
                                              "insert_hinted",
                                              "merge",
                                              "split",
                                              "insert_sorted"};
inline constexpr const char *check_names[] = {"all_succeed", "none_found", "nothing"};
inline constexpr const char *large_names[] = {"both_regimes", "fp_only", "skipped"};
static_assert(std::size(needs_names) == std::size_t(Needs::batches) + 1);
static_assert(std::size(content_names) == std::size_t(Content::pair) + 1);
static_assert(std::size(keys_names) == std::size_t(Keys::queue) + 1);
static_assert(std::size(batch_names) == std::size_t(Batch::insert_sorted) + 1);
static_assert(std::size(check_names) == std::size_t(Check::nothing) + 1);
static_assert(std::size(large_names) == std::size_t(Large::skipped) + 1);

template <class E, std::size_t N>
const char *name_of(E value, const char *const (&names)[N])
{
    return names[static_cast<std::size_t>(value)];
}

inline void print_json_string(std::FILE *out, const char *text)
{
    if (text == nullptr) {
        std::fputs("null", out);
        return;
    }
    std::fputc('"', out);
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\')
            std::fputc('\\', out);
        std::fputc(*c, out);
    }
    std::fputc('"', out);
}

// The table as a JSON array of objects, one per row, in the table's order.
inline void print_workload_table(std::FILE *out)
{
    std::fputs("[\n", out);
    bool first = true;
    for (const Workload &w : workloads) {
        const std::pair<const char *, const char *> fields[] = {
            {"name", w.name},
            {"needs", name_of(w.needs, needs_names)},
            {"keys", name_of(w.keys, keys_names)},
            {"prepares", name_of(w.prepares, content_names)},
            {"times", name_of(w.times, batch_names)},
            {"checks", name_of(w.checks, check_names)},
            {"leaves", name_of(w.leaves, content_names)},
            {"large", name_of(w.large, large_names)},
            {"compared_with", w.compared_with},
            {"title", w.title},
        };
        std::fputs(first ? "  {" : ",\n  {", out);
        first = false;
        bool first_field = true;
        for (const auto &[key, value] : fields) {
            if (!first_field)
                std::fputs(", ", out);
            first_field = false;
            print_json_string(out, key);
            std::fputs(": ", out);
            print_json_string(out, value);
        }
        std::fprintf(out, ", \"ratio\": %u}", w.ratio);
    }
    std::fputs("\n]\n", out);
}

} // namespace bench

#endif
