// Encoders and decoders of the trace formats of contract/trace_format.h, one
// pair per layout: the build's generator and the stand-in host write with
// them, vorbel-trace and the fuzz target read (and write back) with them.
// Header-only, for hosted tools: not for the library, which is built without
// exceptions and without the C++ runtime.
//
// Decoders take untrusted bytes. Each either returns the complete content or
// throws decode_error with a one-line message; none reads outside its span
// or reserves more than its input can hold.
//
// Encoders take what a decoder gives back, and give back the very bytes it
// was decoded from. Their preconditions (what every decoded value meets):
// counts fit a u32, texts and module names are at most 65535 bytes.
#ifndef VORBEL_CONTRACT_TRACE_CODEC_H
#define VORBEL_CONTRACT_TRACE_CODEC_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/trace_format.h"

namespace vorbel::trace {

using byte_span = std::span<const unsigned char>;

struct decode_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One entry of the text table.
struct text_entry {
    identifier id{};
    std::string text;
};

struct dump_module {
    std::uint16_t id = 0;
    std::string name;
};

struct dump_record {
    std::uint64_t sequence = 0;
    std::uint32_t module_id = 0;
    identifier id{};
};

struct dump {
    std::vector<dump_module> modules;
    std::vector<dump_record> records;
};

// The identifier of message NAME with `text` in `module` (trace_format.h).
inline identifier message_identifier(std::string_view module, std::string_view name, std::string_view text)
{
    using uint128 = unsigned __int128;
    const uint128 prime = (uint128{0x0000000001000000} << 64) | 0x000000000000013B;
    uint128 hash = (uint128{0x6c62272e07bb0142} << 64) | 0x62b821756295c58d;
    auto mix = [&](std::string_view bytes) {
        for (char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= prime;
        }
    };
    mix(module);
    mix(std::string_view("\0", 1));
    mix(name);
    mix(std::string_view("\0", 1));
    mix(text);
    identifier out;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(hash >> (8 * (out.size() - 1 - i)));
    return out;
}

// 32 lowercase hex digits.
inline std::string hex(const identifier &id)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char byte : id) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

namespace codec_detail {

[[noreturn]] inline void fail(const std::string &what) { throw decode_error(what); }

class writer {
public:
    explicit writer(std::size_t size) { bytes_.reserve(size); }

