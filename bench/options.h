// The command line of the benchmark executables: the suite's own flags, taken
// out of argv before Google Benchmark sees the rest.
//
//   --sizes=10000,100000   --reps=5   --large-reps=3 (n >= 1M)   --min-time=0.2
//   --structures=a,b   --workloads=a,b   --layout=insertion|shuffled
//   --keep   --large-all   --workload-table (print the workloads as JSON, run nothing)
#ifndef VORBEL_BENCH_OPTIONS_H
#define VORBEL_BENCH_OPTIONS_H

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dataset.h"

namespace bench {

struct Config {
    std::vector<std::size_t> sizes{10000, 100000, 1000000, 8000000};
    int reps = 5;
    int large_reps = 3; // for n >= 1M
    // From 4M on, keep the run time bounded: each workload runs in the
    // regimes its row of workload_table.h allows at that size.
    bool trim_large = true;
    double min_time = 0.2;               // seconds of timed work per repetition
    std::vector<std::string> structures; // empty: all
    std::vector<std::string> workloads;  // empty: all
    bool workload_table = false;         // print the table instead of running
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
        } else if (arg == "--workload-table") {
            config.workload_table = true;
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

} // namespace bench

#endif
