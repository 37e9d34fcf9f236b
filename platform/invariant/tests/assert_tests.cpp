// A broken invariant aborts with where it stands and what it said.
#include <gtest/gtest.h>

#include <string>

#include "invariant/assert.hpp"

namespace kiv::invariant {
namespace {

TEST(KivAssertDeathTest, ABrokenInvariantAbortsWithTheFileTheLineAndTheCondition) {
#if !defined(KIV_ASSERTS_ON)
  GTEST_SKIP() << "built without KIV_ASSERTS";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int checked = 0;
  KIV_ASSERT(++checked == 1);
  EXPECT_EQ(checked, 1);
  const std::string where = "assert_tests\\.cpp:" + std::to_string(__LINE__ + 1);
  EXPECT_DEATH(KIV_ASSERT(checked + 1 == 3), where + ": assertion failed: checked \\+ 1 == 3");
#endif
}

}  // namespace
}  // namespace kiv::invariant
