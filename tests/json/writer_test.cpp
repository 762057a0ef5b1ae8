// The compact and pretty writers: escaping, number layout, indentation, and
// the found-value descriptions of the error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/json.hpp"

namespace tw::json {
namespace {

// The expected text is the whole compact output, not a number to parse back, so a row can tell
// apart values that compare equal and can also expect `null`.
struct FloatCase {
  double value;
  std::string text;
};

class FloatLayoutTest : public ::testing::TestWithParam<FloatCase> {};

// The output is compared as text because 0.0 == -0.0 is true for doubles and NaN equals nothing.
// Only the written form shows that the sign of zero is kept.
TEST_P(FloatLayoutTest, ShortestRoundTripInPlainOrExponentForm) {
  EXPECT_EQ(write_compact(Value(GetParam().value)), GetParam().text);
}

// Several rows sit on either side of a change of form: 1e15 is still written out with a closing
// `.0` while 1e16 becomes `1e+16`, and 0.00001 stays plain while 1e-6 does not. The exponent form
// adds no `.0` to a single digit and always signs a positive exponent. NaN and both infinities
// have no JSON number, so they come out as `null`.
INSTANTIATE_TEST_SUITE_P(
    Layout, FloatLayoutTest,
    ::testing::Values(FloatCase{1.0, "1.0"}, FloatCase{0.0001, "0.0001"}, FloatCase{123.45, "123.45"},
                      FloatCase{123.0, "123.0"}, FloatCase{1e16, "1e+16"}, FloatCase{1.5e-7, "1.5e-7"},
                      FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"}, FloatCase{0.1, "0.1"},
                      FloatCase{1e15, "1000000000000000.0"}, FloatCase{1.25e15, "1250000000000000.0"},
                      FloatCase{0.00001, "0.00001"}, FloatCase{0.000012, "0.000012"}, FloatCase{1e-6, "1e-6"},
                      FloatCase{-2.5, "-2.5"}, FloatCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                      FloatCase{5e-324, "5e-324"}, FloatCase{123456789012345680.0, "1.2345678901234568e+17"},
                      FloatCase{std::numeric_limits<double>::quiet_NaN(), "null"},
                      FloatCase{std::numeric_limits<double>::infinity(), "null"},
                      FloatCase{-std::numeric_limits<double>::infinity(), "null"}));

// The slash, 0x7f and the two bytes of a UTF-8 letter pass through unchanged. Controls with a
// short form use it, and the others take four lower-case hex digits.
TEST(WriterTest, EscapesOnlyQuoteBackslashAndControls) {
  EXPECT_EQ(quote("\t\n\"\\\x01/\xc3\xa9"), "\"\\t\\n\\\"\\\\\\u0001/\xc3\xa9\"");
  EXPECT_EQ(quote("\b\f\r\x1f\x7f"), "\"\\b\\f\\r\\u001f\x7f\"");
  // The length is given because a string built from the bare literal would end at the zero byte
  // and hold only `a`.
  EXPECT_EQ(quote(std::string("a\0b", 3)), "\"a\\u0000b\"");
  EXPECT_EQ(quote(""), "\"\"");
}

// Every byte value at every place of a text longer than a few words, beside
// bytes that need no escape: the escaping reads eight bytes at a time, so an
// escape at either end of a word, two in one word and a short tail must all
// come out as they do one byte at a time.
TEST(WriterTest, EscapesEachByteWhereverItStandsInTheText) {
  // A plain one-byte-at-a-time model of the rules. It shares no code with `quote`, so a mistake in
  // the word-wise path cannot hide in both sides of the comparison.
  auto escaped = [](unsigned char c) -> std::string {
    switch (c) {
      case '"':
        return "\\\"";
      case '\\':
        return "\\\\";
      case '\b':
        return "\\b";
      case '\t':
        return "\\t";
      case '\n':
        return "\\n";
      case '\f':
        return "\\f";
      case '\r':
        return "\\r";
      default:
        break;
    }
    if (c < 0x20) {
      const char hex[] = "0123456789abcdef";
      return std::string("\\u00") + hex[c >> 4] + hex[c & 0xF];
    }
    return std::string(1, static_cast<char>(c));
  };
  // 1 and 7 are all tail, 8 and 16 are whole words, and 9 and 23 are words followed by a tail of
  // one and of seven bytes.
  for (std::size_t len : {1u, 7u, 8u, 9u, 16u, 23u}) {
    for (std::size_t at = 0; at < len; ++at) {
      for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<unsigned char>(b);
        // Beside it: the bytes just past the escaped ones and a high byte.
        std::string text(len, ' ');
        // Space (0x20) follows the last control, `#` follows the quote and `]` follows the
        // backslash, so a range test that is off by one would escape a neighbour and fail here.
        for (std::size_t k = 0; k < len; ++k) text[k] = " #]\xe9"[k % 4];
        text[at] = static_cast<char>(c);
        std::string want = "\"";
        for (unsigned char t : text) want += escaped(t);
        want += '"';
        // ASSERT stops at the first mismatch. The loops make 64 * 256 = 16384 comparisons, and one
        // broken rule could otherwise fail thousands of them.
        ASSERT_EQ(quote(text), want) << "byte " << b << " at " << at << " of " << len;
      }
    }
  }
  // The first eight of these nine bytes all need an escape, which fills a whole word with them,
  // and the plain `x` is left as the tail.
  EXPECT_EQ(quote(std::string("\"\"\\\n\x01\x1f\"\\x", 9)), "\"\\\"\\\"\\\\\\n\\u0001\\u001f\\\"\\\\x\"");
}

TEST(WriterTest, IntegersArePlainDecimal) {
  EXPECT_EQ(write_compact(Value(-42)), "-42");
  EXPECT_EQ(write_compact(Value(UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(write_compact(std::uint16_t{65535}), "65535");
  // C++ has no literal this wide, so the largest value, 2^128 - 1, is made by inverting zero.
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  EXPECT_EQ(write_compact(max), "340282366920938463463374607431768211455");  // 39 digits
  EXPECT_EQ(write_compact(static_cast<unsigned __int128>(0)), "0");
}

TEST(WriterTest, CompactHasNoWhiteSpace) {
  const Value v = Value::parse(R"({"a": [1, {"b": null}], "c": {}, "d": [], "e": "x y"})");
  EXPECT_EQ(write_compact(v), R"({"a":[1,{"b":null}],"c":{},"d":[],"e":"x y"})");
  // The form with an output string appends: what the string already holds must survive.
  std::string out = "prefix:";
  write_compact(v["a"], out);
  EXPECT_EQ(out, "prefix:[1,{\"b\":null}]");
}

// Empty containers stay on one line at any depth, and a closing bracket returns to the indent of
// the line that opened it.
TEST(WriterTest, PrettyIndentsTwoSpacesAndEndsWithoutLineBreak) {
  const Value v = Value::parse(R"({"a": [1, {"b": null}], "c": {}, "d": []})");
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": []\n"
            "}");
  EXPECT_EQ(write_pretty(Value::array()), "[]");
  EXPECT_EQ(write_pretty(Value::object()), "{}");
  EXPECT_EQ(write_pretty(Value("x")), "\"x\"");
}

// Three ways of adding an element are mixed in one array. The writer puts in the commas and counts
// each element once, however its text arrived.
TEST(WriterTest, RawArrayIsCopiedCompactAndLaidOutPretty) {
  RawArrayWriter rows;
  // The reference leads into the array being built, so the object is completed here before the
  // next element is started.
  std::string& out = rows.begin_element();
  out += '{';
  append_quoted(out, "id");
  out += ':';
  append_u64(out, 7);
  out += '}';
  rows.raw_element("[1,\"a\"]");
  rows.value_element(Value(nullptr));
  EXPECT_EQ(rows.count(), 3u);
  const RawJsonArray a = std::move(rows).finish();
  EXPECT_EQ(a.text, R"([{"id":7},[1,"a"],null])");
  EXPECT_EQ(a.count, 3u);
  EXPECT_EQ(write_compact(a), a.text);
  EXPECT_EQ(write_pretty(a), "[\n  {\n    \"id\": 7\n  },\n  [\n    1,\n    \"a\"\n  ],\n  null\n]");
  // Finishing takes the rows out and leaves a writer that again holds an empty array, not an empty
  // text, which would not be valid JSON.
  EXPECT_EQ(std::move(rows).finish().text, "[]");
  EXPECT_EQ(RawJsonArray{}.text, "[]");
}

// At 200 levels the pretty writer gives back the stored text unchanged instead of indenting it or
// throwing.
TEST(WriterTest, DeepRowsStayCompactInPrettyForm) {
  RawArrayWriter rows;
  rows.raw_element(std::string(200, '[') + std::string(200, ']'));
  const RawJsonArray a = std::move(rows).finish();
  EXPECT_EQ(write_pretty(a), a.text);  // writing never fails
}

TEST(WriterTest, RawObjectIsCopiedAsWrittenAndReadOnlyAsAnObject) {
  // Copied, not reparsed: an integer past 64 bits keeps every digit.
  const RawJsonObject row{R"({"id":7,"big":123456789012345678901234567890,"s":"\u00e9"})"};
  EXPECT_EQ(write_compact(row), row.text);
  EXPECT_EQ(write_pretty(RawJsonObject{R"({"a":[1],"b":{}})"}), "{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}");
  // Reading does normalise: white space between tokens goes, while the keys keep their order.
  EXPECT_EQ(read_text<RawJsonObject>(R"( {"a" : 1, "b":[true]} )").text, R"({"a":1,"b":[true]})");
  EXPECT_EQ(read_value<RawJsonObject>(Value::parse(R"({"a":null})")).text, R"({"a":null})");
  // Both ways in must refuse a value that is not an object, `null` included, or a raw record could
  // carry text that breaks its promise.
  for (const char* text : {"[1]", "\"x\"", "null"}) {
    EXPECT_THROW(read_text<RawJsonObject>(text), JsonError) << text;
    EXPECT_THROW(read_value<RawJsonObject>(Value::parse(text)), JsonError) << text;
  }
}

TEST(WriterTest, FoundValueDescriptions) {
  EXPECT_EQ(describe(Value(nullptr)), "null");
  EXPECT_EQ(describe(Value(true)), "boolean `true`");
  EXPECT_EQ(describe(Value(false)), "boolean `false`");
  EXPECT_EQ(describe(Value(-1)), "integer `-1`");
  EXPECT_EQ(describe(Value(70000u)), "integer `70000`");
  EXPECT_EQ(describe(Value(5432.0)), "floating point `5432.0`");
  EXPECT_EQ(describe(Value("a\"b\\c\nd\x01")), "string \"a\\\"b\\\\c\\nd\\u{1}\"");
  EXPECT_EQ(describe(Value::array()), "sequence");
  EXPECT_EQ(describe(Value::object()), "map");
}

}  // namespace
}  // namespace tw::json
