// Offline trace decoder: ELF sections (libelf), the bzip2 stream (libbz2), and
// the joins of the formats that contract/trace_codec.h parses. See
// trace_decoder.h; every input is untrusted.
#include "trace_decoder.h"

#include <bzlib.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace vorbel::trace {
namespace {

constexpr std::string_view trace_section_name = VORBEL_TRACE_SECTION;
constexpr std::string_view text_section_name = VORBEL_TRACE_TEXT_SECTION;

[[noreturn]] void fail(const std::string &what) { throw decode_error(what); }

// ---- ELF --------------------------------------------------------------------

struct elf_closer {
    void operator()(Elf *elf) const { elf_end(elf); }
};
using elf_handle = std::unique_ptr<Elf, elf_closer>;

// `what`, with libelf's own reason when it has one (and clears that error).
std::string elf_problem(const char *what)
{
    const int error = elf_errno();
    const char *detail = error != 0 ? elf_errmsg(error) : nullptr;
    return std::string(what) + (detail != nullptr ? std::string(": ") + detail : std::string());
}

// The section's bytes inside the file, or an error naming the section.
byte_span section_bytes(byte_span file, const GElf_Shdr &header, std::string_view name)
{
    if (header.sh_type == SHT_NOBITS)
        fail("section " + std::string(name) + " has no bytes in the file");
    if ((header.sh_flags & SHF_COMPRESSED) != 0)
        fail("section " + std::string(name) + " is compressed (SHF_COMPRESSED), not supported");
    if (header.sh_offset > file.size() || header.sh_size > file.size() - header.sh_offset)
        fail("section " + std::string(name) + " lies outside the file (offset " +
             std::to_string(header.sh_offset) + ", size " + std::to_string(header.sh_size) + ", file " +
             std::to_string(file.size()) + " bytes)");
    return file.subspan(static_cast<std::size_t>(header.sh_offset), static_cast<std::size_t>(header.sh_size));
}

} // namespace

trace_sections find_trace_sections(byte_span file)
{
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0)
        fail("not an ELF file");
    if (file[EI_CLASS] != ELFCLASS32 && file[EI_CLASS] != ELFCLASS64)
        fail("unknown ELF class");
    if (file[EI_DATA] != ELFDATA2LSB)
        fail("not a little-endian ELF file");
    if (elf_version(EV_CURRENT) == EV_NONE)
        fail(elf_problem("libelf initialisation failed"));
    (void)elf_errno(); // libelf's error is per thread and sticky: start clean

    // libelf may keep pointers into the image and wants it writable: give it a
    // private copy. Section bytes are cut from `file` itself, after checking.
    std::vector<unsigned char> image(file.begin(), file.end());
    elf_handle elf(elf_memory(reinterpret_cast<char *>(image.data()), image.size()));
    if (!elf)
        fail(elf_problem("malformed ELF file"));
    if (elf_kind(elf.get()) != ELF_K_ELF)
        fail("not an ELF object");

    GElf_Ehdr ehdr;
    if (gelf_getehdr(elf.get(), &ehdr) == nullptr)
        fail(elf_problem("malformed ELF header"));
    std::size_t section_count = 0;
    if (elf_getshdrnum(elf.get(), &section_count) != 0)
        fail(elf_problem("malformed section header table"));
    if (section_count == 0)
        fail(ehdr.e_shoff != 0 ? "section header table lies outside the file"
                               : "ELF file has no section header table");
    const std::size_t entry_size = gelf_fsize(elf.get(), ELF_T_SHDR, 1, EV_CURRENT);
    if (entry_size == 0 || ehdr.e_shentsize != entry_size)
        fail("malformed section header table: entry size " + std::to_string(ehdr.e_shentsize));
    if (ehdr.e_shoff > file.size() || section_count > (file.size() - ehdr.e_shoff) / entry_size)
        fail("section header table lies outside the file");
    std::size_t names_index = 0;
    if (elf_getshdrstrndx(elf.get(), &names_index) != 0 || names_index >= section_count)
        fail(elf_problem("malformed section name table index"));

    trace_sections found;
    bool have_trace = false;
    bool have_text = false;
    for (Elf_Scn *scn = elf_nextscn(elf.get(), nullptr); scn != nullptr; scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) == nullptr)
            fail(elf_problem("malformed section header"));
        const char *name = elf_strptr(elf.get(), names_index, header.sh_name);
        if (name == nullptr)
            fail(elf_problem("malformed section name"));
        const std::string_view view(name);
        if (view != trace_section_name && view != text_section_name)
            continue;
        const bool is_trace = view == trace_section_name;
        bool &have = is_trace ? have_trace : have_text;
        if (have)
            fail("more than one section " + std::string(view));
        have = true;
        elf_section &section = is_trace ? found.trace : found.trace_text;
        section.flags = header.sh_flags;
        section.address = header.sh_addr;
        section.type = header.sh_type;
        section.bytes = section_bytes(file, header, view);
    }
    // elf_nextscn stops early on a broken table without an error of its own.
    if (elf_errno() != 0)
        fail(elf_problem("malformed section header table"));
    if (!have_trace)
        fail("no section " + std::string(trace_section_name));
    if (!have_text)
        fail("no section " + std::string(text_section_name));
    return found;
}

