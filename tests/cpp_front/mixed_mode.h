// One tree type instantiated by two translation units of one program, one
// unchecked (unchecked_test.cpp) and one built with VORBEL_CHECKED 1
// (mixed_mode_checked.cpp). The record has a bare gbt_node, which checked
// mode leaves as it is, so the two units define the record alike; the
// checked unit accepts it knowingly (VORBEL_BARE_HOOK_OK).
#ifndef VORBEL_TESTS_CPP_FRONT_MIXED_MODE_H
#define VORBEL_TESTS_CPP_FRONT_MIXED_MODE_H

#define VORBEL_BARE_HOOK_OK
#include <vorbel/gbt.hpp>

struct mixed_record {
    long key = 0;
    gbt_node hook{};
};
using mixed_set = vorbel::tree<mixed_record, &mixed_record::hook, vorbel::key_of<&mixed_record::key>>;

// Inserts `record` twice into a tree of its own in the checked unit: the
// second insertion is reported there.
void insert_twice_checked(mixed_record &record);

#endif
