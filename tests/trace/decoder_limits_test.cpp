// vorbel-trace and its decoder library on hostile input, within limits:
//
//  - the library file cut at every byte offset, in-process: always a
//    decode_error, never anything else;
//  - the tool on inputs built to exhaust memory or time (a bzip2 bomb, counts
//    that announce billions of entries, inputs at the size cap), run with its
//    address space limited (RLIMIT_AS, as `ulimit -v` does) and a time limit:
//    exit status 1, one line on stderr, nothing on stdout, and a peak RSS
//    far below the limit (measured by the helper limited_run). Sanitized builds reserve terabytes of shadow
//    address space, so there the address-space limit is left off and only
//    the RSS is bounded.
#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "trace_decoder.h"

namespace {

namespace tr = vorbel::trace;
using bytes = std::vector<unsigned char>;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

const std::string library_file = VORBEL_LIBRARY_FILE;
const std::string tool = VORBEL_TRACE_TOOL;
const std::string objcopy = VORBEL_OBJCOPY;

constexpr std::uint64_t address_space_limit = std::uint64_t{2} << 30;

struct outcome {
    bool signaled = false, timed_out = false;
    int exit_code = -1;
    std::string out, err;
    long peak_rss_kib = 0;
    double seconds = 0;
};

// Runs the tool through limited_run (address-space limit, not in sanitized
// builds; peak RSS) with a time limit.
outcome run_limited(const std::vector<std::string> &args,
                    std::chrono::seconds limit = std::chrono::seconds(20))
{
    char report_name[] = "/tmp/vorbel-limits-report-XXXXXX";
    const int fd = ::mkstemp(report_name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    ::close(fd);
    std::vector<std::string> argv{VORBEL_LIMITED_RUN, std::to_string(sanitized ? 0 : address_space_limit),
                                  report_name, tool};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto started = std::chrono::steady_clock::now();
    const auto r = process_test::run(argv, limit);
    outcome o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    o.timed_out = r.timed_out;
    o.out = r.out;
    o.err = r.err;
    std::ifstream report(report_name);
    int signal = 0;
    if (!(report >> o.peak_rss_kib >> o.exit_code >> signal))
        o.exit_code = -2; // limited_run itself failed or was killed
    o.signaled = signal != 0;
    ::unlink(report_name);
    return o;
}

class scratch {
public:
    scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorbel-limits-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~scratch() { std::filesystem::remove_all(dir_); }
    std::string file(const std::string &name, const bytes &content) const
    {
        const auto path = dir_ / name;
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
        return path.string();
    }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// One bzip2 stream of `zeros` zero bytes after `prefix`, compressed in pieces.
bytes bzip2_bomb(const bytes &prefix, std::uint64_t zeros)
{
    bz_stream bz{};
    if (BZ2_bzCompressInit(&bz, 9, 0, 0) != BZ_OK)
        throw std::runtime_error("BZ2_bzCompressInit");
    bytes out;
    std::vector<char> chunk(1 << 20, 0), buffer(1 << 16);
    auto pump = [&](int action) {
        int r;
        do {
            bz.next_out = buffer.data();
            bz.avail_out = static_cast<unsigned>(buffer.size());
            r = BZ2_bzCompress(&bz, action);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - bz.avail_out));
        } while ((action == BZ_FINISH && r != BZ_STREAM_END) || (action == BZ_RUN && bz.avail_in > 0));
    };
    std::vector<char> head(prefix.begin(), prefix.end());
    bz.next_in = head.data();
    bz.avail_in = static_cast<unsigned>(head.size());
    pump(BZ_RUN);
    for (std::uint64_t left = zeros; left > 0;) {
        const auto piece = static_cast<unsigned>(std::min<std::uint64_t>(left, chunk.size()));
        bz.next_in = chunk.data();
        bz.avail_in = piece;
        pump(BZ_RUN);
        left -= piece;
    }
    bz.next_in = nullptr;
    bz.avail_in = 0;
    pump(BZ_FINISH);
    BZ2_bzCompressEnd(&bz);
    return out;
}

void put(bytes &b, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        b.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

bytes dump_header(std::uint32_t modules, std::uint32_t records)
{
    bytes d{'V', 'B', 'T', 'D'};
    put(d, 1, 4);
    put(d, modules, 4);
    put(d, records, 4);
    return d;
}

// Every cut of `file` at offsets [0, edge), (size - edge, size) and every
// stride-th one between is refused; returns how many were tried.
std::size_t expect_every_cut_refused(const bytes &file, std::size_t edge, std::size_t stride)
{
    std::size_t tried = 0;
    for (std::size_t n = 0; n < file.size(); n = (n < edge || n + edge >= file.size()) ? n + 1 : n + stride) {
        ++tried;
        try {
            tr::library_messages(tr::byte_span(file).first(n));
            ADD_FAILURE() << "accepted the file cut to " << n << " bytes";
        } catch (const tr::decode_error &) {
        }
    }
    return tried;
}

// A library cut anywhere is refused: every offset of an ELF holding only the
// two trace sections (each of its bytes is structure the decoder reads), and
// the whole library at every offset of its first and last 8 KiB (the ELF
// header, the section header table) and at a stride between. Every offset of
// a sanitized library (over a megabyte) took minutes.
TEST(DecoderLimits, LibraryCutAtEveryByteOffsetIsRefused)
{
    scratch s;
    const std::string sections_only = s.path("trace-sections.so");
    const auto copied = process_test::run({objcopy, "--only-section=.vorbel.trace",
                                           "--only-section=.vorbel.trace_text", library_file, sections_only});
    ASSERT_EQ(0, copied.exit_code) << copied.err;
    const bytes small = process_test::read_bytes(sections_only);
    ASSERT_EQ(1u, tr::library_messages(small).size());
    EXPECT_EQ(small.size(), expect_every_cut_refused(small, small.size(), 1));

    const bytes library = process_test::read_bytes(library_file);
    ASSERT_EQ(1u, tr::library_messages(library).size());
    // The first stride that reaches the last 8 KiB lands up to a stride
    // inside it, so a library of any size gets more than this many cuts.
    ASSERT_GT(library.size(), 16u * 1024);
    EXPECT_GT(expect_every_cut_refused(library, 8 * 1024, 509), 16u * 1024 - 509);
}

struct hostile_case {
    const char *name;
    std::vector<std::string> args; // after the tool name; "@X" names a scratch file
    const char *pattern;           // the one stderr line must contain it
    long rss_mib;                  // peak RSS bound (unsanitized build)
};

TEST(DecoderLimits, HostileInputsEndWithOneLineInBoundedTimeAndMemory)
{
    scratch s;
    // A library whose text section is a bomb: 256 MiB of zeros after a
    // plausible table header.
    bytes header{'V', 'B', 'T', 'X'};
    put(header, 1, 4);
    put(header, 1, 4);
    const std::string bomb_section = s.file("bomb.bz2", bzip2_bomb(header, std::uint64_t{1} << 28));
    const std::string bomb_library = s.path("bomb.so");
    const auto copied = process_test::run(
        {objcopy, "--update-section", ".vorbel.trace_text=" + bomb_section, library_file, bomb_library});
    ASSERT_EQ(0, copied.exit_code) << copied.err;

    // Dumps announcing more than they hold, and one at the size cap.
    s.file("many-records.dump", dump_header(0, 0xffffffffu));
    s.file("many-modules.dump", dump_header(0xffffffffu, 0));
    bytes huge_name = dump_header(1, 0);
    put(huge_name, 1, 2);
    put(huge_name, 0xffff, 2);
    s.file("long-name.dump", huge_name);
    {
        // 256 MiB of records that name an unknown module: read whole, then refused.
        std::ofstream f(s.path("cap.dump"), std::ios::binary);
        const std::uint64_t records = ((std::uint64_t{256} << 20) - 16) / 28;
        const bytes h = dump_header(0, static_cast<std::uint32_t>(records));
        f.write(reinterpret_cast<const char *>(h.data()), static_cast<std::streamsize>(h.size()));
        const std::vector<char> record(28, 0);
        for (std::uint64_t i = 0; i < records; ++i)
            f.write(record.data(), 28);
    }
    s.file("over-cap.dump", {});
    std::filesystem::resize_file(s.path("over-cap.dump"), (std::uint64_t{256} << 20) + 1);

    const hostile_case cases[] = {
        {"bzip2 bomb", {"messages", bomb_library}, "exceeds 1048576 bytes", 32},
        {"bzip2 bomb, decode", {"decode", bomb_library, "@many-records.dump"}, "exceeds 1048576 bytes", 32},
        {"4294967295 records announced",
         {"decode", library_file, "@many-records.dump"},
         "truncated dump",
         32},
        {"4294967295 modules announced",
         {"decode", library_file, "@many-modules.dump"},
         "truncated dump",
         32},
        {"module name past the end", {"decode", library_file, "@long-name.dump"}, "truncated dump", 32},
        {"dump over the size cap", {"decode", library_file, "@over-cap.dump"}, "larger than", 32},
        {"library over the size cap", {"messages", "@over-cap.dump"}, "larger than", 32},
        // Read whole (the cap admits it), parsed, then refused: the one input
        // that may take memory, in proportion to its size.
        {"dump at the size cap", {"decode", library_file, "@cap.dump"}, "unregistered module", 1536},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const auto &a : c.args)
            args.push_back(a[0] == '@' ? s.path(a.substr(1)) : a);
        const outcome o = run_limited(args);
        ASSERT_FALSE(o.timed_out);
        ASSERT_FALSE(o.signaled) << o.err;
        EXPECT_EQ(1, o.exit_code) << o.err;
        EXPECT_EQ("", o.out);
        EXPECT_EQ(1, process_test::count_lines(o.err)) << o.err;
        EXPECT_EQ(0u, o.err.rfind("vorbel-trace: ", 0)) << o.err;
        EXPECT_NE(std::string::npos, o.err.find(c.pattern)) << o.err;
        EXPECT_LT(o.seconds, 10.0);
        EXPECT_LT(o.peak_rss_kib, (sanitized ? 2 * c.rss_mib + 64 : c.rss_mib) << 10);
        std::printf("[ %-30s ] %.2f s, peak RSS %ld MiB: %s", c.name, o.seconds, o.peak_rss_kib >> 10,
                    o.err.c_str());
    }
}

} // namespace
