// Built with VORBEL_CHECKED 1 inside the otherwise unchecked test program.
#include "mixed_mode.h"

#if !defined(VORBEL_CHECKED) || VORBEL_CHECKED != 1
#error "mixed_mode_checked.cpp is built with VORBEL_CHECKED 1"
#endif

void insert_twice_checked(mixed_record &record)
{
    mixed_set t;
    t.insert(record);
    t.insert(record);
}
