// vorbel/gbt.hpp without VORBEL_CHECKED: vorbel::hook is a plain gbt_node,
// nothing is checked, and a unit built in checked mode in the same program
// keeps instantiations of its own.
#include "mixed_mode.h"

#include <vorbel/gbt.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#if defined(VORBEL_CHECKED)
#error "unchecked_test.cpp is built without VORBEL_CHECKED"
#endif

namespace {

struct item {
    long key = 0;
    vorbel::hook hook;
};
using hook_set = vorbel::tree<item, &item::hook, vorbel::key_of<&item::key>>;

// A gbt_node in all but name: no state, no special member doing anything.
static_assert(sizeof(vorbel::hook) == 16 && sizeof(vorbel::hook) == sizeof(gbt_node));
static_assert(std::is_trivially_default_constructible_v<vorbel::hook> &&
              std::is_trivially_copyable_v<vorbel::hook> && std::is_trivially_destructible_v<vorbel::hook>);
static_assert(std::is_base_of_v<gbt_node, vorbel::hook>);
// No destructor walking the elements, no member added.
static_assert(std::is_trivially_destructible_v<hook_set>);
static_assert(sizeof(hook_set) == sizeof(gbt_root) + sizeof(std::uint64_t));
static_assert(vorbel::detail::checked == 0);

[[noreturn]] void fail_on_report(const char *operation, const char *check)
{
    std::fprintf(stderr, "reported %s: %s\n", operation, check);
    std::_Exit(3);
}

TEST(UncheckedMode, NamesAreThoseOfAHeaderWithoutCheckedMode)
{
    // No inline namespace: vorbel::hook, and every tree type, mangle as
    // before checked mode existed.
    EXPECT_STREQ(typeid(vorbel::hook).name(), "N6vorbel4hookE");
    EXPECT_EQ(std::string(typeid(mixed_set).name()).find("checked"), std::string::npos);
}

TEST(UncheckedMode, MisuseGoesUnreported)
{
    // What checked mode catches passes silently here: a linked leaf inserted
    // again is "inserted" and the size does not change; a copy of a linked
    // hook carries its links; a linked hook is destroyed.
    EXPECT_EXIT(
        {
            vorbel::set_misuse_handler(&fail_on_report);
            std::vector<item> records(3);
            hook_set t;
            for (std::size_t i = 0; i < records.size(); ++i) {
                records[i].key = static_cast<long>(i);
                t.insert(records[i]);
            }
            item &leaf = records[2]; // ascending: the last one is a leaf
            const bool inserted = t.insert(leaf).second;
            const item copy = records[0];
            const bool same_links =
                copy.hook.left == records[0].hook.left && copy.hook.right == records[0].hook.right;
            std::fprintf(stderr, "inserted %d size %zu same links %d\n", inserted, t.size(), same_links);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^inserted 1 size 3 same links 1\n$");
}

TEST(UncheckedMode, CheckedUnitInTheSameProgramKeepsItsChecks)
{
    // The same tree type in both units: unchecked here, checked there. If the
    // linker kept one instantiation for both, one of these would fail.
    mixed_record record;
    record.key = 7;
    {
        mixed_set t;
        EXPECT_TRUE(t.insert(record).second);
        EXPECT_TRUE(t.insert(record).second); // unchecked: "inserted" again
        EXPECT_EQ(t.size(), 1u);
    }
    mixed_record fresh;
    fresh.key = 8;
    EXPECT_DEATH(insert_twice_checked(fresh), "^vorbel: insert: record already linked\n$");
}

} // namespace
