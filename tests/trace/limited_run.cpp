// limited_run AS_BYTES REPORT_FILE PROGRAM [ARG...]
//
// Runs PROGRAM with its address space limited to AS_BYTES (0: no limit),
// passes its stdin, stdout and stderr through, and writes to REPORT_FILE one
// line: "<peak RSS in KiB> <exit status or -1> <signal or 0>". Exits 0 once
// the report is written.
//
// A helper of decoder_limits_test: the peak RSS of a process forked straight
// from a big test process counts the pages it shared with its parent before
// exec, so the test starts this small program, which forks and measures.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: limited_run AS_BYTES REPORT_FILE PROGRAM [ARG...]\n");
        return 2;
    }
    const unsigned long long limit = std::strtoull(argv[1], nullptr, 0);
    const pid_t pid = fork();
    if (pid < 0)
        return 3;
    if (pid == 0) {
        if (limit != 0) {
            const rlimit as{limit, limit};
            setrlimit(RLIMIT_AS, &as);
        }
        execv(argv[3], argv + 3);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return 4;
    std::FILE *report = std::fopen(argv[2], "w");
    if (report == nullptr)
        return 5;
    std::fprintf(report, "%ld %d %d\n", usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                 WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return std::fclose(report) == 0 ? 0 : 5;
}
