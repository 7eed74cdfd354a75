// Trace module of libvorbel with the stand-in host's trace service: module
// registration, the two ELF sections of the library file, the message
// identifier against its definition, the message list of vorbel-trace, and
// dumps (hand-made, and one kept in data/) decoded by vorbel-trace.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "support/process.h"
#include "trace_decoder.h"
#include "vorbel/gbt.h"
#include "vorbel/standin_host.h"

namespace {

namespace tr = vorbel::trace;
using process_test::run;

const std::string library_file = VORBEL_LIBRARY_FILE;
const std::string tool = VORBEL_TRACE_TOOL;
const std::string message_text = " stackoverflow in gbt stack";
const std::filesystem::path data_dir = VORBEL_TRACE_DATA;

std::vector<unsigned char> library_bytes() { return tr::read_file(library_file.c_str()); }

// The loaded .vorbel.trace section of libvorbel in this process: the load
// base of the object loaded from the library file, plus the section address.
const unsigned char *loaded_trace_section()
{
    struct search {
        std::filesystem::path file;
        uintptr_t base = 0;
        bool found = false;
    } s{std::filesystem::canonical(library_file)};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<search *>(data);
            std::error_code ec;
            if (info->dlpi_name == nullptr || *info->dlpi_name == '\0' ||
                std::filesystem::canonical(info->dlpi_name, ec) != s->file)
                return 0;
            s->base = info->dlpi_addr;
            s->found = true;
            return 1;
        },
        &s);
    EXPECT_TRUE(s.found);
    const auto bytes = library_bytes();
    const auto sections = tr::find_trace_sections(bytes);
    return reinterpret_cast<const unsigned char *>(s.base + sections.trace.address);
}

// The address of the library's one message identifier, in loaded memory.
const void *loaded_identifier() { return loaded_trace_section() + 4; }

std::string identifier_hex()
{
    const auto bytes = library_bytes();
    const auto records = tr::parse_trace_section(tr::find_trace_sections(bytes).trace.bytes);
    return tr::hex(records.at(0).id);
}

uint16_t register_vorbel()
{
    EXPECT_EQ(vorbel_trace_init(), 0);
    return g_vorbel_trace_module_id;
}

TEST(Trace, InitRegistersTheModule)
{
    EXPECT_EQ(vorbel_trace_init(), 0);
    const uint16_t id = g_vorbel_trace_module_id;
    EXPECT_NE(id, 0);
    // Registering again keeps the id; another module gets another one.
    EXPECT_EQ(vorbel_trace_init(), 0);
    EXPECT_EQ(g_vorbel_trace_module_id, id);
    uint16_t other = 0;
    uint32_t state = 0;
    EXPECT_EQ(__trc_register_module("other-module", &other, &state), 0);
    EXPECT_NE(other, 0);
    EXPECT_NE(other, id);
}

TEST(Trace, LibraryFileSections)
{
    const auto bytes = library_bytes();
    const auto sections = tr::find_trace_sections(bytes);
    EXPECT_NE(sections.trace.flags & SHF_ALLOC, 0u);
    EXPECT_EQ(sections.trace.flags & SHF_WRITE, 0u);
    EXPECT_EQ(sections.trace.type, uint32_t{SHT_PROGBITS});
    ASSERT_EQ(sections.trace.bytes.size(), 4u + 24u);
    uint32_t format;
    std::memcpy(&format, sections.trace.bytes.data(), 4);
    EXPECT_EQ(format, 1u);
    const auto records = tr::parse_trace_section(sections.trace.bytes);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text_length, 27u);
    EXPECT_EQ(sections.trace_text.flags & SHF_ALLOC, 0u);
    const auto table = tr::parse_text_table(tr::decompress_bzip2(sections.trace_text.bytes));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].id, records[0].id);
    EXPECT_EQ(table[0].text, message_text);
}

