// Bounded parsing of page JSON: nesting is measured outside strings, the
// limit matches the project's reader, and a body nested far deeper is
// refused with a clear error instead of overflowing a stack.
#include <gtest/gtest.h>

#include <string>

#include "shell/page_json.hpp"

using tw::shell::json_nesting_depth;
using tw::shell::kMaxPageJsonDepth;
using tw::shell::parse_page_json;

namespace {

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

}  // namespace

TEST(PageJson, DepthCountsBracketsOutsideStringsOnly) {
  struct Case {
    const char* text;
    int depth;
  };
  const Case cases[] = {
      {"1", 0},
      {"\"[[[{{\"", 0},
      {"[]", 1},
      {"{}", 1},
      {R"({"a":[{"b":[]}],"c":{}})", 4},
      {R"(["\"[[[", "\\", [1]])",
       2},  // an escaped quote does not end the string; an escaped backslash does not escape it
      {R"(["]]]]", [[2]]])", 3},
      {"]]][[", 2},  // stray closers never make the depth negative
      {"[[[", 3},    // unclosed: measured as far as it goes
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text;
}

TEST(PageJson, DepthStopsCountingPastTheLimit) {
  EXPECT_EQ(json_nesting_depth(nested_arrays(10), 3), 4);
  EXPECT_EQ(json_nesting_depth(nested_arrays(3), 3), 3);
}

TEST(PageJson, AcceptsTheLimitAndRefusesOneLevelMore) {
  for (const std::string& text : {nested_arrays(kMaxPageJsonDepth), nested_objects(kMaxPageJsonDepth)}) {
    tw::shell::JsonValue v = parse_page_json(text);
    EXPECT_TRUE(v.is_array() || v.is_object());
  }
  for (const std::string& text : {nested_arrays(kMaxPageJsonDepth + 1), nested_objects(kMaxPageJsonDepth + 1)}) {
    try {
      parse_page_json(text);
      ADD_FAILURE() << "accepted " << text.size() << " bytes nested one level too deep";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "JSON nested deeper than 127 levels");
    }
  }
}

TEST(PageJson, RefusesABodyNestedFiftyThousandDeepWithoutParsingIt) {
  // As an invocation body: {"cmd":…,"args":[[[…]]]}. Copying such a value
  // once parsed overflowed the handling thread's stack.
  const std::string body = R"({"cmd":"get_app_settings","args":)" + nested_arrays(50000) + "}";
  EXPECT_THROW(parse_page_json(body), std::invalid_argument);
  EXPECT_THROW(parse_page_json(nested_objects(50000)), std::invalid_argument);
}

TEST(PageJson, OrdinaryTextKeepsItsValueAndSyntaxErrorsStayTheParsers) {
  auto v = parse_page_json(R"({"sql":"select '[[[' as x","n":[1,2]})");
  EXPECT_EQ(v["sql"], "select '[[[' as x");
  EXPECT_EQ(v["n"].size(), 2u);
  EXPECT_THROW(parse_page_json("{\"a\":"), nlohmann::json::parse_error);
}
