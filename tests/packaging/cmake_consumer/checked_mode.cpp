// The checked mode a target of a find_package(vorbel) project compiles with:
// VORBEL_CHECKED as its build defines it, which must be EXPECTED_CHECKED.
#include <vorbel/gbt.hpp>

#include <cstdio>

int main()
{
#if defined(VORBEL_CHECKED)
    const int level = VORBEL_CHECKED;
#else
    const int level = 0;
#endif
    std::printf("VORBEL_CHECKED %d, expected %d\n", level, EXPECTED_CHECKED);
    return level == EXPECTED_CHECKED ? 0 : 1;
}
