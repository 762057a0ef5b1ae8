// The one form of a floating-point cell: every value a double holds keeps
// its digits and sign, and the three that JSON cannot write are words.
#include <gtest/gtest.h>

#include <limits>

#include "db/common/float_cell.hpp"

namespace tw::test {
namespace {

TEST(FloatCell, EveryDoubleIsWrittenWhole) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* json;
  } cases[] = {
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
      {inf, "\"Infinity\""},
      {-inf, "\"-Infinity\""},
  };
  for (const auto& c : cases) {
    std::string out;
    db::append_float_cell(out, c.value);
    EXPECT_EQ(out, c.json) << c.json;
  }
}

}  // namespace
}  // namespace tw::test
