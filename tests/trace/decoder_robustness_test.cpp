// vorbel-trace on untrusted input: truncated and corrupted library files,
// broken bzip2 streams and text tables, a decompression bomb, bad dumps.
// Every bad input must end the tool with exit status 1 and exactly one line
// on stderr starting with "vorbel-trace: ", nothing on stdout, within a few
// seconds, never by a signal. The many-offset loops call the decoder library
// in-process; the tool runs on a representative subset.
#include <bzlib.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <regex>
#include <set>

#include "support/process.h"
#include "trace_decoder.h"

namespace {

namespace tr = vorbel::trace;
using bytes = std::vector<unsigned char>;

const std::string library_file = VORBEL_LIBRARY_FILE;
const std::string tool = VORBEL_TRACE_TOOL;
const std::string objcopy = VORBEL_OBJCOPY;

// ---- Shared inputs -----------------------------------------------------------

struct inputs {
    process_test::temp_dir dir;
    bytes library;
    Elf64_Ehdr ehdr{};
    size_t trace_index = 0, text_index = 0;
    Elf64_Shdr trace{}, text{};
    bytes stream; // the library's .vorbel.trace_text
    tr::identifier id{};

    inputs() : library(process_test::read_bytes(library_file))
    {
        std::memcpy(&ehdr, library.data(), sizeof ehdr);
        const auto sections = tr::find_trace_sections(library);
        for (size_t i = 0; i < ehdr.e_shnum; ++i) {
            const Elf64_Shdr h = section_header(i);
            if (h.sh_offset == size_t(sections.trace.bytes.data() - library.data()) &&
                h.sh_size == sections.trace.bytes.size() && (h.sh_flags & SHF_ALLOC)) {
                trace_index = i;
                trace = h;
            }
            if (h.sh_offset == size_t(sections.trace_text.bytes.data() - library.data()) &&
                h.sh_size == sections.trace_text.bytes.size() && !(h.sh_flags & SHF_ALLOC) &&
                h.sh_type == SHT_PROGBITS) {
                text_index = i;
                text = h;
            }
        }
        stream.assign(sections.trace_text.bytes.begin(), sections.trace_text.bytes.end());
        id = tr::parse_trace_section(sections.trace.bytes).at(0).id;
    }

    Elf64_Shdr section_header(size_t index) const
    {
        Elf64_Shdr h;
        std::memcpy(&h, library.data() + ehdr.e_shoff + index * sizeof h, sizeof h);
        return h;
    }
    size_t header_offset(size_t index) const { return ehdr.e_shoff + index * sizeof(Elf64_Shdr); }
};

inputs &in()
{
    static inputs *shared = new inputs;
    return *shared;
}

std::string file_in_dir(const std::string &name, const bytes &content)
{
    const auto path = in().dir / name;
    process_test::write_bytes(path, content);
    return path.string();
}

// A copy of `data` with `width` little-endian bytes of `value` at `offset`.
bytes patched(bytes data, size_t offset, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        data.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
    return data;
}

bytes compress(const bytes &input)
{
    unsigned int length = static_cast<unsigned int>(input.size() + input.size() / 100 + 600);
    bytes out(length);
    bytes source = input;
    source.reserve(1); // libbz2 refuses a null source, even of length 0
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &length,
                                       reinterpret_cast<char *>(source.data()),
                                       static_cast<unsigned int>(source.size()), 9, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

// A bzip2 stream of `prefix` followed by `zeros` zero bytes, compressed in
// pieces (never held whole in memory).
bytes compress_bomb(const bytes &prefix, size_t zeros)
{
    bz_stream bz{};
    EXPECT_EQ(BZ2_bzCompressInit(&bz, 9, 0, 0), BZ_OK);
    bytes out;
    std::vector<char> piece(1 << 20, 0);
    std::vector<char> buffer(1 << 16);
    auto feed = [&](const char *data, size_t size, int action) {
        bz.next_in = const_cast<char *>(data);
        bz.avail_in = static_cast<unsigned int>(size);
        for (;;) {
            bz.next_out = buffer.data();
            bz.avail_out = static_cast<unsigned int>(buffer.size());
            const int r = BZ2_bzCompress(&bz, action);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - bz.avail_out));
            if (action == BZ_FINISH ? r == BZ_STREAM_END : bz.avail_in == 0)
                break;
            EXPECT_TRUE(r == BZ_RUN_OK || r == BZ_FINISH_OK) << r;
        }
    };
    feed(reinterpret_cast<const char *>(prefix.data()), prefix.size(), BZ_RUN);
    for (size_t left = zeros; left > 0;) {
        const size_t n = std::min(left, piece.size());
        feed(piece.data(), n, BZ_RUN);
        left -= n;
    }
    feed(nullptr, 0, BZ_FINISH);
    BZ2_bzCompressEnd(&bz);
    return out;
}