std::vector<unsigned char> decompress_bzip2(byte_span stream, std::size_t cap)
{
    if (stream.size() > 0xffffffffu)
        fail("bzip2 stream too large");
    bz_stream bz{};
    const int init = BZ2_bzDecompressInit(&bz, 0, 0);
    if (init != BZ_OK)
        fail("cannot start bzip2 decompression (error " + std::to_string(init) + ")");
    struct ender {
        bz_stream *bz;
        ~ender() { BZ2_bzDecompressEnd(bz); }
    } end_guard{&bz};

    bz.next_in = const_cast<char *>(reinterpret_cast<const char *>(stream.data()));
    bz.avail_in = static_cast<unsigned int>(stream.size());
    // One byte beyond the cap tells a bomb from a table of exactly cap bytes.
    const std::size_t limit = cap + 1;
    std::vector<unsigned char> out(std::min<std::size_t>(limit, 64 * 1024));
    std::size_t produced = 0;
    for (;;) {
        const unsigned int in_before = bz.avail_in;
        bz.next_out = reinterpret_cast<char *>(out.data() + produced);
        bz.avail_out = static_cast<unsigned int>(out.size() - produced);
        const unsigned int out_before = bz.avail_out;
        const int result = BZ2_bzDecompress(&bz);
        produced = out.size() - bz.avail_out;
        if (produced > cap)
            fail("decompressed text table exceeds " + std::to_string(cap) + " bytes");
        if (result == BZ_STREAM_END)
            break;
        if (result == BZ_DATA_ERROR_MAGIC)
            fail("not a bzip2 stream");
        if (result == BZ_DATA_ERROR)
            fail("corrupt bzip2 stream");
        if (result == BZ_MEM_ERROR)
            fail("out of memory decompressing the bzip2 stream");
        if (result != BZ_OK)
            fail("bzip2 decompression failed (error " + std::to_string(result) + ")");
        if (bz.avail_out == 0) {
            out.resize(std::min(limit, out.size() * 2));
            continue;
        }
        if (bz.avail_in == 0)
            fail("truncated bzip2 stream");
        if (bz.avail_in == in_before && bz.avail_out == out_before)
            fail("bzip2 decompression makes no progress");
    }
    if (bz.avail_in != 0)
        fail(std::to_string(bz.avail_in) + " trailing bytes after the bzip2 stream");
    out.resize(produced);
    return out;
}

std::vector<message> library_messages(byte_span file)
{
    const trace_sections sections = find_trace_sections(file);
    if ((sections.trace.flags & SHF_ALLOC) == 0)
        fail("section " VORBEL_TRACE_SECTION " is not allocated (SHF_ALLOC)");
    const auto records = parse_trace_section(sections.trace.bytes);
    const auto table = decompress_bzip2(sections.trace_text.bytes);
    const auto entries = parse_text_table(table);

    std::map<identifier, const std::string *> texts;
    for (const auto &entry : entries)
        texts.emplace(entry.id, &entry.text);
    std::vector<message> messages;
    messages.reserve(records.size());
    for (const auto &record : records) {
        const auto found = texts.find(record.id);
        if (found == texts.end())
            fail("identifier " + hex(record.id) + " has no text in " VORBEL_TRACE_TEXT_SECTION);
        if (found->second->size() != record.text_length)
            fail("identifier " + hex(record.id) + ": text of " + std::to_string(found->second->size()) +
                 " bytes, " VORBEL_TRACE_SECTION " says " + std::to_string(record.text_length));
        messages.push_back({record.id, *found->second});
    }
    return messages;
}

std::vector<resolved_record> resolve_records(const std::vector<message> &messages, const dump &records)
{
    std::map<identifier, const std::string *> texts;
    for (const auto &m : messages)
        texts.emplace(m.id, &m.text);
    std::map<std::uint32_t, const std::string *> modules;
    for (const auto &m : records.modules)
        modules.emplace(m.id, &m.name);
    std::vector<resolved_record> resolved;
    resolved.reserve(records.records.size());
    for (const auto &record : records.records) {
        const auto module = modules.find(record.module_id);
        if (module == modules.end())
            fail("record #" + std::to_string(record.sequence) + " names unregistered module " +
                 std::to_string(record.module_id));
        const auto text = texts.find(record.id);
        if (text == texts.end())
            fail("record #" + std::to_string(record.sequence) + ": unknown identifier " + hex(record.id));
        resolved.push_back({record.sequence, module->second, text->second});
    }
    return resolved;
}

std::string record_line(const resolved_record &record)
{
    std::string line(1, '#');
    line += std::to_string(record.sequence);
    line += ' ';
    line += escaped(*record.module);
    line += ": ";
    line += quoted(*record.text);
    return line;
}

std::vector<std::string> decode_records(const std::vector<message> &messages, const dump &records)
{
    std::vector<std::string> lines;
    for (const auto &record : resolve_records(messages, records))
        lines.push_back(record_line(record));
    return lines;
}

std::vector<std::string> message_lines(const std::vector<message> &messages)
{
    std::vector<std::string> lines;
    lines.reserve(messages.size());
    for (const auto &m : messages)
        lines.push_back(hex(m.id) + " " + quoted(m.text));
    return lines;
}

std::string escaped(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20 || byte > 0x7e) {
            out += "\\x";
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string quoted(std::string_view text)
{
    std::string out(1, '"');
    out += escaped(text);
    out += '"';
    return out;
}

std::vector<unsigned char> read_file(const char *path, std::size_t cap)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(std::string("cannot open: ") + std::strerror(errno));
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } close_guard{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        fail(std::string("cannot stat: ") + std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        fail("is a directory");
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > cap)
        fail("larger than " + std::to_string(cap) + " bytes");
    std::vector<unsigned char> bytes;
    if (S_ISREG(info.st_mode))
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    unsigned char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(std::string("cannot read: ") + std::strerror(errno));
        }
        if (got == 0)
            break;
        if (static_cast<std::size_t>(got) > cap - bytes.size())
            fail("larger than " + std::to_string(cap) + " bytes");
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

} // namespace vorbel::trace