// Each encoder gives back the very bytes its decoder read: the library's two
// sections and a dump as written by the build and the stand-in host, and
// records whose fields all differ, in the layout of trace_format.h, so that a
// field written into another's slot shows.
TEST(Trace, EncodersGiveBackTheDecodedBytes)
{
    using bytes = std::vector<unsigned char>;
    const auto library = library_bytes();
    const auto sections = tr::find_trace_sections(library);
    const bytes section(sections.trace.bytes.begin(), sections.trace.bytes.end());
    EXPECT_EQ(tr::encode_trace_section(tr::parse_trace_section(section)), section);
    const bytes table = tr::decompress_bzip2(sections.trace_text.bytes);
    EXPECT_EQ(tr::encode_text_table(tr::parse_text_table(table)), table);
    process_test::temp_dir dir;
    __trc_record(loaded_identifier(), 0, register_vorbel(), 0);
    const auto dump_path = dir / "round-trip.dump";
    ASSERT_EQ(vorbel_host_trace_dump(dump_path.c_str()), 0);
    const bytes dump = process_test::read_bytes(dump_path);
    EXPECT_EQ(tr::encode_dump(tr::parse_dump(dump)), dump);

    auto id = [](unsigned char first) {
        tr::identifier out;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<unsigned char>(first + i);
        return out;
    };
    const std::vector<tr::identifier_record> records = {{id(0x10), 0x04030201, 0x0605, 0x0807},
                                                        {id(0x30), 0x24232221, 0x2625, 0x2827}};
    bytes expected = {0x01, 0x00, 0x00, 0x00}; // the format word
    auto append = [&](const tr::identifier &record_id, std::initializer_list<unsigned char> fields) {
        expected.insert(expected.end(), record_id.begin(), record_id.end());
        expected.insert(expected.end(), fields); // argument count, text length, reserved
    };
    append(records[0].id, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    append(records[1].id, {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28});
    const bytes encoded = tr::encode_trace_section(records);
    EXPECT_EQ(encoded, expected);
    const auto decoded = tr::parse_trace_section(encoded);
    ASSERT_EQ(decoded.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(decoded[i].id, records[i].id);
        EXPECT_EQ(decoded[i].argument_count, records[i].argument_count);
        EXPECT_EQ(decoded[i].text_length, records[i].text_length);
        EXPECT_EQ(decoded[i].reserved, records[i].reserved);
    }
}

TEST(Trace, LoadedSectionIsTheFileSection)
{
    const auto bytes = library_bytes();
    const auto sections = tr::find_trace_sections(bytes);
    const unsigned char *loaded = loaded_trace_section();
    EXPECT_TRUE(std::equal(sections.trace.bytes.begin(), sections.trace.bytes.end(), loaded));
}

// FNV-1a with the published 128-bit offset basis and prime, computed here on
// four 32-bit limbs (most significant first) rather than on the generator's
// 128-bit integer; the result in big-endian byte order.
std::array<unsigned char, 16> fnv1a_128(std::string_view bytes)
{
    std::uint32_t h[4] = {0x6c62272e, 0x07bb0142, 0x62b82175, 0x6295c58d};
    const std::uint32_t prime[4] = {0x00000000, 0x01000000, 0x00000000, 0x0000013b};
    for (unsigned char c : bytes) {
        h[3] ^= c;
        // h * prime mod 2^128: limb i times limb j lands in limb i + j - 3.
        std::uint32_t product[4] = {};
        for (int i = 3; i >= 0; --i) {
            std::uint64_t carry = 0;
            for (int j = 3; i + j - 3 >= 0; --j) {
                const int k = i + j - 3;
                const std::uint64_t t = std::uint64_t{h[i]} * prime[j] + product[k] + carry;
                product[k] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
        }
        std::copy(product, product + 4, h);
    }
    std::array<unsigned char, 16> out{};
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<unsigned char>(h[i / 4] >> (8 * (3 - i % 4)));
    return out;
}

// What the identifier of the one message hashes: its module, its name in
// src/trace/trace_messages.def and its text, separated by NULs.
const std::string hashed_definition = std::string("vorbel") + '\0' + "STACK_OVERFLOW" + '\0' + message_text;

std::string hex_of(const std::array<unsigned char, 16> &bytes)
{
    tr::identifier id;
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return tr::hex(id);
}

TEST(Trace, IndependentHashMatchesPublishedVectors)
{
    EXPECT_EQ(hex_of(fnv1a_128("")), "6c62272e07bb014262b821756295c58d");
    EXPECT_EQ(hex_of(fnv1a_128("a")), "d228cb696f1a8caf78912b704e4a8964");
    EXPECT_EQ(hex_of(fnv1a_128("foobar")), "343e1662793c64bf6f0d3597ba446f18");
}

// A message's identifier is FNV-1a 128 of "vorbel", NUL, its name, NUL, its
// text, most significant byte first: the same in both sections, in the
// loaded section and in vorbel-trace's listing. Listing and decoding only
// compare the sections with each other; this value is computed apart.
TEST(Trace, IdentifierIsTheHashOfModuleNameAndText)
{
    const auto expected = fnv1a_128(hashed_definition);
    // The same, as computed once by a separate FNV-1a implementation.
    EXPECT_EQ(hex_of(expected), "dab2b0c6c25ef7143a1327234f8941dc");

    const auto bytes = library_bytes();
    const auto sections = tr::find_trace_sections(bytes);
    const auto records = tr::parse_trace_section(sections.trace.bytes);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), records[0].id.begin()));
    const auto table = tr::parse_text_table(tr::decompress_bzip2(sections.trace_text.bytes));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), table[0].id.begin()));
    const auto *loaded = static_cast<const unsigned char *>(loaded_identifier());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), loaded));
    const auto r = run({tool, "messages", library_file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, hex_of(expected) + " \"" + message_text + "\"\n");
}

