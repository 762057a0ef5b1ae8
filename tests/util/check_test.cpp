// TW_ASSERT stops the checked build on a broken rule and costs the
// programs' tree nothing: there its condition is not even evaluated.
#include "util/check.hpp"

#include <gtest/gtest.h>

namespace {

int check_evaluations = 0;
bool counted_check(bool value) {
  ++check_evaluations;
  return value;
}

#if defined(TARNWICK_SANITIZED)

TEST(CheckDeathTest, BrokenRuleStopsWithRuleConditionAndPlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(TW_ASSERT(counted_check(false), "a rule that does not hold"),
               "check_test\\.cpp:[0-9]+: assertion failed: a rule that does not hold \\(counted_check\\(false\\)\\)");
}

TEST(Check, KeptRuleIsEvaluatedOnceAndGoesOn) {
  check_evaluations = 0;
  TW_ASSERT(counted_check(true), "holds");
  EXPECT_EQ(check_evaluations, 1);
}

#else

TEST(Check, ConditionIsNotEvaluatedOutsideTheCheckedBuild) {
  check_evaluations = 0;
  TW_ASSERT(counted_check(false), "would fail");
  EXPECT_EQ(check_evaluations, 0);
}

#endif

}  // namespace
