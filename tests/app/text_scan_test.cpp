#include "app/text_scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tw::text;

TEST(TextScan, AsciiCaseLeavesOtherBytes) {
  EXPECT_EQ(ascii_lower("SeLeCt \xC3\x89t\xC3\xA9 \xFF"), "select \xC3\x89t\xC3\xA9 \xFF");
  EXPECT_EQ(ascii_upper("select \xC3\xA9 \xFF"), "SELECT \xC3\xA9 \xFF");
  EXPECT_TRUE(ieq("Select", "sELECT"));
  EXPECT_FALSE(ieq("select", "selec"));
  EXPECT_FALSE(ieq("\xC3\xA9", "\xC3\x89"));  // é and É differ beyond ASCII
}

TEST(TextScan, DecodeAnswersACodePointOrTheByteItself) {
  struct Case {
    std::string in;
    char32_t cp;
    std::size_t len;
  } cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE3\x80\x80", 0x3000, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC3", 0xC3, 1},          // cut short
      {"\xE3\x80\x61", 0xE3, 1},  // a continuation byte missing
      {"\x85", 0x85, 1},          // a lone continuation byte
  };
  for (const auto& c : cases) {
    auto [cp, len] = decode_utf8(c.in, 0);
    EXPECT_EQ(cp, c.cp) << c.in;
    EXPECT_EQ(len, c.len) << c.in;
  }
}

TEST(TextScan, TrimTakesUnicodeSpaceOffBothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"  SELECT 1 ;\r\n", "SELECT 1 ;"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},            // no-break space, ideographic space
      {"\xE2\x80\x83 a b \xE2\x80\xA8", "a b"},  // em space, line separator
      {"\xE2\x80\x8B\x61", "\xE2\x80\x8B\x61"},  // a zero-width space is no white space
      {" \xFF ", "\xFF"},                        // a byte that is no UTF-8 stays
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
  EXPECT_TRUE(is_unicode_space(0x2000));
  EXPECT_TRUE(is_unicode_space(0x200A));
  EXPECT_FALSE(is_unicode_space(0x200B));
}

}  // namespace
