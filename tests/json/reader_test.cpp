// The JSON text reader: every syntax fault with the place where reading
// stopped, numbers, strings, the nesting limit, and skipped values.
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace tw::json {
namespace {

// A text that parses gives "(no error)", so a fault that goes unreported shows up as a plain
// mismatch of two strings.
std::string parse_error(std::string_view text) {
  try {
    parse(text);
  } catch (const JsonError& e) {
    return e.message();
  }
  return "(no error)";
}

struct SyntaxCase {
  std::string text;
  std::string error;
};

class SyntaxErrorTest : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrorTest, ReportsFaultAndPlace) { EXPECT_EQ(parse_error(GetParam().text), GetParam().error); }

INSTANTIATE_TEST_SUITE_P(
    Faults, SyntaxErrorTest,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[1", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"nulx", "expected ident at line 1 column 4"},
        SyntaxCase{"trux", "expected ident at line 1 column 4"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"x", "expected value at line 1 column 1"}, SyntaxCase{"[1,x]", "expected value at line 1 column 4"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        SyntaxCase{"01", "invalid number at line 1 column 2"}, SyntaxCase{"1.x", "invalid number at line 1 column 3"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"-x", "invalid number at line 1 column 2"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"1e+", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"-1e400", "number out of range at line 1 column 6"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"\"\\uDC00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\uDFFF\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\\uD800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\uDBFFx\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\uD800\\n\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        SyntaxCase{"\"\\uD800\\", "EOF while parsing a string at line 1 column 8"},
        SyntaxCase{"\"\\uD800\\u12", "EOF while parsing a string at line 1 column 11"},
        SyntaxCase{"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
        SyntaxCase{"[1,\r\n\tfalse\r\n", "EOF while parsing a list at line 3 column 0"}));

// Form feed and vertical tab count as space for isspace but not in JSON. Before a value they are
// an unexpected byte, after it trailing characters.
TEST(ReaderTest, OnlyFourBytesCountAsWhiteSpace) {
  EXPECT_EQ(parse(" \t\r\n[ 1 ,\t2 ]\n\n"), Value::parse("[1,2]"));
  EXPECT_EQ(parse_error("\f1"), "expected value at line 1 column 1");
  EXPECT_EQ(parse_error("1\v"), "trailing characters at line 1 column 2");
}

// The 127th open bracket is still accepted and the 128th is refused as soon as it is met, at
// column 128, before anything inside it is read.
TEST(ReaderTest, NestingLimitIs127ForValuesThatAreRead) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(parse(ok).dump(), ok);
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Objects count towards the same limit as arrays. Each opening takes five bytes, so the 128th
  // brace stands at 127 * 5 + 1 = 636.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects + "1"), "recursion limit exceeded at line 1 column 636");
}

TEST(ReaderTest, NumbersKeepTheirKind) {
  // The cases sit on the edges of the 64-bit types: 2^64 - 1 stays an integer and 2^64 becomes a
  // double, -2^63 stays an integer and one less becomes a double.
  const Value v =
      parse("[0,18446744073709551615,18446744073709551616,-1,-9223372036854775808,-0,1.0,2e3,-9223372036854775809]");
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_EQ(v[1].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(v[2].is_number_float());  // beyond 64 bits: a floating-point number
  EXPECT_EQ(v[3].get<std::int64_t>(), -1);
  EXPECT_EQ(v[4].get<std::int64_t>(), INT64_MIN);
  // Negative zero has to be a double because an integer has no sign to keep on zero. The next
  // check uses signbit since -0.0 == 0.0 is true.
  ASSERT_TRUE(v[5].is_number_float());
  EXPECT_TRUE(std::signbit(v[5].get<double>()));
  EXPECT_TRUE(v[6].is_number_float());
  EXPECT_EQ(v[7].get<double>(), 2000.0);
  EXPECT_TRUE(v[8].is_number_float());
}

// A value too small for a double rounds to zero, but one too large is an error, not infinity. A
// zero mantissa makes the exponent's size irrelevant.
TEST(ReaderTest, TinyNumbersBecomeZeroHugeOnesFail) {
  EXPECT_EQ(parse("1e-400").get<double>(), 0.0);
  EXPECT_EQ(parse("0e999999999999").get<double>(), 0.0);
  // The fault is placed at the tenth exponent digit, 2 + 10 = 12: 999999999 fits a 32-bit int,
  // 9999999999 does not.
  EXPECT_EQ(parse_error("1e999999999999"), "number out of range at line 1 column 12");
  EXPECT_EQ(parse("0.1").get<double>(), 0.1);
  // This is the largest finite double, so the range check must not refuse it.
  EXPECT_EQ(parse("1.7976931348623157e308").get<double>(), 1.7976931348623157e308);
}

// The last two escapes are a surrogate pair that joins into one code point, U+1F600, written as
// four UTF-8 bytes.
TEST(ReaderTest, StringEscapesAreDecoded) {
  EXPECT_EQ(parse(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00")").get<std::string>(),
            "\"\\/\b\f\n\r\tA\xc3\xa9\xf0\x9f\x98\x80");
  // The expected string is built by length, as a "\0" literal would convert to an empty one.
  EXPECT_EQ(parse(R"("\u0000")").get<std::string>(), std::string(1, '\0'));
  EXPECT_EQ(parse("\"\xc3\xa9\"").get<std::string>(), "\xc3\xa9");
}

// Comparing the written text shows the key's position as well as its value. This leniency holds
// for plain values; a record read refuses a repeated field.
TEST(ReaderTest, RepeatedKeyInValueKeepsPlaceLastValueWins) {
  EXPECT_EQ(write_compact(parse(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
}

// Keys that are out of alphabetical order at both levels would expose a container that sorts them.
TEST(ReaderTest, ObjectsKeepKeyOrder) {
  EXPECT_EQ(write_compact(parse(R"({"z":1,"a":{"y":2,"b":3}})")), R"({"z":1,"a":{"y":2,"b":3}})");
}

}  // namespace
}  // namespace tw::json