// The decompressed text table with the given entries.
bytes text_table(const std::vector<std::pair<tr::identifier, std::string>> &entries,
                 std::optional<uint32_t> count = std::nullopt, uint32_t format = 1,
                 const char *magic = "VBTX")
{
    bytes t(magic, magic + 4);
    auto put = [&](uint64_t v, int w) {
        for (int i = 0; i < w; ++i)
            t.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    put(format, 4);
    put(count ? *count : entries.size(), 4);
    for (const auto &[id, text] : entries) {
        t.insert(t.end(), id.begin(), id.end());
        put(text.size(), 2);
        t.insert(t.end(), text.begin(), text.end());
    }
    return t;
}

// A copy of the library whose .vorbel.trace_text holds `stream`.
std::string library_with_text(const std::string &name, const bytes &stream)
{
    const std::string section = file_in_dir(name + ".section", stream);
    const std::string out = (in().dir / (name + ".so")).string();
    const auto r =
        process_test::run({objcopy, "--update-section", ".vorbel.trace_text=" + section, library_file, out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return out;
}

// ---- Checks ------------------------------------------------------------------

// The tool refuses: status 1, one line on stderr (matching `pattern`),
// nothing on stdout, no signal, no time-out.
void expect_refused(const std::vector<std::string> &args, const std::string &pattern,
                    const std::string &label)
{
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto started = std::chrono::steady_clock::now();
    const auto r = process_test::run(argv, std::chrono::seconds(10));
    const auto took = std::chrono::steady_clock::now() - started;
    SCOPED_TRACE(label);
    if (std::getenv("VORBEL_TEST_VERBOSE") != nullptr)
        std::fprintf(stderr, "%-32s %s", label.c_str(), r.err.c_str());
    ASSERT_FALSE(r.timed_out);
    ASSERT_FALSE(r.signaled) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(process_test::count_lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("vorbel-trace: ", 0), 0u) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(pattern))) << r.err << " !~ " << pattern;
    EXPECT_LT(took, std::chrono::seconds(5));
}

void expect_library_refused(const bytes &library, const std::string &pattern, const std::string &label)
{
    EXPECT_THROW(tr::library_messages(library), tr::decode_error) << label;
    const std::string path = file_in_dir("bad.so", library);
    expect_refused({"messages", path}, pattern, label);
}

// ---- Library file: truncation --------------------------------------------------

std::set<size_t> truncation_offsets()
{
    const auto &i = in();
    const size_t size = i.library.size();
    std::set<size_t> offsets;
    for (size_t n = 0; n < std::min<size_t>(size, 4096); ++n)
        offsets.insert(n);
    for (size_t n = 4096; n < size; n += 61)
        offsets.insert(n);
    auto around = [&](size_t from, size_t to) {
        for (size_t n = from >= 64 ? from - 64 : 0; n < std::min(size, to + 64); ++n)
            offsets.insert(n);
    };
    around(i.ehdr.e_shoff, size);
    around(i.trace.sh_offset, i.trace.sh_offset + i.trace.sh_size);
    around(i.text.sh_offset, i.text.sh_offset + i.text.sh_size);
    return offsets;
}

TEST(DecoderRobustness, TruncatedLibraryInProcess)
{
    const auto &lib = in().library;
    ASSERT_EQ(tr::library_messages(lib).size(), 1u);
    for (size_t n : truncation_offsets())
        EXPECT_THROW(tr::library_messages(tr::byte_span(lib).first(n)), tr::decode_error) << n;
    // No error state lingers: the whole file still decodes.
    EXPECT_EQ(tr::library_messages(lib).size(), 1u);
}

TEST(DecoderRobustness, TruncatedLibraryTool)
{
    const auto &i = in();
    std::set<size_t> offsets = {0, 1, 3, 4, 16, 63, 64, 65, 1000, i.library.size() - 1};
    // A fixed number of runs whatever the build makes of the file's size.
    for (size_t k = 0; k < 48; ++k)
        offsets.insert(i.library.size() * k / 48);
    const size_t table_bytes = i.library.size() - i.ehdr.e_shoff;
    for (size_t k = 0; k < 24; ++k)
        offsets.insert(i.ehdr.e_shoff - 8 + table_bytes * k / 24);
    for (size_t base : {size_t(i.trace.sh_offset), size_t(i.text.sh_offset)})
        for (size_t n = base - 4; n < base + 40; n += 9)
            offsets.insert(n);
    for (size_t n : offsets) {
        const bytes cut(i.library.begin(), i.library.begin() + static_cast<long>(n));
        const std::string path = file_in_dir("cut.so", cut);
        expect_refused({"messages", path}, ".", "truncated at " + std::to_string(n));
    }
}

// ---- Library file: corrupted headers --------------------------------------------

TEST(DecoderRobustness, CorruptedElfHeaders)
{
    const auto &i = in();
    const bytes &lib = i.library;
    const uint64_t size = lib.size();
    const uint16_t shnum = i.ehdr.e_shnum;
    const size_t tr_h = i.header_offset(i.trace_index);
    const size_t tx_h = i.header_offset(i.text_index);
    const size_t str_h = i.header_offset(i.ehdr.e_shstrndx);
    struct patch {
        const char *what;
        size_t offset;
        uint64_t value;
        size_t width;
        const char *pattern;
    };
    const patch patches[] = {
        {"magic", 1, 'X', 1, "not an ELF file"},
        {"class", EI_CLASS, 7, 1, "ELF class"},
        {"big-endian", EI_DATA, ELFDATA2MSB, 1, "little-endian"},
        {"e_shoff 0", offsetof(Elf64_Ehdr, e_shoff), 0, 8, "."},
        {"e_shoff 1", offsetof(Elf64_Ehdr, e_shoff), 1, 8, "."},
        {"e_shoff size", offsetof(Elf64_Ehdr, e_shoff), size, 8, "."},
        {"e_shoff size-1", offsetof(Elf64_Ehdr, e_shoff), size - 1, 8, "."},
        {"e_shoff +1", offsetof(Elf64_Ehdr, e_shoff), i.ehdr.e_shoff + 1, 8, "."},
        {"e_shoff max", offsetof(Elf64_Ehdr, e_shoff), ~uint64_t{0}, 8, "."},
        {"e_shoff 2^63", offsetof(Elf64_Ehdr, e_shoff), uint64_t{1} << 63, 8, "."},
        {"e_shentsize 0", offsetof(Elf64_Ehdr, e_shentsize), 0, 2, "."},
        {"e_shentsize 1", offsetof(Elf64_Ehdr, e_shentsize), 1, 2, "."},
        {"e_shentsize 63", offsetof(Elf64_Ehdr, e_shentsize), 63, 2, "."},
        {"e_shentsize 65", offsetof(Elf64_Ehdr, e_shentsize), 65, 2, "."},
        {"e_shentsize 128", offsetof(Elf64_Ehdr, e_shentsize), 128, 2, "."},
        {"e_shentsize max", offsetof(Elf64_Ehdr, e_shentsize), 0xffff, 2, "."},
        {"e_shnum 0", offsetof(Elf64_Ehdr, e_shnum), 0, 2, "."},
        {"e_shnum 1", offsetof(Elf64_Ehdr, e_shnum), 1, 2, "."},
        {"e_shnum +1", offsetof(Elf64_Ehdr, e_shnum), shnum + 1u, 2, "."},
        {"e_shnum max", offsetof(Elf64_Ehdr, e_shnum), 0xffff, 2, "."},
        {"e_shstrndx 0", offsetof(Elf64_Ehdr, e_shstrndx), 0, 2, "."},
        {"e_shstrndx shnum", offsetof(Elf64_Ehdr, e_shstrndx), shnum, 2, "."},
        {"e_shstrndx max", offsetof(Elf64_Ehdr, e_shstrndx), 0xffff, 2, "."},
        {"e_shstrndx trace", offsetof(Elf64_Ehdr, e_shstrndx), i.trace_index, 2, "."},
        {"text offset size", tx_h + offsetof(Elf64_Shdr, sh_offset), size, 8, "outside the file"},
        {"text offset near end", tx_h + offsetof(Elf64_Shdr, sh_offset), size - 10, 8, "outside the file"},
        {"text offset max", tx_h + offsetof(Elf64_Shdr, sh_offset), ~uint64_t{0}, 8, "outside"},
        {"text offset 2^63", tx_h + offsetof(Elf64_Shdr, sh_offset), uint64_t{1} << 63, 8, "outside"},
        {"text size +file", tx_h + offsetof(Elf64_Shdr, sh_size), size, 8, "outside the file"},
        {"text size max", tx_h + offsetof(Elf64_Shdr, sh_size), ~uint64_t{0}, 8, "outside"},
        {"text size 0", tx_h + offsetof(Elf64_Shdr, sh_size), 0, 8, "truncated bzip2"},
        {"text size -1", tx_h + offsetof(Elf64_Shdr, sh_size), i.text.sh_size - 1, 8, "truncated bzip2"},
        {"text size +1", tx_h + offsetof(Elf64_Shdr, sh_size), i.text.sh_size + 1, 8, "trailing"},
        {"text nobits", tx_h + offsetof(Elf64_Shdr, sh_type), SHT_NOBITS, 4, "no bytes"},
        {"text compressed", tx_h + offsetof(Elf64_Shdr, sh_flags), SHF_COMPRESSED, 8, "compressed"},
        {"trace offset size", tr_h + offsetof(Elf64_Shdr, sh_offset), size, 8, "outside"},
        {"trace offset max", tr_h + offsetof(Elf64_Shdr, sh_offset), ~uint64_t{0}, 8, "outside"},
        {"trace size max", tr_h + offsetof(Elf64_Shdr, sh_size), ~uint64_t{0}, 8, "outside"},
        {"trace size 0", tr_h + offsetof(Elf64_Shdr, sh_size), 0, 8, "truncated"},
        {"trace size 27", tr_h + offsetof(Elf64_Shdr, sh_size), 27, 8, "whole number"},
        {"trace size 29", tr_h + offsetof(Elf64_Shdr, sh_size), 29, 8, "whole number"},
        {"trace not alloc", tr_h + offsetof(Elf64_Shdr, sh_flags), 0, 8, "SHF_ALLOC"},
        {"trace nobits", tr_h + offsetof(Elf64_Shdr, sh_type), SHT_NOBITS, 4, "no bytes"},
        {"trace offset +4", tr_h + offsetof(Elf64_Shdr, sh_offset), i.trace.sh_offset + 4, 8, "."},
        {"trace named like text", tr_h + offsetof(Elf64_Shdr, sh_name), i.text.sh_name, 4,
         "more than one section .vorbel.trace_text"},
        {"text named like trace", tx_h + offsetof(Elf64_Shdr, sh_name), i.trace.sh_name, 4,
         "more than one section .vorbel.trace"},
        {"trace name out of range", tr_h + offsetof(Elf64_Shdr, sh_name), 0xffffff, 4, "section name"},
        {"trace name renamed", tr_h + offsetof(Elf64_Shdr, sh_name), i.trace.sh_name + 1, 4,
         "no section .vorbel.trace\n"},
        {"names offset size", str_h + offsetof(Elf64_Shdr, sh_offset), size, 8, "."},
        {"names size max", str_h + offsetof(Elf64_Shdr, sh_size), ~uint64_t{0}, 8, "."},
        {"names type progbits", str_h + offsetof(Elf64_Shdr, sh_type), SHT_PROGBITS, 4, "."},
    };
    for (const auto &p : patches)
        expect_library_refused(patched(lib, p.offset, p.value, p.width), p.pattern, p.what);
}

// ---- bzip2 stream and text table -------------------------------------------------

TEST(DecoderRobustness, BzipStreamEveryPrefixAndFlipInProcess)
{
    const auto &i = in();
    const auto expected = tr::parse_text_table(tr::decompress_bzip2(i.stream));
    for (size_t n = 0; n < i.stream.size(); ++n)
        EXPECT_THROW(tr::decompress_bzip2(tr::byte_span(i.stream).first(n)), tr::decode_error) << n;
    for (size_t at = 0; at < i.stream.size(); ++at) {
        for (unsigned char flip : {0x01, 0x80, 0xff}) {
            bytes s = i.stream;
            s[at] ^= flip;
            // Either refused, or (a flip in the final padding bits) the same table.
            try {
                const auto table = tr::parse_text_table(tr::decompress_bzip2(s));
                ASSERT_EQ(table.size(), expected.size()) << at;
                EXPECT_EQ(table[0].text, expected[0].text) << at;
            } catch (const tr::decode_error &) {
            }
        }
    }
}

TEST(DecoderRobustness, BrokenTextSection)
{
    const auto &i = in();
    const std::string text = " stackoverflow in gbt stack";
    tr::identifier other_id = i.id;
    other_id[0] ^= 1;
    auto flipped = [&](size_t at) {
        bytes s = i.stream;
        s.at(at) ^= 0x55;
        return s;
    };
    auto cut = [&](size_t n) { return bytes(i.stream.begin(), i.stream.begin() + long(n)); };
    bytes trailing = i.stream;
    trailing.push_back(0);
    bytes twice = i.stream;
    twice.insert(twice.end(), i.stream.begin(), i.stream.end());
    bytes table_trailing = text_table({{i.id, text}});
    table_trailing.push_back('x');

    struct section_case {
        const char *what;
        bytes stream;
        const char *pattern;
    };
    const std::vector<section_case> cases = {
        {"not bzip2", flipped(0), "not a bzip2 stream"},
        {"corrupt at 20", flipped(20), "corrupt bzip2 stream"},
        {"corrupt at 50", flipped(50), "corrupt bzip2 stream"},
        {"corrupt at 90", flipped(90), "corrupt bzip2 stream"},
        {"truncated to 1", cut(1), "truncated bzip2 stream|not a bzip2"},
        {"truncated to 10", cut(10), "truncated bzip2 stream"},
        {"truncated to 60", cut(60), "truncated bzip2 stream"},
        {"truncated by 1", cut(i.stream.size() - 1), "truncated bzip2 stream"},
        {"trailing byte", trailing, "trailing bytes"},
        {"two streams", twice, "trailing bytes"},
        {"bomb of zeros", compress_bomb({}, 100'000'000), "exceeds 1048576 bytes"},
        {"bomb after a header", compress_bomb(text_table({{i.id, text}}), 100'000'000),
         "exceeds 1048576 bytes"},
        {"table magic", compress(text_table({{i.id, text}}, std::nullopt, 1, "VBTY")), "bad magic"},
        {"table format", compress(text_table({{i.id, text}}, std::nullopt, 2)), "format 2"},
        {"table count high", compress(text_table({{i.id, text}}, 2)), "truncated text table"},
        {"table count huge", compress(text_table({{i.id, text}}, 0xffffffff)), "truncated text table"},
        {"table count 0", compress(text_table({{i.id, text}}, 0)), "trailing bytes"},
        {"table trailing", compress(table_trailing), "trailing bytes"},
        {"table header only", compress(bytes{'V', 'B', 'T'}), "truncated text table"},
        {"empty table", compress({}), "truncated text table"},
        {"text shorter", compress(text_table({{i.id, text.substr(1)}})),
         "text of 26 bytes, .vorbel.trace says 27"},
        {"text longer", compress(text_table({{i.id, text + "!"}})), "text of 28 bytes"},
        {"no text for the id", compress(text_table({{other_id, text}})), "has no text"},
        {"duplicate entries", compress(text_table({{i.id, text}, {i.id, text}})), "duplicate"},
        {"text length past the end", compress(patched(text_table({{i.id, text}}), 12 + 16, 0xffff, 2)),
         "truncated text table"},
    };
    for (const auto &c : cases) {
        const std::string lib = library_with_text(c.what, c.stream);
        EXPECT_THROW(tr::library_messages(process_test::read_bytes(lib)), tr::decode_error) << c.what;
        expect_refused({"messages", lib}, c.pattern, c.what);
    }
    // An empty section: objcopy leaves a zero-sized section.
    const std::string empty = library_with_text("empty-text", {});
    expect_refused({"messages", empty}, "truncated bzip2 stream|no bytes", "empty text section");
    // Extra entries without an identifier record are harmless.
    const std::string extra =
        library_with_text("extra", compress(text_table({{other_id, "other"}, {i.id, text}})));
    const auto r = process_test::run({tool, "messages", extra});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, tr::hex(i.id) + " \"" + text + "\"\n");
}

