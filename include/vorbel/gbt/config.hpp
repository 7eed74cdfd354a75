/*
 * libvorbel, C++ interface: what the other parts build on: checked mode's
 * level (VORBEL_CHECKED), the misuse handler, the inline namespace of each
 * mode and level 2's reports of gbt_check.
 *
 * A part of vorbel/gbt.hpp, the header users include; it needs the parts
 * before it there, and alone it stops with one #error.
 */
#ifndef VORBEL_GBT_CONFIG_HPP
#define VORBEL_GBT_CONFIG_HPP

#ifndef VORBEL_GBT_HPP
#error "vorbel/gbt/config.hpp is a part of vorbel/gbt.hpp: include <vorbel/gbt.hpp>"
#else

#include <atomic>
#include <cstdio>
#include <cstdlib>

#if !defined(VORBEL_CHECKED)
#define VORBEL_DETAIL_CHECKED 0
#elif VORBEL_CHECKED == 0 || VORBEL_CHECKED == 1 || VORBEL_CHECKED == 2
#define VORBEL_DETAIL_CHECKED VORBEL_CHECKED
#else
#error "VORBEL_CHECKED is 0 (off), 1 (misuse checks) or 2 (misuse checks and gbt_check after every change)"
#define VORBEL_DETAIL_CHECKED 0
#endif

// Misuse handling, declared in every mode so that a program installs its
// handler the same way whether its C++ front is checked or not.
namespace vorbel {

// Called with the operation ("insert", "~hook") and what was wrong: on a
// misuse ("record already linked"), before the tree is changed; when a
// comparator throws ("the comparator threw; comparators must not throw"),
// in the middle of the library's call. It must not return: log and end the
// process (if it returns, the front aborts). A thrown exception ends in
// std::terminate (the front is noexcept).
using misuse_handler = void (*)(const char *operation, const char *check);

namespace misuse_detail {

// The default: one line on stderr, then abort.
inline void report(const char *operation, const char *check) noexcept
{
    std::fprintf(stderr, "vorbel: %s: %s\n", operation, check);
    std::abort();
}
// One handler per process: default visibility, so that shared objects built
// with -fvisibility=hidden share it too. Constant-initialised, so no guard.
[[gnu::visibility("default")]] inline std::atomic<misuse_handler> &slot() noexcept
{
    static std::atomic<misuse_handler> handler{&report};
    return handler;
}
[[noreturn, gnu::cold, gnu::noinline]] inline void misuse(const char *operation, const char *check) noexcept
{
    slot().load(std::memory_order_acquire)(operation, check);
    std::abort();
}

} // namespace misuse_detail

// Installs `handler` (nullptr: the default) and returns the previous one.
inline misuse_handler set_misuse_handler(misuse_handler handler) noexcept
{
    return misuse_detail::slot().exchange(handler != nullptr ? handler : &misuse_detail::report,
                                          std::memory_order_acq_rel);
}

} // namespace vorbel

// Each checked level has its own inline namespace: translation units built
// in different modes never share an instantiation (the linker would keep
// one of them for all). The unchecked front has none: its names are those
// of a header without checked mode.
#if VORBEL_DETAIL_CHECKED == 1
#define VORBEL_DETAIL_MODE_BEGIN inline namespace checked1 {
#define VORBEL_DETAIL_MODE_END }
#elif VORBEL_DETAIL_CHECKED == 2
#define VORBEL_DETAIL_MODE_BEGIN inline namespace checked2 {
#define VORBEL_DETAIL_MODE_END }
#else
#define VORBEL_DETAIL_MODE_BEGIN
#define VORBEL_DETAIL_MODE_END
#endif

namespace vorbel {
VORBEL_DETAIL_MODE_BEGIN

namespace detail {

inline constexpr int checked = VORBEL_DETAIL_CHECKED;

#if VORBEL_DETAIL_CHECKED >= 2
// The reports of VORBEL_CHECKED 2 for a tree that fails gbt_check, before
// the call (the damage came from elsewhere: a key changed in place, a C call
// on c_root()) or after it (the call itself broke the tree: a comparator
// that is no strict order, or that changes keys). After a call the depth
// warning counts as a failure, since the front never leaves a tree so;
// before one it is none (a tree grown while suspended). Each report is one
// string literal, as the misuse handler takes it.
inline const char *check_failure(gbt_check_result result, bool before) noexcept
{
#define VORBEL_DETAIL_CHECK_REPORT(code)                                                                     \
    case code:                                                                                               \
        return before ? "gbt_check fails before the call (the tree was already broken): " #code              \
                      : "gbt_check fails after the call: " #code
    switch (result) {
        VORBEL_DETAIL_CHECK_REPORT(GBT_CHECK_ORDER);
        VORBEL_DETAIL_CHECK_REPORT(GBT_CHECK_DUPLICATE);
        VORBEL_DETAIL_CHECK_REPORT(GBT_CHECK_WEIGHT);
        VORBEL_DETAIL_CHECK_REPORT(GBT_CHECK_CYCLE);
        VORBEL_DETAIL_CHECK_REPORT(GBT_CHECK_DEPTH);
    default:
        return before ? "gbt_check fails before the call (the tree was already broken)"
                      : "gbt_check fails after the call";
    }
#undef VORBEL_DETAIL_CHECK_REPORT
}
#endif

} // namespace detail

VORBEL_DETAIL_MODE_END
} // namespace vorbel

#endif /* included by vorbel/gbt.hpp */
#endif /* VORBEL_GBT_CONFIG_HPP */
