// Uses the installed C++ header through the vorbel::vorbel target.
#include <vorbel/gbt.hpp>

#include <cstdio>
#include <string>

namespace {
// A record of its own: this project sees only the installed package.
struct entry {
    long key;
    vorbel::hook hook; // the first choice: checked mode (Debug) follows its state
};
} // namespace

int main()
{
    entry entries[24];
    vorbel::tree<entry, &entry::hook, vorbel::key_of<&entry::key>> set;
    for (long i = 0; i < 24; ++i) {
        entries[i].key = (i * 5) % 24;
        if (!set.insert(entries[i]).second)
            return 1;
    }
    long expected = 0;
    for (const entry &e : set)
        if (e.key != expected++)
            return 2;
    if (!set.contains(7L) || set.erase(7L) != 1 || set.size() != 23)
        return 3;
    const std::string header = std::to_string(VORBEL_VERSION_MAJOR) + "." +
                               std::to_string(VORBEL_VERSION_MINOR) + "." +
                               std::to_string(VORBEL_VERSION_PATCH);
    if (header != VORBEL_PACKAGE_VERSION) {
        std::printf("package version %s, header %s\n", VORBEL_PACKAGE_VERSION, header.c_str());
        return 4;
    }
    std::printf("C++ consumer: package %s, %zu elements in order\n", VORBEL_PACKAGE_VERSION, set.size());
    return 0;
}
