// Fuzz target: the offline trace decoder's parsers (library
// vorbel_trace_decoder). An input that starts with a format's magic ("\x7fELF",
// "BZh", "VBTX", "VBTD") goes whole to that format's parser, so real files are
// seeds as they are; otherwise the first byte picks the entry point and the
// rest is its input. Every parser must either return a complete result or throw
// decode_error; any other exception, a crash, a sanitizer report, or a result
// that contradicts its input is a finding.
//
// Where a format has no slack (dump, text table, .vorbel.trace), a parsed
// result is encoded again (contract/trace_codec.h) and must give back the
// input bytes exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "trace_decoder.h"

namespace tr = vorbel::trace;

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "fuzz_trace_decoder: %s\n", what);
    std::abort();
}

bool same(const std::vector<unsigned char> &a, tr::byte_span b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Messages of the real library, read once: the decode entry point joins
// fuzzed dumps with them.
const std::vector<tr::message> &library_messages()
{
    static const std::vector<tr::message> messages = [] {
        const char *path = std::getenv("VORBEL_FUZZ_LIBRARY");
        const auto file = tr::read_file(path != nullptr ? path : VORBEL_FUZZ_LIBRARY);
        return tr::library_messages(file);
    }();
    return messages;
}

enum entry_point : unsigned char {
    elf_library = 0, // find_trace_sections, then library_messages and message_lines
    bzip2_stream,    // decompress_bzip2 with a small cap and the default cap
    text_table,      // parse_text_table
    trace_section,   // parse_trace_section
    dump_file,       // parse_dump, then decode_records against the real library
    entry_points
};

void run(entry_point which, tr::byte_span input)
{
    switch (which) {
    case elf_library: {
        const auto sections = tr::find_trace_sections(input);
        for (const auto *s : {&sections.trace, &sections.trace_text}) {
            const bool inside = s->bytes.data() >= input.data() &&
                                s->bytes.data() + s->bytes.size() <= input.data() + input.size();
            if (!inside && !s->bytes.empty())
                finding("section bytes outside the input");
        }
        const auto lines = tr::message_lines(tr::library_messages(input));
        for (const auto &line : lines)
            if (line.find('\n') != std::string::npos)
                finding("message line with a newline");
        break;
    }
    case bzip2_stream: {
        constexpr std::size_t small_cap = 4096;
        const auto out = tr::decompress_bzip2(input, small_cap);
        if (out.size() > small_cap)
            finding("decompressed output above its cap");
        // A stream that fits the small cap gives the same bytes under the default cap.
        if (tr::decompress_bzip2(input) != out)
            finding("decompressed output depends on the cap");
        break;
    }
    case text_table:
        if (!same(tr::encode_text_table(tr::parse_text_table(input)), input))
            finding("text table does not encode back to its input");
        break;
    case trace_section:
        if (!same(tr::encode_trace_section(tr::parse_trace_section(input)), input))
            finding(".vorbel.trace does not encode back to its input");
        break;
    case dump_file: {
        const auto d = tr::parse_dump(input);
        if (!same(tr::encode_dump(d), input))
            finding("dump does not encode back to its input");
        const auto lines = tr::decode_records(library_messages(), d);
        if (lines.size() != d.records.size())
            finding("decode gave a line count other than the record count");
        for (const auto &line : lines)
            if (line.find('\n') != std::string::npos)
                finding("decoded line with a newline");
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    library_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const tr::byte_span all(data, size);
    auto starts_with = [&](std::string_view magic) {
        return size >= magic.size() && std::equal(magic.begin(), magic.end(), data);
    };
    entry_point which;
    tr::byte_span input = all;
    if (starts_with("\x7f"
                    "ELF"))
        which = elf_library;
    else if (starts_with("BZh"))
        which = bzip2_stream;
    else if (starts_with(tr::text_table_magic))
        which = text_table;
    else if (starts_with(tr::dump_magic))
        which = dump_file;
    else {
        which = static_cast<entry_point>(data[0] % entry_points);
        input = all.subspan(1);
    }
    try {
        run(which, input);
    } catch (const tr::decode_error &) {
        // Rejected input: the expected outcome for almost every mutation.
    }
    return 0;
}
