// A/B comparison of two builds of libvorbel in one process: both shared
// libraries are loaded side by side (dlopen, RTLD_LOCAL), one tree is built
// with the first, and batches of the same work through either library run
// in random order, so that a slow spell of a shared machine hits both alike.
// Prints the median ns per operation of each and the median of the per-round
// ratios (above 1.00 the second build is faster).
//
//   vorbel_library_ab A.so B.so WORKLOAD N [ROUNDS]
//     WORKLOAD  hit | miss     gbt_lookup of present / absent keys
//               insert         gbt_insert in random order into an empty tree
//               delete         gbt_delete in random order down to empty
//               walk           gbt_cursor_first + gbt_cursor_next, reading keys
//               seek           gbt_cursor_seek of present keys
//               erase_walk     gbt_cursor_first, then gbt_cursor_delete at every
//                              second node (gbt_cursor_next past the others)
//               shape          B's gbt_lookup on the randomly built tree against
//                              a second tree of the same keys after
//                              gbt_perfect_balance_root (A unused)
//               ascending | descending   gbt_insert in key order into an empty
//                              tree (records in key order in memory)
//               above          the larger half in ascending order above a
//                              random tree of the smaller half
//               window         a window of N: insert a new largest key, then
//                              delete the smallest
//               timer          N deadlines: take the earliest, insert it again
//                              later (three delays in four short, 1 .. 2^10,
//                              one long, 1 .. 2^22)
//               fixed_timer    N fixed-timeout timers (vorbel_bench's
//                              timer_queue_fixed): take the earliest, arm it
//                              again at now + delay, nine delays in ten
//                              T + 0 .. 15 (T = 2^24), one in ten as timer's;
//                              every third step also cancel a random timer
//                              (gbt_delete of the record) and arm it again
//               popmin         N keys: take the smallest, insert it again as
//                              the new largest (vorbel_bench's
//                              pop_min_push_max)
//                              (window, timer, fixed_timer and popmin delete
//                              the smallest with gbt_delete_first where both
//                              builds have it, else gbt_get_first and
//                              gbt_delete)
//               build | build_scattered  gbt_build_sorted of N records in key
//                              order, lying in key order / in random order
//   VORBEL_AB_FLUSH=1  evict the caches before every batch
//
// Records are 24 bytes (64-bit key, then the node), allocated in insertion
// order; the comparator lives in its own translation unit.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vorbel/gbt.h"

struct ab_record {
    std::uint64_t key;
    gbt_node node;
};

extern "C" std::int32_t library_ab_compare(const gbt_node *a, const gbt_node *b);

namespace {

struct library {
    decltype(&gbt_root_init) root_init;
    decltype(&gbt_insert) insert;
    decltype(&gbt_lookup) lookup;
    decltype(&gbt_delete) erase;
    decltype(&gbt_perfect_balance_root) perfect_balance_root;
    decltype(&gbt_cursor_first) cursor_first;
    decltype(&gbt_cursor_next) cursor_next;
    decltype(&gbt_cursor_seek) cursor_seek;
    decltype(&gbt_cursor_delete) cursor_delete;
    decltype(&gbt_get_first) get_first;
    decltype(&gbt_build_sorted) build_sorted;
    gbt_node *(*delete_first)(gbt_root *) = nullptr; // ABI 1.1 and later

    explicit library(const char *path)
    {
        void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "vorbel_library_ab: %s\n", dlerror());
            std::exit(2);
        }
        bind(handle, root_init, "gbt_root_init");
        bind(handle, insert, "gbt_insert");
        bind(handle, lookup, "gbt_lookup");
        bind(handle, erase, "gbt_delete");
        bind(handle, perfect_balance_root, "gbt_perfect_balance_root");
        bind(handle, cursor_first, "gbt_cursor_first");
        bind(handle, cursor_next, "gbt_cursor_next");
        bind(handle, cursor_seek, "gbt_cursor_seek");
        bind(handle, cursor_delete, "gbt_cursor_delete");
        bind(handle, get_first, "gbt_get_first");
        bind(handle, build_sorted, "gbt_build_sorted");
        delete_first = reinterpret_cast<decltype(delete_first)>(dlsym(handle, "gbt_delete_first"));
    }

    // The smallest node, removed.
    gbt_node *erase_first(gbt_root *root, bool by_position) const
    {
        if (by_position)
            return delete_first(root);
        gbt_node *first = get_first(root);
        if (first != nullptr)
            erase(root, first, library_ab_compare);
        return first;
    }

    template <class Function>
    static void bind(void *handle, Function &function, const char *name)
    {
        function = reinterpret_cast<Function>(dlsym(handle, name));
        if (function == nullptr) {
            std::fprintf(stderr, "vorbel_library_ab: no %s\n", name);
            std::exit(2);
        }
    }
};

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void evict_caches()
{
    static std::vector<unsigned char> junk(std::size_t{64} << 20);
    for (std::size_t i = 0; i < junk.size(); i += 64)
        junk[i]++;
}

