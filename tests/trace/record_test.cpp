// The trace record the module emits, slot by slot, in a process whose trace
// service is this file's: __trc_record(message, 0, module id, 0), with the
// module id the service handed out at registration. The id given here is
// unlike every other value of a record (not 0, not 1, not the text length),
// so a module id in another slot, or a zero in its slot, shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "contract/host_interface.h"
#include "support/item.h"
#include "support/nested_shape.h"
#include "vorbel/gbt.h"

namespace {

constexpr std::uint16_t given_module_id = 0xa53c;

struct registration {
    std::string name;
    bool with_state;
};
std::vector<registration> registrations;

struct record_call {
    const void *message;
    std::uint32_t second, third, fourth;
};
std::vector<record_call> records;

} // namespace

extern "C" __attribute__((visibility("default"))) int __trc_register_module(const char *name,
                                                                            uint16_t *module_id,
                                                                            uint32_t *trace_state)
{
    registrations.push_back({name, trace_state != nullptr});
    *module_id = given_module_id;
    return 0;
}

extern "C" __attribute__((visibility("default"))) void __trc_record(const void *message, uint32_t zero1,
                                                                    uint32_t module_id, uint32_t zero2)
{
    records.push_back({message, zero1, module_id, zero2});
}

namespace {

// An insertion below every node of nested_shape(2): its scapegoat search
// counts a subtree past the 32-entry pending stack, which emits one record.
std::vector<record_call> records_of_one_spilling_insertion()
{
    vorbel_test::nested_shape tree(2);
    vorbel_test::item lowest{{nullptr, nullptr}, -1};
    records.clear();
    EXPECT_EQ(gbt_insert(&tree.root, &lowest.node, vorbel_test::compare_items), &lowest.node);
    return records;
}

// The identifier record a trace record points at: the 16 identifier bytes
// (FNV-1a 128 of "vorbel", NUL, "STACK_OVERFLOW", NUL, the text, most
// significant byte first), the argument count 0 and the text length 27.
void expect_stack_overflow_message(const void *message)
{
    ASSERT_NE(message, nullptr);
    const unsigned char identifier[16] = {0xda, 0xb2, 0xb0, 0xc6, 0xc2, 0x5e, 0xf7, 0x14,
                                          0x3a, 0x13, 0x27, 0x23, 0x4f, 0x89, 0x41, 0xdc};
    EXPECT_EQ(std::memcmp(message, identifier, sizeof identifier), 0);
    std::uint32_t argument_count;
    std::uint16_t text_length;
    std::memcpy(&argument_count, static_cast<const unsigned char *>(message) + 16, sizeof argument_count);
    std::memcpy(&text_length, static_cast<const unsigned char *>(message) + 20, sizeof text_length);
    EXPECT_EQ(argument_count, 0u);
    EXPECT_EQ(text_length, 27u);
}

TEST(TraceRecord, SlotsBeforeAndAfterRegistration)
{
    // Unregistered, the module id is 0: the slots then hold only zeros.
    ASSERT_EQ(g_vorbel_trace_module_id, 0);
    const auto unregistered = records_of_one_spilling_insertion();
    ASSERT_EQ(unregistered.size(), 1u);
    expect_stack_overflow_message(unregistered[0].message);
    EXPECT_EQ(unregistered[0].second, 0u);
    EXPECT_EQ(unregistered[0].third, 0u);
    EXPECT_EQ(unregistered[0].fourth, 0u);

    ASSERT_EQ(vorbel_trace_init(), 0);
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].name, "vorbel");
    EXPECT_TRUE(registrations[0].with_state);
    ASSERT_EQ(g_vorbel_trace_module_id, given_module_id);

    const auto registered = records_of_one_spilling_insertion();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].message, unregistered[0].message);
    expect_stack_overflow_message(registered[0].message);
    EXPECT_EQ(registered[0].second, 0u);
    EXPECT_EQ(registered[0].third, given_module_id);
    EXPECT_EQ(registered[0].fourth, 0u);
}

} // namespace
