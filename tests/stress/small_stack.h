// Runs a function on a thread whose stack is a fixed, small mapping with an
// inaccessible guard page below it: any overflow faults at once instead of
// corrupting memory. Reports how many bytes of the stack were touched.
#ifndef VORBEL_TESTS_RELIABILITY_SMALL_STACK_H
#define VORBEL_TESTS_RELIABILITY_SMALL_STACK_H

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace vorbel_test {

// Fills the stack with a pattern before the thread starts and, after it
// ends, finds the deepest byte that no longer holds the pattern.
inline std::size_t run_on_small_stack(std::size_t stack_bytes, const std::function<void()> &body)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t total = stack_bytes + page;
    void *mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::runtime_error("mmap of the test stack failed");
    auto *guard = static_cast<unsigned char *>(mapping);
    unsigned char *stack = guard + page;
    constexpr unsigned char pattern = 0xa5;
    std::memset(stack, pattern, stack_bytes);
    if (mprotect(guard, page, PROT_NONE) != 0)
        throw std::runtime_error("mprotect of the guard page failed");

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, stack_bytes);
    pthread_t thread;
    auto trampoline = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    const int started =
        pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()> *>(&body));
    pthread_attr_destroy(&attr);
    if (started != 0) {
        munmap(mapping, total);
        throw std::runtime_error("pthread_create on the test stack failed");
    }
    pthread_join(thread, nullptr);

    std::size_t untouched = 0;
    while (untouched < stack_bytes && stack[untouched] == pattern)
        ++untouched;
    munmap(mapping, total);
    return stack_bytes - untouched;
}

} // namespace vorbel_test

#endif
