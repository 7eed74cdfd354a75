// Writes the committed seeds of fuzz_trace_decoder that are not ELF files,
// with the encoders every other writer of the trace formats uses
// (contract/trace_codec.h). Run by make-seeds.sh.
//
//   trace_seeds DIR
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "contract/trace_codec.h"

namespace tr = vorbel::trace;

namespace {

// fuzz_trace_decoder's entry point for a bare .vorbel.trace section (its
// enum entry_point): the section has no magic of its own to be told by.
constexpr unsigned char trace_section_entry = 3;

bool write(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        std::fprintf(stderr, "trace_seeds: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: trace_seeds DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];

    // The library's one message (src/trace/trace_messages.def).
    const std::string text = " stackoverflow in gbt stack";
    const tr::identifier id = tr::message_identifier("vorbel", "STACK_OVERFLOW", text);

    std::vector<unsigned char> section{trace_section_entry};
    const auto records = tr::encode_trace_section({{id, 0, static_cast<std::uint16_t>(text.size()), 0}});
    section.insert(section.end(), records.begin(), records.end());

    // Module "vorbel" with id 1, two records of the one message.
    tr::dump dump;
    dump.modules.push_back({1, "vorbel"});
    dump.records.push_back({1, 1, id});
    dump.records.push_back({7, 1, id});

    const bool written = write(dir + "/text-table", tr::encode_text_table({{id, text}})) &&
                         write(dir + "/trace-section", section) &&
                         write(dir + "/dump", tr::encode_dump(dump)) &&
                         write(dir + "/dump-empty", tr::encode_dump({}));
    return written ? 0 : 1;
}
