// The padded digits of dates and times, and a fraction cut to its column's
// count of digits.
#include <gtest/gtest.h>

#include "db/common/digits.hpp"

namespace tw::test {
namespace {

TEST(Digits, PadsToTheWidthAndKeepsEveryDigitPastIt) {
  // The width is a minimum, not a limit: 7 at width 2 gains a zero, while 838 at width 2 keeps its
  // three digits.
  const struct {
    std::uint64_t value;
    int width;
    const char* text;
  } cases[] = {{7, 2, "07"}, {0, 4, "0000"}, {1, 4, "0001"}, {838, 2, "838"}, {9999, 4, "9999"}, {12345, 4, "12345"}};
  for (const auto& c : cases) {
    std::string out = "x";
    db::append_padded(out, c.value, c.width);
    EXPECT_EQ(out, std::string("x") + c.text) << c.text;
  }
  // Two calls on one string show that the digits are appended: 5 becomes 05, then 59 follows,
  // giving 0559.
  std::string two;
  db::append_two(two, 5);
  db::append_two(two, 59);
  EXPECT_EQ(two, "0559");
}

TEST(Digits, AFractionIsCutToItsDigitsAndNoneHasNoPoint) {
  // The value counts units of the scale's last decimal place, so 1250000 at scale 7 is 0.125. Zero
  // digits write nothing, not even the point.
  const struct {
    std::uint64_t value;
    int scale, digits;
    const char* text;
  } cases[] = {
      {500000, 6, 6, ".500000"}, {500000, 6, 1, ".5"},        {1, 6, 6, ".000001"}, {1, 6, 3, ".000"},
      {1250000, 7, 3, ".125"},   {9999999, 7, 7, ".9999999"}, {123, 6, 0, ""},
  };
  for (const auto& c : cases) {
    std::string out = "12:00:00";
    db::append_fraction(out, c.value, c.scale, c.digits);
    EXPECT_EQ(out, std::string("12:00:00") + c.text) << c.text;
  }
}

}  // namespace
}  // namespace tw::test
