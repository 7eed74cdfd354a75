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
//               shape          B's gbt_lookup on the randomly built tree against
//                              a second tree of the same keys after
//                              gbt_perfect_balance_root (A unused)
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
        std::fprintf(stderr, "usage: vorbel_library_ab A.so B.so hit|miss|insert|delete|walk|shape N [ROUNDS]\n");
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

    std::vector<double> ns[2];
    volatile std::uintptr_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        const int first = static_cast<int>(random() & 1);
        for (int turn = 0; turn < 2; ++turn) {
            const int which = first ^ turn;
            library &with = libraries[which];
            if (workload == "delete")
                build(with); // untimed
            if (flush)
                evict_caches();
            std::uintptr_t sum = 0;
            const double start = seconds_now();
            // One call per record of `keys`, in the shared shuffled order.
            auto each = [&](auto operation, std::vector<ab_record> &keys) {
                for (auto i : order)
                    sum += reinterpret_cast<std::uintptr_t>(operation(&root, &keys[i].node, library_ab_compare));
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
            } else if (workload == "shape") {
                gbt_root *tree = which == 0 ? &root : &rebuilt;
                std::vector<ab_record> &records = which == 0 ? present : copy;
                for (auto i : order)
                    sum += reinterpret_cast<std::uintptr_t>(
                        libraries[1].lookup(tree, &records[i].node, library_ab_compare));
            } else {
                std::fprintf(stderr, "vorbel_library_ab: unknown workload '%s'\n", workload.c_str());
                return 2;
            }
            ns[which].push_back((seconds_now() - start) * 1e9 / static_cast<double>(n));
            sink = sink + sum;
            if (workload == "insert")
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
    std::printf("%s n=%zu rounds=%d%s: %s %.1f ns, %s %.1f ns, %s/%s median %.3f\n", workload.c_str(), n, rounds,
                flush ? " flushed" : "", names[0], median(ns[0]), names[1], median(ns[1]), names[0], names[1],
                median(ratios));
    return 0;
}
