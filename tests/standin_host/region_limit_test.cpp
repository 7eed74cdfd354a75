// The region's size comes from VORBEL_HOST_REGION_BYTES (4096 for this test,
// set by CTest): allocation beyond it returns NULL.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vorbel/standin_host.h"

namespace {

TEST(RegionLimit, ExhaustionReturnsNull)
{
    ASSERT_STREQ(std::getenv("VORBEL_HOST_REGION_BYTES"), "4096");
    struct step {
        size_t bytes;
        bool fits;
    };
    const step steps[] = {{4096, true}, {1, false}, {0, false}};
    for (const auto &s : steps)
        EXPECT_EQ(vorbel_host_region_alloc(s.bytes) != nullptr, s.fits) << s.bytes;
    vorbel_host_region_reset();
    const step after_reset[] = {{4000, true}, {100, false}, {97, false},
                                {96, true},   {1, false},   {~size_t{0}, false}};
    for (const auto &s : after_reset)
        EXPECT_EQ(vorbel_host_region_alloc(s.bytes) != nullptr, s.fits) << s.bytes;
    EXPECT_EQ(vorbel_host_region_used(), 4096u);
}

} // namespace