// A dump written once by the stand-in host from the library's real records
// (data/README.md) decodes against this build to the text kept beside it.
TEST(Trace, KeptDumpDecodesToTheKeptText)
{
    const auto dump_file = data_dir / "stack_overflow.dump";
    const auto d = tr::parse_dump(process_test::read_bytes(dump_file));
    ASSERT_EQ(d.records.size(), 2u);
    const auto expected_id = fnv1a_128(hashed_definition);
    for (const auto &record : d.records)
        EXPECT_TRUE(std::equal(expected_id.begin(), expected_id.end(), record.id.begin()));

    const auto kept = process_test::read_bytes(data_dir / "stack_overflow.decoded");
    const auto r = run({tool, "decode", library_file, dump_file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(kept.begin(), kept.end()));
}

TEST(Trace, MessagesCommandListsTheMessage)
{
    const auto r = run({tool, "messages", library_file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, identifier_hex() + " \"" + message_text + "\"\n");
}

TEST(Trace, DumpOfHandMadeRecordsDecodes)
{
    process_test::temp_dir dir;
    const uint16_t vorbel = register_vorbel();
    uint16_t other = 0;
    uint32_t state = 0;
    ASSERT_EQ(__trc_register_module("other-module", &other, &state), 0);
    vorbel_host_trace_clear();
    EXPECT_EQ(vorbel_host_trace_count(), 0u);
    const void *id = loaded_identifier();
    __trc_record(id, 0, vorbel, 0);
    __trc_record(id, 0, other, 0);
    __trc_record(id, 0, vorbel, 0);
    EXPECT_EQ(vorbel_host_trace_count(), 3u);
    const auto path = dir / "trace.dump";
    ASSERT_EQ(vorbel_host_trace_dump(path.c_str()), 0);

    const auto file = process_test::read_bytes(path);
    const auto d = tr::parse_dump(file);
    ASSERT_EQ(d.records.size(), 3u);
    const uint64_t first = d.records[0].sequence;
    EXPECT_GE(first, 1u);
    const char *names[] = {"vorbel", "other-module", "vorbel"};
    std::string expected;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.records[i].sequence, first + i);
        expected.append("#").append(std::to_string(first + i)).append(" ").append(names[i]);
        expected.append(": \"").append(message_text).append("\"\n");
    }
    const auto r = run({tool, "decode", library_file, path.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
}

// The dump's bytes, field by field (the layout of vorbel_host_trace_dump).
TEST(Trace, DumpLayout)
{
    process_test::temp_dir dir;
    const uint16_t vorbel = register_vorbel();
    vorbel_host_trace_clear();
    const unsigned char id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    __trc_record(id, 0, vorbel, 0);
    const auto path = dir / "layout.dump";
    ASSERT_EQ(vorbel_host_trace_dump(path.c_str()), 0);
    const auto f = process_test::read_bytes(path);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t{f.at(at + i)} << (8 * i);
        return v;
    };
    ASSERT_GE(f.size(), 16u + 28u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "VBTD");
    EXPECT_EQ(u32(4), 1u);
    const uint32_t modules = u32(8);
    EXPECT_GE(modules, 1u);
    EXPECT_EQ(u32(12), 1u);
    // The module table: u16 id, u16 length, name.
    size_t at = 16;
    bool found = false;
    for (uint32_t m = 0; m < modules; ++m) {
        const uint16_t mid = static_cast<uint16_t>(f.at(at) | f.at(at + 1) << 8);
        const size_t length = f.at(at + 2) | f.at(at + 3) << 8;
        const std::string name(f.begin() + at + 4, f.begin() + at + 4 + length);
        found |= mid == vorbel && name == "vorbel";
        at += 4 + length;
    }
    EXPECT_TRUE(found);
    ASSERT_EQ(f.size(), at + 28);
    uint64_t sequence = 0;
    for (int i = 0; i < 8; ++i)
        sequence |= uint64_t{f[at + i]} << (8 * i);
    EXPECT_GE(sequence, 1u);
    EXPECT_EQ(u32(at + 8), vorbel);
    EXPECT_TRUE(std::equal(id, id + 16, f.begin() + at + 12));
}

TEST(Trace, UnknownIdentifierFailsTheDecode)
{
    process_test::temp_dir dir;
    const uint16_t vorbel = register_vorbel();
    vorbel_host_trace_clear();
    __trc_record(loaded_identifier(), 0, vorbel, 0);
    const unsigned char unknown[16] = {0xde, 0xad};
    __trc_record(unknown, 0, vorbel, 0);
    const auto path = dir / "unknown.dump";
    ASSERT_EQ(vorbel_host_trace_dump(path.c_str()), 0);
    const auto r = run({tool, "decode", library_file, path.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, ""); // nothing printed, not even the good record
    EXPECT_EQ(process_test::count_lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("vorbel-trace: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("unknown identifier dead0000"), std::string::npos) << r.err;
}

TEST(Trace, ConcurrentRecordsAreAllKept)
{
    process_test::temp_dir dir;
    const uint16_t vorbel = register_vorbel();
    vorbel_host_trace_clear();
    constexpr int threads = 4, per_thread = 1000;
    const void *id = loaded_identifier();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i)
                __trc_record(id, 0, vorbel, 0);
        });
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(vorbel_host_trace_count(), size_t{threads * per_thread});
    const auto path = dir / "concurrent.dump";
    ASSERT_EQ(vorbel_host_trace_dump(path.c_str()), 0);
    const auto d = tr::parse_dump(process_test::read_bytes(path));
    ASSERT_EQ(d.records.size(), size_t{threads * per_thread});
    for (size_t i = 1; i < d.records.size(); ++i)
        ASSERT_EQ(d.records[i].sequence, d.records[0].sequence + i);
}

TEST(Trace, DumpToAnUnwritablePathFails)
{
    errno = 0;
    EXPECT_EQ(vorbel_host_trace_dump("/nonexistent-directory/trace.dump"), -1);
    EXPECT_NE(errno, 0);
}

} // namespace
