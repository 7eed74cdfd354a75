// Peak resident memory of one structure holding n records, one structure per
// process:
//
//   vorbel_bench_memory STRUCTURE N
//
// prints one JSON object: the process's VmHWM and ru_maxrss after the records
// are allocated and keyed and the structure is built (random-order insertion,
// or the sorted build for the static arrays, whose sorted input is counted
// too). "baseline" allocates 8-byte key-only records and builds nothing: the
// difference per record is what a structure costs beyond its keys.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dataset.h"
#include "peers.h"
#include "vorbel_adapter.h"

namespace {

long status_kib(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::stol(line.substr(length + 1));
    return -1;
}

void report(const char *structure, std::size_t n, std::size_t held, std::size_t record_bytes)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"structure\": \"%s\", \"n\": %zu, \"held\": %zu, \"record_bytes\": %zu, "
                "\"vmhwm_kib\": %ld, \"maxrss_kib\": %ld}\n",
                structure, n, held, record_bytes, status_kib("VmHWM"), usage.ru_maxrss);
}

template <class A>
int measure(std::size_t n)
{
    using R = typename A::Record;
    R *records = A::allocate_records(n);
    for (std::size_t i = 0; i < n; ++i)
        A::set_key(&records[i], bench::mix(i));
    {
        A s(n);
        if constexpr (A::traits.dynamic) {
            for (std::size_t i = 0; i < n; ++i)
                s.insert(&records[i]);
        } else {
            std::vector<R *> sorted(n);
            for (std::size_t i = 0; i < n; ++i)
                sorted[i] = &records[i];
            std::sort(sorted.begin(), sorted.end(), [](const R *a, const R *b) { return a->key < b->key; });
            s.build_sorted(A::sorted_input(sorted.data(), n));
        }
        report(A::traits.name, n, s.size(), sizeof(R));
    }
    A::release_records(records, n);
    return 0;
}

int baseline(std::size_t n)
{
    auto *records = bench::DefaultRecords<bench::PlainRecord>::allocate_records(n);
    for (std::size_t i = 0; i < n; ++i)
        records[i].key = bench::mix(i);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += records[i].key;
    benchmark::DoNotOptimize(sum);
    report("baseline", n, n, sizeof(bench::PlainRecord));
    bench::DefaultRecords<bench::PlainRecord>::release_records(records, n);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s STRUCTURE N\n  structures: baseline vorbel boost_sg boost_rb "
                     "boost_avl boost_splay bsd_rb bsd_splay gtree std_set absl_btree "
                     "sorted_array eytzinger\n",
                     argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const auto n = static_cast<std::size_t>(std::stod(argv[2]));
    using namespace bench;
    if (name == "baseline")
        return baseline(n);
    if (name == "vorbel")
        return measure<Vorbel>(n);
    if (name == "boost_sg")
        return measure<BoostSgFp>(n);
    if (name == "boost_rb")
        return measure<BoostRbFp>(n);
    if (name == "boost_avl")
        return measure<BoostAvlFp>(n);
    if (name == "boost_splay")
        return measure<BoostSplayFp>(n);
    if (name == "bsd_rb")
        return measure<BsdRbFp>(n);
    if (name == "bsd_splay")
        return measure<BsdSplayFp>(n);
    if (name == "gtree")
        return measure<GTreeFp>(n);
    if (name == "std_set")
        return measure<StdSetFp>(n);
    if (name == "absl_btree")
        return measure<AbslFp>(n);
    if (name == "sorted_array")
        return measure<SortedArrayFp>(n);
    if (name == "eytzinger")
        return measure<EytzingerFp>(n);
    std::fprintf(stderr, "unknown structure '%s'\n", name.c_str());
    return 2;
}
