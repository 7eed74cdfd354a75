// The validator's checks as gtest assertion results, for the tests:
//
//   EXPECT_TRUE(verify(root, {.check_perfect_shape = true}));
//   ASSERT_TRUE(has_shape(root.root_node, expected)) << "n " << n;
//
// A failure prints the fault that check_tree / check_shape named.
#ifndef VORBEL_TESTS_SUPPORT_GTEST_VALIDATOR_H
#define VORBEL_TESTS_SUPPORT_GTEST_VALIDATOR_H

#include <gtest/gtest.h>

#include "support/validator.h"

namespace vorbel_test {

inline ::testing::AssertionResult as_assertion(const check_result &result)
{
    if (result.ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.fault;
}

inline ::testing::AssertionResult verify(const gbt_root &root, const verify_options &options = {})
{
    return as_assertion(check_tree(root, options));
}

inline ::testing::AssertionResult has_shape(const gbt_node *top, const tree_shape &expected)
{
    return as_assertion(check_shape(top, expected));
}

} // namespace vorbel_test

#endif
