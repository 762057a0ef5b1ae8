// The text work of the assistant: answer cleaning, exclusion patterns, the
// schema context, the prompts and the token estimate.
#include "ai/prompt.hpp"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::ai;

// Each answer is compared with its SQL by exact text, so the fences, the line break before the
// closing fence and the blanks at both ends must go, while the final semicolon must stay.
TEST(CleanSqlResponse, TakesTheSqlOfAnAnswer) {
  struct Case {
    const char* answer;
    const char* sql;
  };
  const Case cases[] = {
      {"Here you go:\n```sql\nSELECT 1;\n```\nDone.", "SELECT 1;"},
      // The whole opener line goes, whatever language word it carries.
      {"```SQL\nSELECT 1;\n```", "SELECT 1;"},
      {"```sqlite\nSELECT 1;\n```", "SELECT 1;"},
      {"```postgresql  \r\nSELECT now();\n```", "SELECT now();"},
      {"```\nSELECT 2\n```", "SELECT 2"},
      // A block that names SQL wins over an earlier one that does not.
      {"```text\nplan\n```\nthen\n```sql\nSELECT 3\n```", "SELECT 3"},
      {"```python\nx = 1\n```", "x = 1"},
      // An inline fence keeps its text; an open block runs to the end.
      {"```SELECT 4```", "SELECT 4"},
      {"```sql\nSELECT 5 FROM t", "SELECT 5 FROM t"},
      {"  SELECT 6  \n", "SELECT 6"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_sql_response(c.answer), c.sql) << c.answer;
}

// Comments and an opening parenthesis before the first keyword must not hide a statement.
TEST(LooksLikeSql, KnowsStatementsFromProse) {
  EXPECT_TRUE(looks_like_sql("SELECT 1"));
  EXPECT_TRUE(looks_like_sql("-- the top ten\n/* c */ (select 1) union select 2"));
  EXPECT_TRUE(looks_like_sql("with x as (select 1) select * from x"));
  EXPECT_FALSE(looks_like_sql("I cannot answer that question."));
  // This begins with the letters of SELECT, so the keyword has to match as a whole word, not as a
  // prefix.
  EXPECT_FALSE(looks_like_sql("Selection is not possible"));
  EXPECT_FALSE(looks_like_sql(""));
}

TEST(ExcludePatterns, SplitAndMatch) {
  // The blanks and the line break around a piece are dropped, and so is the empty piece between
  // two commas.
  EXPECT_EQ(split_exclude_patterns(" tmp_* ,\r\n*_log,,audit "), (std::vector<std::string>{"tmp_*", "*_log", "audit"}));
  EXPECT_TRUE(split_exclude_patterns(",").empty());
  const std::vector<std::string> p{"TMP_*", "*_LOG", "audit"};
  struct Case {
    const char* name;
    bool excluded;
  };
  // Case is ignored on both sides. A pattern without a star matches anywhere in the name, which is
  // why audit excludes user_audit_trail.
  const Case cases[] = {{"tmp_orders", true},       {"Tmp_X", true},   {"access_log", true},
                        {"user_audit_trail", true}, {"orders", false}, {"ΣΟΦΙΑ_LOG", true}};
  for (const auto& c : cases) EXPECT_EQ(matches_exclude_pattern(c.name, p), c.excluded) << c.name;
  EXPECT_TRUE(matches_exclude_pattern("anything", {"*"}));
  // With a star at both ends, the last one is the wildcard and the first is plain text: xlog does
  // not begin with the two characters *x, but *xy does.
  EXPECT_FALSE(matches_exclude_pattern("xlog", {"*x*"}));
  EXPECT_TRUE(matches_exclude_pattern("*xy", {"*x*"}));
}

TEST(SchemaContext, DescribesTablesAndViewsOnly) {
  std::vector<DbObject> objects{
      {"orders", "table", std::nullopt, "shop", "Customer\norders", std::nullopt,
       std::vector<ColumnInfo>{{"id", "int"}, {"customer_id", "int"}, {"ORDERS_ID", "int"}, {"idx", "int"}}},
      {"v", "VIEW", std::nullopt, "shop", std::nullopt, std::nullopt, std::nullopt},
      {"p", "procedure", std::nullopt, "shop", std::nullopt, std::nullopt, std::nullopt},
      {"tmp_x", "table", std::nullopt, "shop", "", std::nullopt, std::nullopt},
      {"w", "view", std::nullopt, "other", "", std::nullopt, std::nullopt},
  };
  // The catalog filter works in place and removes w; the next one returns a new list.
  filter_objects_by_catalog(objects, "shop");
  auto kept = filter_objects_for_ai(objects, {"tmp_*"});
  // Only orders is left: p is a procedure and tmp_x matches the pattern. The entry v goes too; its
  // type is in capitals and it has no column list.
  ASSERT_EQ(kept.size(), 1u);
  // The key marks come from the names alone: id and the table name plus _id, in either case, are
  // primary keys, another name ending in _id is a foreign key, and idx is neither. The line break
  // in the comment becomes a space, which keeps a table on one line.
  EXPECT_EQ(build_schema_context(kept),
            "orders: (id:int [PK], customer_id:int [FK], ORDERS_ID:int [PK], idx:int) -- Customer orders\n");
  EXPECT_EQ(build_schema_context({}), "");
}

TEST(Prompts, NameTheDialectAndCarryTheSchema) {
  Prompts p = build_prompts("SQLite", "t: (id:int [PK])\n", "how many?");
  // The schema's own line end plus one more gives the blank line before the question.
  EXPECT_EQ(p.user, "Database schema:\nt: (id:int [PK])\n\nQuestion: how many?");
  EXPECT_NE(p.system.find("You are a SQLite SQL expert."), std::string::npos);
  EXPECT_NE(p.system.find("\n\nDialect rules:\n- Use LIMIT N OFFSET M\n"), std::string::npos);
  Prompts mongo = build_prompts("MongoDB", "", "q");
  // A dialect without rules gets no heading either, and the prompt then ends with its general
  // part.
  EXPECT_EQ(mongo.system.find("Dialect rules"), std::string::npos);
  EXPECT_TRUE(mongo.system.ends_with("no comments."));
}

TEST(EstimateTokens, CountsCodePointsByFour) {
  EXPECT_EQ(estimate_tokens(""), 0u);
  EXPECT_EQ(estimate_tokens("abcd"), 1u);
  // A started group of four counts in full: five code points give 2.
  EXPECT_EQ(estimate_tokens("abcde"), 2u);
  // Four letters of two bytes each: counting the 8 bytes would give 2.
  EXPECT_EQ(estimate_tokens("\u00e9\u00e9\u00e9\u00e9"), 1u);
}