std::uint64_t key_of(const gbt_node *node)
{
    return reinterpret_cast<const ab_record *>(reinterpret_cast<const char *>(node) -
                                               offsetof(ab_record, node))
        ->key;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: vorbel_library_ab A.so B.so WORKLOAD N [ROUNDS] (workloads: see the source)\n");
        return 2;
    }
    library libraries[2] = {library(argv[1]), library(argv[2])};
    const std::string workload = argv[3];
    const std::size_t n = std::strtoull(argv[4], nullptr, 10);
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 21;
    const bool flush = std::getenv("VORBEL_AB_FLUSH") != nullptr;
    if (n == 0 || rounds <= 0) {
        std::fprintf(stderr, "vorbel_library_ab: N and ROUNDS must be positive\n");
        return 2;
    }

    std::mt19937_64 random(42);
    std::vector<ab_record> present(n), absent(n);
    for (auto &record : present)
        record.key = random() | 1; // odd keys present, even keys absent
    for (auto &record : absent)
        record.key = random() & ~std::uint64_t{1};
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::shuffle(order.begin(), order.end(), random);

    gbt_root root;
    auto build = [&](library &with) {
        with.root_init(&root);
        for (auto &record : present)
            with.insert(&root, &record.node, library_ab_compare);
    };
    build(libraries[0]);

    // "shape": the same library on two trees instead of two libraries on one.
    std::vector<ab_record> copy;
    gbt_root rebuilt;
    if (workload == "shape") {
        copy = present;
        libraries[1].root_init(&rebuilt);
        for (auto &record : copy)
            libraries[1].insert(&rebuilt, &record.node, library_ab_compare);
        libraries[1].perfect_balance_root(&rebuilt, static_cast<std::int64_t>(n) + 1);
    }

    // The monotone and queue workloads: records 0 .. N in key order in
    // memory; the sorted build's scattered input: the random records by key.
    std::vector<ab_record> ordered(n + 1);
    for (std::size_t i = 0; i <= n; ++i)
        ordered[i].key = i;
    std::vector<gbt_node *> sorted_nodes(n);
    if (workload == "build") {
        for (std::size_t i = 0; i < n; ++i)
            sorted_nodes[i] = &ordered[i].node;
    } else if (workload == "build_scattered") {
        for (std::size_t i = 0; i < n; ++i)
            sorted_nodes[i] = &present[i].node;
        std::sort(sorted_nodes.begin(), sorted_nodes.end(),
                  [](const gbt_node *a, const gbt_node *b) { return key_of(a) < key_of(b); });
    }
    constexpr unsigned index_bits = 24; // timer keys: deadline, then the record
    auto delay = [](std::mt19937_64 &rng) -> std::uint64_t {
        const std::uint64_t r = rng();
        return (r & 3) != 0 ? 1 + (r >> 2) % (1u << 10) : 1 + (r >> 2) % (1u << 22);
    };
    constexpr std::uint64_t timeout = std::uint64_t{1} << 24;
    auto fixed_delay = [&](std::mt19937_64 &rng) -> std::uint64_t {
        const std::uint64_t r = rng();
        return r % 10 != 0 ? timeout + (r >> 32) % 16 : delay(rng);
    };
    std::vector<std::uint64_t> deadlines(n), delays(n), cancel_delays;
    std::vector<std::uint32_t> cancels;
    if (workload == "timer" || workload == "fixed_timer") {
        if (n >= std::size_t{1} << index_bits) {
            std::fprintf(stderr, "vorbel_library_ab: %s needs N < 2^24\n", workload.c_str());
            return 2;
        }
    }
    if (workload == "timer") {
        std::mt19937_64 rng(7);
        for (auto &d : deadlines)
            d = delay(rng);
        std::sort(deadlines.begin(), deadlines.end());
        for (auto &d : delays)
            d = delay(rng);
    } else if (workload == "fixed_timer") {
        // Armed at times spread evenly over one timeout before the batch.
        std::mt19937_64 rng(7);
        for (std::size_t i = 0; i < n; ++i)
            deadlines[i] = i * timeout / n + fixed_delay(rng);
        std::sort(deadlines.begin(), deadlines.end());
        for (auto &d : delays)
            d = fixed_delay(rng);
        cancels.resize(n / 3);
        cancel_delays.resize(n / 3);
        for (std::size_t c = 0; c < n / 3; ++c) {
            cancels[c] = static_cast<std::uint32_t>(rng() % n);
            cancel_delays[c] = fixed_delay(rng);
        }
    }
    const bool by_position = libraries[0].delete_first != nullptr && libraries[1].delete_first != nullptr;
    // Untimed set-up of the workloads on `ordered`.
    auto prepare = [&](library &with) {
        with.root_init(&root);
        if (workload == "above") {
            for (auto i : order)
                if (i < n / 2)
                    with.insert(&root, &ordered[i].node, library_ab_compare);
        } else if (workload == "window" || workload == "popmin") {
            for (std::size_t i = 0; i <= n; ++i)
                ordered[i].key = i;
            for (std::size_t i = 0; i < n; ++i)
                with.insert(&root, &ordered[i].node, library_ab_compare);
        } else if (workload == "timer" || workload == "fixed_timer") {
            for (std::size_t i = 0; i < n; ++i)
                ordered[i].key = deadlines[i] << index_bits | i;
            for (auto i : order)
                with.insert(&root, &ordered[i].node, library_ab_compare);
        }
    };
    const bool on_ordered = workload == "ascending" || workload == "descending" || workload == "above" ||
                            workload == "window" || workload == "timer" || workload == "fixed_timer" ||
                            workload == "popmin" || workload == "build" || workload == "build_scattered";
    const std::size_t operations = workload == "above" ? n - n / 2 : n;

    std::vector<double> ns[2];
    volatile std::uintptr_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        const int first = static_cast<int>(random() & 1);
        for (int turn = 0; turn < 2; ++turn) {
            const int which = first ^ turn;
            library &with = libraries[which];
            if (workload == "delete" || workload == "erase_walk")
                build(with); // untimed
            if (on_ordered)
                prepare(with);
            if (flush)
                evict_caches();
            std::uintptr_t sum = 0;
            std::size_t wrong = 0; // checked by the queues that re-key what they took out
            const double start = seconds_now();
            // One call per record of `keys`, in the shared shuffled order.
            auto each = [&](auto operation, std::vector<ab_record> &keys) {
                for (auto i : order)
                    sum +=
                        reinterpret_cast<std::uintptr_t>(operation(&root, &keys[i].node, library_ab_compare));
            };
            if (workload == "hit") {
                each(with.lookup, present);
            } else if (workload == "miss") {
                each(with.lookup, absent);
            } else if (workload == "insert") {
                with.root_init(&root);
                each(with.insert, present);
            } else if (workload == "delete") {
                each(with.erase, present);
            } else if (workload == "walk") {
                gbt_cursor cursor;
                for (gbt_node *node = with.cursor_first(&cursor, &root, library_ab_compare); node != nullptr;
                     node = with.cursor_next(&cursor))
                    sum += key_of(node);
            } else if (workload == "seek") {
                gbt_cursor cursor;
                for (auto i : order)
                    sum += reinterpret_cast<std::uintptr_t>(
                        with.cursor_seek(&cursor, &root, &present[i].node, library_ab_compare));
            } else if (workload == "erase_walk") {
                gbt_cursor cursor;
                // Each deletion leaves the cursor on the successor, which stays.
                if (with.cursor_first(&cursor, &root, library_ab_compare) != nullptr) {
                    for (gbt_node *removed; (removed = with.cursor_delete(&cursor)) != nullptr;) {
                        sum += key_of(removed);
                        if (with.cursor_next(&cursor) == nullptr)
                            break;
                    }
                }
            } else if (workload == "shape") {
                gbt_root *tree = which == 0 ? &root : &rebuilt;
                std::vector<ab_record> &records = which == 0 ? present : copy;
                for (auto i : order)
                    sum += reinterpret_cast<std::uintptr_t>(
                        libraries[1].lookup(tree, &records[i].node, library_ab_compare));
            } else if (workload == "ascending" || workload == "descending" || workload == "above") {
                const bool up = workload != "descending";
                for (std::size_t j = workload == "above" ? n / 2 : 0; j < n; ++j)
                    sum += reinterpret_cast<std::uintptr_t>(
                        with.insert(&root, &ordered[up ? j : n - 1 - j].node, library_ab_compare));
            } else if (workload == "window") {
                for (std::size_t t = 0; t < n; ++t) {
                    ab_record &record = ordered[(n + t) % (n + 1)];
                    record.key = n + t;
                    with.insert(&root, &record.node, library_ab_compare);
                    sum += key_of(with.erase_first(&root, by_position)) ^ t; // 0 when right
                }
            } else if (workload == "timer") {
                for (std::size_t t = 0; t < n; ++t) {
                    gbt_node *first = with.erase_first(&root, by_position);
                    auto *record = reinterpret_cast<ab_record *>(reinterpret_cast<char *>(first) -
                                                                 offsetof(ab_record, node));
                    const std::uint64_t now = record->key >> index_bits;
                    record->key =
                        (now + delays[t]) << index_bits | static_cast<std::uint64_t>(record - ordered.data());
                    sum += reinterpret_cast<std::uintptr_t>(with.insert(&root, first, library_ab_compare));
                }
            } else if (workload == "fixed_timer") {
                std::size_t cancel = 0;
                for (std::size_t t = 0; t < n; ++t) {
                    gbt_node *first = with.erase_first(&root, by_position);
                    auto *record = reinterpret_cast<ab_record *>(reinterpret_cast<char *>(first) -
                                                                 offsetof(ab_record, node));
                    const std::uint64_t now = record->key >> index_bits;
                    record->key =
                        (now + delays[t]) << index_bits | static_cast<std::uint64_t>(record - ordered.data());
                    wrong += with.insert(&root, first, library_ab_compare) != first;
                    if (t % 3 == 2) {
                        ab_record &victim = ordered[cancels[cancel]];
                        wrong += with.erase(&root, &victim.node, library_ab_compare) != &victim.node;
                        victim.key = (now + cancel_delays[cancel]) << index_bits | cancels[cancel];
                        wrong += with.insert(&root, &victim.node, library_ab_compare) != &victim.node;
                        ++cancel;
                    }
                }
            } else if (workload == "popmin") {
                for (std::size_t t = 0; t < n; ++t) {
                    gbt_node *first = with.erase_first(&root, by_position);
                    auto *record = reinterpret_cast<ab_record *>(reinterpret_cast<char *>(first) -
                                                                 offsetof(ab_record, node));
                    wrong += record->key != t;
                    record->key = n + t;
                    wrong += with.insert(&root, first, library_ab_compare) != first;
                }
            } else if (workload == "build" || workload == "build_scattered") {
                with.root_init(&root);
                sum += static_cast<std::uintptr_t>(
                    with.build_sorted(&root, sorted_nodes.data(), static_cast<std::uint32_t>(n), nullptr));
            } else {
                std::fprintf(stderr, "vorbel_library_ab: unknown workload '%s'\n", workload.c_str());
                return 2;
            }
            ns[which].push_back((seconds_now() - start) * 1e9 / static_cast<double>(operations));
            if (wrong != 0) {
                std::fprintf(stderr, "vorbel_library_ab: %s: %zu wrong results with %s\n", workload.c_str(),
                             wrong, argv[1 + which]);
                return 1;
            }
            sink = sink + sum;
            if (workload == "insert" || on_ordered)
                build(libraries[0]); // untimed: back to the shared tree
        }
    }
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round)
        ratios.push_back(ns[0][static_cast<std::size_t>(round)] / ns[1][static_cast<std::size_t>(round)]);
    const char *names[2] = {"A", "B"};
    if (workload == "shape") {
        names[0] = "random";
        names[1] = "rebuilt";
    }
    std::printf(
        "%s n=%zu rounds=%d%s%s: %s %.1f ns, %s %.1f ns, %s/%s median %.3f\n", workload.c_str(), n, rounds,
        flush ? " flushed" : "",
        (workload == "window" || workload == "timer" || workload == "fixed_timer" || workload == "popmin") &&
                by_position
            ? " gbt_delete_first"
            : "",
        names[0], median(ns[0]), names[1], median(ns[1]), names[0], names[1], median(ratios));
    return 0;
}