// ---- Dumps ---------------------------------------------------------------------

struct dump_builder {
    std::vector<std::pair<uint16_t, std::string>> modules;
    struct record {
        uint64_t sequence;
        uint32_t module;
        tr::identifier id;
    };
    std::vector<record> records;

    bytes build() const
    {
        bytes d{'V', 'B', 'T', 'D'};
        auto put = [&](uint64_t v, int w) {
            for (int i = 0; i < w; ++i)
                d.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        put(1, 4);
        put(modules.size(), 4);
        put(records.size(), 4);
        for (const auto &[id, name] : modules) {
            put(id, 2);
            put(name.size(), 2);
            d.insert(d.end(), name.begin(), name.end());
        }
        for (const auto &r : records) {
            put(r.sequence, 8);
            put(r.module, 4);
            d.insert(d.end(), r.id.begin(), r.id.end());
        }
        return d;
    }
};

dump_builder good_dump()
{
    return {{{1, "vorbel"}, {3, "other"}}, {{1, 1, in().id}, {2, 3, in().id}, {7, 1, in().id}}};
}

TEST(DecoderRobustness, GoodDumpDecodes)
{
    const std::string path = file_in_dir("good.dump", good_dump().build());
    const auto r = process_test::run({tool, "decode", library_file, path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string m = ": \" stackoverflow in gbt stack\"\n";
    EXPECT_EQ(r.out, "#1 vorbel" + m + "#2 other" + m + "#7 vorbel" + m);
}

TEST(DecoderRobustness, TruncatedDumpAtEveryOffset)
{
    const bytes good = good_dump().build();
    const auto messages = tr::library_messages(in().library);
    EXPECT_EQ(tr::decode_records(messages, tr::parse_dump(good)).size(), 3u);
    for (size_t n = 0; n < good.size(); ++n) {
        const bytes cut(good.begin(), good.begin() + long(n));
        EXPECT_THROW(tr::parse_dump(cut), tr::decode_error) << n;
        const std::string path = file_in_dir("cut.dump", cut);
        expect_refused({"decode", library_file, path}, "cut.dump: (truncated dump|not a trace)",
                       "dump cut at " + std::to_string(n));
    }
}

TEST(DecoderRobustness, BadDumps)
{
    const auto &i = in();
    tr::identifier unknown = i.id;
    unknown[15] ^= 0xff;
    auto with = [](auto change) {
        dump_builder d = good_dump();
        change(d);
        return d.build();
    };
    bytes trailing = good_dump().build();
    trailing.push_back(0);
    const bytes good = good_dump().build();
    struct dump_case {
        const char *what;
        bytes content;
        std::string pattern;
    };
    const std::vector<dump_case> cases = {
        {"unknown identifier", with([&](dump_builder &d) { d.records[1].id = unknown; }),
         "record #2: unknown identifier " + tr::hex(unknown).substr(0, 8)},
        {"unregistered module", with([](dump_builder &d) { d.records[2].module = 2; }),
         "record #7 names unregistered module 2"},
        {"module 0", with([](dump_builder &d) { d.records[0].module = 0; }), "unregistered module 0"},
        {"module beyond u16", with([](dump_builder &d) { d.records[0].module = 0x10001; }),
         "unregistered module 65537"},
        {"no modules", with([](dump_builder &d) { d.modules.clear(); }), "unregistered module"},
        {"duplicate module id", with([](dump_builder &d) {
             d.modules.push_back({1, "again"});
         }),
         "registered twice"},
        {"trailing byte", trailing, "trailing bytes"},
        {"magic", patched(good, 0, 'X', 1), "not a trace dump"},
        {"format 0", patched(good, 4, 0, 4), "format 0"},
        {"format 2", patched(good, 4, 2, 4), "format 2"},
        {"module count huge", patched(good, 8, 0xffffffff, 4), "truncated dump"},
        {"module count +1", patched(good, 8, 3, 4), "truncated dump|trailing|registered twice"},
        {"record count huge", patched(good, 12, 0xffffffff, 4), "truncated dump"},
        {"record count +1", patched(good, 12, 4, 4), "truncated dump"},
        {"record count -1", patched(good, 12, 2, 4), "trailing bytes"},
        {"name length huge", patched(good, 16 + 2, 0xffff, 2), "truncated dump"},
        {"empty", {}, "truncated dump"},
    };
    for (const auto &c : cases) {
        const std::string path = file_in_dir("bad.dump", c.content);
        expect_refused({"decode", library_file, path}, c.pattern, c.what);
    }
}

TEST(DecoderRobustness, FilesThatCannotBeRead)
{
    // Sparse files just over the size cap: refused without being read.
    const auto big = (in().dir / "big").string();
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(tr::max_input_bytes) + 1), 0);
    ::close(fd);
    const std::string dir = in().dir.path().string();
    const std::string missing = dir + "/missing";
    const std::string empty = file_in_dir("empty", {});
    const std::string text = file_in_dir("text", bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string good = file_in_dir("good.dump", good_dump().build());
    struct file_case {
        std::vector<std::string> args;
        const char *pattern;
    };
    const std::vector<file_case> cases = {
        {{"messages", big}, "larger than 268435456 bytes"},
        {{"decode", library_file, big}, "larger than 268435456 bytes"},
        {{"messages", missing}, "cannot open: No such file"},
        {{"decode", library_file, missing}, "cannot open"},
        {{"decode", missing, good}, "cannot open"},
        {{"messages", dir}, "is a directory"},
        {{"decode", library_file, dir}, "is a directory"},
        {{"messages", empty}, "not an ELF file"},
        {{"messages", text}, "not an ELF file"},
        {{"messages", "/dev/null"}, "not an ELF file"},
        {{"decode", library_file, empty}, "truncated dump"},
        {{"decode", library_file, library_file}, "not a trace dump"},
        {{"decode", good, good}, "not an ELF file"},
    };
    for (const auto &c : cases)
        expect_refused(c.args, c.pattern, c.args.back());
}

TEST(DecoderRobustness, UsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"messages"},
        {"messages", library_file, "extra"},
        {"decode", library_file},
        {"decode", library_file, "a", "b"},
        {"list", library_file},
    };
    for (const auto &args : cases) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = process_test::run(argv);
        EXPECT_EQ(r.exit_code, 2) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: vorbel-trace"), std::string::npos);
    }
}

} // namespace
