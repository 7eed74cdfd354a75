// vorbel-trace: offline decoder of the stand-in host's trace dumps.
//
//   vorbel-trace messages LIB.so       one line per message of the library:
//                                      <identifier, 32 hex digits> "<text>"
//   vorbel-trace decode LIB.so DUMP    one line per record of the dump:
//                                      #<sequence> <module>: "<text>"
//
// Exit status 0 on success; 1 on any bad input, with one line on stderr
// starting with "vorbel-trace: " and nothing on stdout; 2 on a usage error.
// Everything is decoded and checked before the first line is printed.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "trace_decoder.h"

namespace {

constexpr const char *usage_text = "usage: vorbel-trace messages LIB.so\n"
                                   "       vorbel-trace decode LIB.so DUMP\n";

int usage()
{
    std::fputs(usage_text, stderr);
    return 2;
}

int error(const std::string &what)
{
    std::string line = "vorbel-trace: " + what;
    for (char &c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    line += '\n';
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
    return 1;
}

void print_line(const std::string &line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

int finish_output()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return error(std::string("cannot write the output: ") + std::strerror(errno));
    return 0;
}

std::vector<vorbel::trace::message> messages_of(const char *library)
{
    try {
        const auto file = vorbel::trace::read_file(library);
        return vorbel::trace::library_messages(file);
    } catch (const vorbel::trace::decode_error &e) {
        throw vorbel::trace::decode_error(std::string(library) + ": " + e.what());
    }
}

int run(int argc, char **argv)
{
    using namespace vorbel::trace;
    const std::string command = argv[1];
    if (command == "messages") {
        if (argc != 3)
            return usage();
        const auto messages = messages_of(argv[2]);
        for (const auto &line : message_lines(messages))
            print_line(line);
        return finish_output();
    }
    if (command == "decode") {
        if (argc != 4)
            return usage();
        const auto messages = messages_of(argv[2]);
        dump records;
        std::vector<resolved_record> resolved;
        try {
            const auto file = read_file(argv[3]);
            records = parse_dump(file);
            resolved = resolve_records(messages, records);
        } catch (const decode_error &e) {
            throw decode_error(std::string(argv[3]) + ": " + e.what());
        }
        for (const auto &record : resolved)
            print_line(record_line(record));
        return finish_output();
    }
    return usage();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    // A closed pipe is a write error to report, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const vorbel::trace::decode_error &e) {
        return error(e.what());
    } catch (const std::bad_alloc &) {
        return error("out of memory");
    } catch (const std::exception &e) {
        return error(e.what());
    }
}
