// Offline trace decoder of the stand-in host platform (library
// vorbel_trace_decoder, used by the vorbel-trace tool and by tests and fuzz
// targets).
//
// Every input is untrusted. Each parser works on a byte span and either
// returns a complete result or throws vorbel::trace::decode_error with a
// one-line message; none of them reads outside its span, loops without
// progress or allocates beyond a bound derived from its input size and the
// caps below.
#ifndef VORBEL_PLATFORM_TRACE_DECODER_H
#define VORBEL_PLATFORM_TRACE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The formats and their parsers: parse_trace_section, parse_text_table,
// parse_dump, hex, decode_error and the decoded types.
#include "contract/trace_codec.h"

namespace vorbel::trace {

// Largest input file the tool reads, and largest decompressed text table.
inline constexpr std::size_t max_input_bytes = std::size_t{256} << 20;
inline constexpr std::size_t max_text_table_bytes = std::size_t{1} << 20;

// An ELF section as found in the file: header fields and its bytes (a view
// into the file span).
struct elf_section {
    std::uint64_t flags = 0;
    std::uint64_t address = 0; // sh_addr: where an allocated section is loaded
    std::uint32_t type = 0;
    byte_span bytes;
};

// The two trace sections of a library file.
struct trace_sections {
    elf_section trace;      // .vorbel.trace
    elf_section trace_text; // .vorbel.trace_text
};

// A message of the library: identifier and text, in .vorbel.trace order.
struct message {
    identifier id{};
    std::string text;
};

// Finds .vorbel.trace and .vorbel.trace_text in an ELF file (libelf), each
// exactly once, with its bytes inside the file.
trace_sections find_trace_sections(byte_span file);

// One whole bzip2 stream, nothing after it, at most `cap` bytes out.
std::vector<unsigned char> decompress_bzip2(byte_span stream, std::size_t cap = max_text_table_bytes);

// Every message of a library file: the sections found, checked (.vorbel.trace
// allocated and of format 1) and joined (each identifier record has a text of
// its length).
std::vector<message> library_messages(byte_span file);

// A dump record joined with its module name and message text; the pointers
// point into the inputs of resolve_records.
struct resolved_record {
    std::uint64_t sequence = 0;
    const std::string *module = nullptr;
    const std::string *text = nullptr;
};

// Joins every record of the dump. Throws on a record whose module is not in
// the dump's table or whose identifier is not a message of the library.
std::vector<resolved_record> resolve_records(const std::vector<message> &messages, const dump &records);

// One line of `vorbel-trace decode`: `#<sequence> <module>: "<text>"`.
std::string record_line(const resolved_record &record);

// resolve_records, then record_line for each record.
std::vector<std::string> decode_records(const std::vector<message> &messages, const dump &records);

// The lines of `vorbel-trace messages`: `<32 hex digits> "<text>"`.
std::vector<std::string> message_lines(const std::vector<message> &messages);

// '"' and '\\' escaped with '\\', bytes outside 0x20..0x7e as \xNN.
std::string escaped(std::string_view text);
// escaped(text) in double quotes.
std::string quoted(std::string_view text);

// Reads a whole file of at most `cap` bytes; throws decode_error otherwise
// (the message does not name the file).
std::vector<unsigned char> read_file(const char *path, std::size_t cap = max_input_bytes);

} // namespace vorbel::trace

#endif