    void le(std::uint64_t value, std::size_t width)
    {
        for (std::size_t i = 0; i < width; ++i)
            bytes_.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    void u16(std::uint64_t value) { le(value, 2); }
    void u32(std::uint64_t value) { le(value, 4); }
    void u64(std::uint64_t value) { le(value, 8); }
    void put(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
    void put(const identifier &id) { bytes_.insert(bytes_.end(), id.begin(), id.end()); }

    std::vector<unsigned char> take() { return std::move(bytes_); }

private:
    std::vector<unsigned char> bytes_;
};

// Bounds-checked little-endian reader over a span.
class reader {
public:
    explicit reader(byte_span bytes, const char *what) : bytes_(bytes), what_(what) {}

    std::size_t remaining() const { return bytes_.size() - position_; }
    bool at_end() const { return position_ == bytes_.size(); }

    byte_span take(std::size_t count)
    {
        if (count > remaining())
            fail(std::string("truncated ") + what_);
        const auto part = bytes_.subspan(position_, count);
        position_ += count;
        return part;
    }

    std::uint64_t le(std::size_t width)
    {
        const auto part = take(width);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= std::uint64_t{part[i]} << (8 * i);
        return value;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(le(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
    std::uint64_t u64() { return le(8); }

    identifier id()
    {
        identifier out;
        const auto part = take(out.size());
        std::copy(part.begin(), part.end(), out.begin());
        return out;
    }

    std::string text(std::size_t length)
    {
        const auto part = take(length);
        return std::string(reinterpret_cast<const char *>(part.data()), part.size());
    }

    bool magic(std::string_view expected)
    {
        const auto part = take(expected.size());
        return std::equal(expected.begin(), expected.end(), part.begin());
    }

private:
    byte_span bytes_;
    std::size_t position_ = 0;
    const char *what_;
};

} // namespace codec_detail

// ---- .vorbel.trace ----------------------------------------------------------------

inline std::vector<unsigned char> encode_trace_section(const std::vector<identifier_record> &records)
{
    codec_detail::writer out(trace_section_header_bytes + records.size() * identifier_record_bytes);
    out.u32(trace_section_format);
    for (const auto &r : records) {
        out.put(r.id);
        out.u32(r.argument_count);
        out.u16(r.text_length);
        out.u16(r.reserved);
    }
    return out.take();
}

// The format word, then whole records, nothing else; identifiers unique.
inline std::vector<identifier_record> parse_trace_section(byte_span section)
{
    using codec_detail::fail;
    codec_detail::reader in(section, "section " VORBEL_TRACE_SECTION);
    const auto format = in.u32();
    if (format != trace_section_format)
        fail("section " VORBEL_TRACE_SECTION " has format " + std::to_string(format) + ", expected " +
             std::to_string(trace_section_format));
    if (in.remaining() % identifier_record_bytes != 0)
        fail("section " VORBEL_TRACE_SECTION ": " + std::to_string(in.remaining()) +
             " bytes after the format word, not a whole number of " +
             std::to_string(identifier_record_bytes) + "-byte records");
    std::vector<identifier_record> records;
    records.reserve(in.remaining() / identifier_record_bytes);
    std::set<identifier> seen;
    while (!in.at_end()) {
        identifier_record record;
        record.id = in.id();
        record.argument_count = in.u32();
        record.text_length = in.u16();
        record.reserved = in.u16(); // not checked: kept for the encoder
        if (!seen.insert(record.id).second)
            fail("section " VORBEL_TRACE_SECTION ": duplicate identifier " + hex(record.id));
        records.push_back(record);
    }
    return records;
}

// ---- Text table --------------------------------------------------------------------

inline std::vector<unsigned char> encode_text_table(const std::vector<text_entry> &entries)
{
    std::size_t size = text_table_header_bytes;
    for (const auto &e : entries)
        size += text_entry_min_bytes + e.text.size();
    codec_detail::writer out(size);
    out.put(text_table_magic);
    out.u32(text_table_format);
    out.u32(entries.size());
    for (const auto &e : entries) {
        out.put(e.id);
        out.u16(e.text.size());
        out.put(e.text);
    }
    return out.take();
}

// Magic, format, count, exactly that many entries, nothing else; identifiers
// unique.
inline std::vector<text_entry> parse_text_table(byte_span table)
{
    using codec_detail::fail;
    codec_detail::reader in(table, "text table");
    if (!in.magic(text_table_magic))
        fail("text table: bad magic, expected \"" + std::string(text_table_magic) + "\"");
    const auto format = in.u32();
    if (format != text_table_format)
        fail("text table has format " + std::to_string(format) + ", expected " +
             std::to_string(text_table_format));
    const auto count = in.u32();
    // A count beyond what the bytes left can hold is a lie.
    if (count > in.remaining() / text_entry_min_bytes)
        fail("truncated text table: " + std::to_string(count) + " entries announced");
    std::vector<text_entry> entries;
    entries.reserve(count);
    std::set<identifier> seen;
    for (std::uint32_t i = 0; i < count; ++i) {
        text_entry entry;
        entry.id = in.id();
        entry.text = in.text(in.u16());
        if (!seen.insert(entry.id).second)
            fail("text table: duplicate identifier " + hex(entry.id));
        entries.push_back(std::move(entry));
    }
    if (!in.at_end())
        fail("text table: " + std::to_string(in.remaining()) + " trailing bytes");
    return entries;
}

// ---- Dump file ---------------------------------------------------------------------

inline std::vector<unsigned char> encode_dump(const dump &d)
{
    std::size_t size = dump_header_bytes + d.records.size() * dump_record_bytes;
    for (const auto &m : d.modules)
        size += dump_module_min_bytes + m.name.size();
    codec_detail::writer out(size);
    out.put(dump_magic);
    out.u32(dump_format);
    out.u32(d.modules.size());
    out.u32(d.records.size());
    for (const auto &m : d.modules) {
        out.u16(m.id);
        out.u16(m.name.size());
        out.put(m.name);
    }
    for (const auto &r : d.records) {
        out.u64(r.sequence);
        out.u32(r.module_id);
        out.put(r.id);
    }
    return out.take();
}

// Header, the modules (ids unique), exactly the announced records, nothing
// else.
inline dump parse_dump(byte_span file)
{
    using codec_detail::fail;
    codec_detail::reader in(file, "dump");
    if (!in.magic(dump_magic))
        fail("not a trace dump (bad magic, expected \"" + std::string(dump_magic) + "\")");
    const auto format = in.u32();
    if (format != dump_format)
        fail("dump has format " + std::to_string(format) + ", expected " + std::to_string(dump_format));
    const auto module_count = in.u32();
    const auto record_count = in.u32();
    if (module_count > in.remaining() / dump_module_min_bytes)
        fail("truncated dump: " + std::to_string(module_count) + " modules announced");
    dump out;
    out.modules.reserve(module_count);
    std::set<std::uint16_t> ids;
    for (std::uint32_t i = 0; i < module_count; ++i) {
        dump_module module;
        module.id = in.u16();
        module.name = in.text(in.u16());
        if (!ids.insert(module.id).second)
            fail("dump: module id " + std::to_string(module.id) + " registered twice");
        out.modules.push_back(std::move(module));
    }
    const std::uint64_t record_bytes = std::uint64_t{record_count} * dump_record_bytes;
    if (in.remaining() < record_bytes)
        fail("truncated dump: " + std::to_string(record_count) + " records announced, " +
             std::to_string(in.remaining()) + " bytes left");
    if (in.remaining() > record_bytes)
        fail("dump: " + std::to_string(in.remaining() - record_bytes) + " trailing bytes after the records");
    out.records.reserve(record_count);
    for (std::uint32_t i = 0; i < record_count; ++i) {
        dump_record record;
        record.sequence = in.u64();
        record.module_id = in.u32();
        record.id = in.id();
        out.records.push_back(record);
    }
    return out;
}

} // namespace vorbel::trace

#endif
