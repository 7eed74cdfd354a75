// Runs one script of rebuild_scripts.h in a process without a host, where
// every rebuild takes the direct route with direct_access, and prints the
// digest_runner's lines: rebuild_routes_test compares them with the exact
// route's.
//
//   tree_rebuild_routes_replay "ascending insertions"
#include <cstdint>
#include <cstdio>
#include <functional>

#include "rebuild_scripts.h"

namespace {
std::size_t trace_records = 0;
} // namespace

extern "C" __attribute__((visibility("default"))) void __trc_record(const void *, uint32_t, uint32_t,
                                                                    uint32_t)
{
    ++trace_records;
}

int main(int argc, char **argv)
{
    using namespace vorbel_test;
    const script_case *script = argc == 2 ? find_script(argv[1]) : nullptr;
    if (script == nullptr) {
        std::fprintf(stderr, "usage: tree_rebuild_routes_replay SCRIPT (a script of rebuild_scripts.h)\n");
        return 2;
    }
    digest_runner runner(
        script->n, {"ordinary", false, [](std::size_t, std::size_t) { return false; }},
        [](const std::function<void()> &run) { run(); }, trace_records);
    script->run(runner);
    for (const std::string &line : runner.finish())
        std::printf("%s\n", line.c_str());
    return 0;
}
