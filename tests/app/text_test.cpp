/*
 * Checks trimming of Unicode white space at both ends of a string, and the line between
 * well-formed UTF-8 and broken bytes.
 */
#include "app/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Text, TrimUnicodeSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  C:\\ora  ", "C:\\ora"},
      {"\t/opt/oracle\n", "/opt/oracle"},
      {"\xC2\xA0/x\xE3\x80\x80", "/x"},          // no-break space, ideographic space
      {"\xE2\x80\x83 a b \xE2\x80\xA8", "a b"},  // em space, line separator
      {"a", "a"},
  };
  for (auto& c : cases) EXPECT_EQ(tw::trim_unicode_space(c.in), c.out) << c.in;
}

TEST(Text, ValidUtf8) {
  EXPECT_TRUE(tw::is_valid_utf8("plain"));
  EXPECT_TRUE(tw::is_valid_utf8("\xC3\xA9"));
  EXPECT_FALSE(tw::is_valid_utf8("\xC3"));
  // These bytes would decode to zero, which UTF-8 writes as a single byte.
  EXPECT_FALSE(tw::is_valid_utf8("\xC0\x80"));      // overlong
  // Would decode to U+D800, which is no character.
  EXPECT_FALSE(tw::is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(tw::is_valid_utf8("\xFF"));
}

}  // namespace
