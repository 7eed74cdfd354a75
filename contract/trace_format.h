// Trace formats: the layout of every byte the trace module's build, the
// stand-in host and vorbel-trace exchange, each fixed here once.
//
//  .vorbel.trace       allocated, read-only section of libvorbel.so: the
//                      identifier records; a trace record names its message
//                      by the address of an identifier here
//  .vorbel.trace_text  non-allocated section (in the file, never loaded):
//                      one bzip2 stream of the text table
//  dump file           what vorbel_host_trace_dump writes
//
// The library includes this header to lay out .vorbel.trace, so it needs
// nothing beyond the C++ headers below, all of them header-only. The
// encoders and decoders are in contract/trace_codec.h.
//
// All integers are little-endian, with no padding anywhere.
#ifndef VORBEL_CONTRACT_TRACE_FORMAT_H
#define VORBEL_CONTRACT_TRACE_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Section names, as literals: the library names its section in an attribute.
#define VORBEL_TRACE_SECTION ".vorbel.trace"
#define VORBEL_TRACE_TEXT_SECTION ".vorbel.trace_text"

namespace vorbel::trace {

// A message's identifier: the FNV-1a 128-bit hash of the module name, NUL,
// the message's NAME, NUL, its text (message_identifier in trace_codec.h),
// most significant byte first. Unique per message, stable across builds.
using identifier = std::array<unsigned char, 16>;

// ---- .vorbel.trace --------------------------------------------------------------
//   offset 0   u32       format, trace_section_format
//   offset 4   records, identifier_record_bytes each, to the end of the section:
//              16 bytes  identifier
//              u32       arguments the message takes
//              u16       text length, in bytes
//              u16       reserved, 0
// The library places a trace_section<N> as the section's whole content, so
// the record is laid out by the struct below on a little-endian target.
inline constexpr std::uint32_t trace_section_format = 1;
inline constexpr std::size_t trace_section_header_bytes = 4;
inline constexpr std::size_t identifier_record_bytes = 24;

struct identifier_record {
    identifier id{};
    std::uint32_t argument_count = 0;
    std::uint16_t text_length = 0;
    std::uint16_t reserved = 0;
};
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the section image is the struct's memory");
static_assert(sizeof(identifier_record) == identifier_record_bytes);
static_assert(offsetof(identifier_record, argument_count) == 16);
static_assert(offsetof(identifier_record, text_length) == 20);
static_assert(offsetof(identifier_record, reserved) == 22);

template <std::size_t Count>
struct trace_section {
    std::uint32_t format;
    identifier_record records[Count];
};
static_assert(offsetof(trace_section<1>, records) == trace_section_header_bytes);

// ---- Text table (.vorbel.trace_text, decompressed) ---------------------------------
//   offset 0   4 bytes   magic, text_table_magic
//   offset 4   u32       format, text_table_format
//   offset 8   u32       entry count N
//   then N entries, each:
//              16 bytes  identifier (the same bytes as in .vorbel.trace)
//              u16       text length L
//              L bytes   text, no terminator
inline constexpr std::string_view text_table_magic = "VBTX";
inline constexpr std::uint32_t text_table_format = 1;
inline constexpr std::size_t text_table_header_bytes = 12;
inline constexpr std::size_t text_entry_min_bytes = sizeof(identifier) + 2;

// ---- Dump file ---------------------------------------------------------------------
//   offset 0   4 bytes   magic, dump_magic
//   offset 4   u32       format, dump_format
//   offset 8   u32       module count M
//   offset 12  u32       record count R
//   then M modules:  u16 module id, u16 name length L, L name bytes (no NUL)
//   then R records:  u64 sequence, u32 module id, 16 identifier bytes
inline constexpr std::string_view dump_magic = "VBTD";
inline constexpr std::uint32_t dump_format = 1;
inline constexpr std::size_t dump_header_bytes = 16;
inline constexpr std::size_t dump_module_min_bytes = 4;
inline constexpr std::size_t dump_record_bytes = 8 + 4 + sizeof(identifier);

} // namespace vorbel::trace

#endif
