// Statement analysis and the quoting, escaping and hex helpers.
#include "db/sql_text.hpp"

#include <gtest/gtest.h>

namespace tw::sql {
namespace {

// Checks the text-only SQL helpers, with no database behind them. Each AnalysisCase pairs one
// statement with the row flag and table name expected of it, and the instantiation below hands the
// cases one by one to the single TEST_P body. The plain tests after it cover a table name supplied
// by the caller, the upper-cased text, and the quoting, hex and comment-skipping functions. No
// test shares state with another, so they can run in any order.
struct AnalysisCase {
  std::string query;
  bool returns_rows;
  std::optional<std::string> table;
};

class AnalyzeStatement : public ::testing::TestWithParam<AnalysisCase> {};

TEST_P(AnalyzeStatement, FindsRowsAndTheOnePlainTable) {
  const auto& c = GetParam();
  // No table name is passed in, so the one compared below can come only from the statement's text.
  StatementInfo info = analyze_statement(c.query, std::nullopt);
  EXPECT_EQ(info.returns_rows, c.returns_rows) << c.query;
  EXPECT_EQ(info.table_name, c.table) << c.query;
}

// A table is reported only for SELECT * over one table: naming a column, as in SELECT id FROM
// users, already gives nullopt. The name comes back without its quotes and with doubled ones
// undone, so "we""ird" becomes we"ird, while db.users keeps its qualifier. A table inside a WHERE
// subquery does not count as a second one. Of two statements the first decides, so UPDATE followed
// by SELECT returns no rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnalyzeStatement,
    ::testing::Values(
        AnalysisCase{"select * from users", true, "users"}, AnalysisCase{"  SELECT * FROM orders;  ", true, "orders"},
        AnalysisCase{"SELECT * FROM `orders`", true, "orders"},
        AnalysisCase{"SELECT * FROM users WHERE id = 1", true, "users"},
        AnalysisCase{"SELECT * FROM users u", true, "users"},
        AnalysisCase{"SELECT * FROM users AS u ORDER BY id", true, "users"},
        AnalysisCase{"SELECT * FROM db.users", true, "db.users"},
        AnalysisCase{"SELECT * FROM `my table`", true, "my table"},
        AnalysisCase{"SELECT * FROM \"we\"\"ird\" LIMIT 5", true, "we\"ird"},
        AnalysisCase{"SELECT  *  FROM\n users", true, "users"},
        AnalysisCase{"SELECT * FROM users WHERE id IN (SELECT uid FROM orders)", true, "users"},
        // Rows that are not one table's rows are never offered for editing.
        AnalysisCase{"SELECT * FROM users, orders", true, std::nullopt},
        AnalysisCase{"SELECT * FROM users JOIN orders ON orders.uid = users.id", true, std::nullopt},
        AnalysisCase{"SELECT * FROM users u LEFT JOIN orders o ON o.uid = u.id", true, std::nullopt},
        AnalysisCase{"SELECT * FROM users NATURAL JOIN orders", true, std::nullopt},
        AnalysisCase{"SELECT * FROM (SELECT * FROM users)", true, std::nullopt},
        AnalysisCase{"SELECT * FROM users UNION SELECT * FROM admins", true, std::nullopt},
        AnalysisCase{"SELECT * FROM json_each('[1]')", true, std::nullopt},
        AnalysisCase{"SELECT id FROM users", true, std::nullopt},
        AnalysisCase{"WITH t AS (SELECT 1) SELECT * FROM t", true, std::nullopt},
        AnalysisCase{"PRAGMA table_info(t)", true, std::nullopt}, AnalysisCase{"SHOW TABLES", true, std::nullopt},
        AnalysisCase{"EXPLAIN SELECT 1", true, std::nullopt},
        // Comments, white space and parentheses before the first word.
        AnalysisCase{"-- note\nSELECT 1", true, std::nullopt},
        AnalysisCase{"/* note */ SELECT * FROM users", true, "users"}, AnalysisCase{"(SELECT 1)", true, std::nullopt},
        AnalysisCase{"\xC2\xA0\tselect * from t", true, "t"}, AnalysisCase{"VALUES (1, 2)", true, std::nullopt},
        AnalysisCase{"UPDATE t SET a = 1; SELECT * FROM t", false, std::nullopt},
        AnalysisCase{"DELETE FROM users", false, std::nullopt}, AnalysisCase{"", false, std::nullopt},
        AnalysisCase{" \n\t ", false, std::nullopt}));

// The caller's name wins over the parsed one (orders, not users) and is kept even for a DELETE,
// where the text alone would give none. It has no effect on returns_rows.
TEST(AnalyzeStatementTest, AGivenTableNameIsKeptWhateverTheStatement) {
  EXPECT_EQ(analyze_statement("SELECT * FROM users", "orders").table_name, "orders");
  auto del = analyze_statement("DELETE FROM users", "orders");
  EXPECT_FALSE(del.returns_rows);
  EXPECT_EQ(del.table_name, "orders");
  EXPECT_EQ(analyze_statement("SELECT 1", "").table_name, "");
}

TEST(AnalyzeStatementTest, UpperTextIsTrimmedAndFullyUpperCased) {
  // The bytes around the statement are an em space and an ideographic space in UTF-8, so trimming
  // by ASCII white space alone would leave them. The ß has to become two letters, which a
  // character-by-character conversion cannot do. The semicolon stays.
  EXPECT_EQ(analyze_statement("\xE2\x80\x83 use straße;\xE3\x80\x80", std::nullopt).upper_text, "USE STRASSE;");
  EXPECT_EQ(analyze_statement("   ", std::nullopt).upper_text, "");
}

TEST(SqlTextHelpersTest, FirstNonEmpty) {
  EXPECT_EQ(first_non_empty(std::nullopt, "", "db"), "db");
  EXPECT_EQ(first_non_empty("a", "b", "c"), "a");
  EXPECT_EQ(first_non_empty(std::nullopt, "", std::nullopt), std::nullopt);
  // A single blank counts as content, because values are not trimmed before the choice.
  EXPECT_EQ(first_non_empty(" ", "b", std::nullopt), " ");
}

TEST(SqlTextHelpersTest, HexTextOfBytes) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(bytes_to_hex(bytes), "000fa0ff");
  EXPECT_EQ(bytes_to_hex({}), "");
  // Parsing needs the 0x prefix and an even number of digits, and takes either letter case. A bare
  // 0x is a valid value of zero bytes, which callers must keep apart from nullopt, the answer for
  // text that is no hex literal.
  EXPECT_EQ(parse_hex_literal("0x00fF"), (std::vector<unsigned char>{0x00, 0xFF}));
  EXPECT_EQ(parse_hex_literal("0x"), std::vector<unsigned char>{});
  EXPECT_EQ(parse_hex_literal("0x0"), std::nullopt);
  EXPECT_EQ(parse_hex_literal("0xzz"), std::nullopt);
  EXPECT_EQ(parse_hex_literal("00ff"), std::nullopt);
}

TEST(SqlTextHelpersTest, QuotingDoublesTheQuoteCharacter) {
  EXPECT_EQ(escape_sql_quotes("O'Brien"), "O''Brien");
  // Only the single quote is doubled; the backslash and the double quote pass through unchanged.
  EXPECT_EQ(escape_sql_quotes("a\\'b\""), "a\\''b\"");
  EXPECT_EQ(quote_literal("it's"), "'it''s'");
  EXPECT_EQ(quote_identifier("a`b", db::IdentifierQuote::Backtick), "`a``b`");
  EXPECT_EQ(quote_identifier("a\"b", db::IdentifierQuote::DoubleQuote), "\"a\"\"b\"");
  // Only the closing bracket is doubled, since an opening one cannot end the identifier.
  EXPECT_EQ(quote_identifier("a]b", db::IdentifierQuote::Bracket), "[a]]b]");
  EXPECT_EQ(bracket_quote("a]b"), "[a]]b]");
  std::vector<std::string> names{"id", "na`me"};
  EXPECT_EQ(backtick_set_item(names), (std::vector<std::string>{"`id` = ?", "`na``me` = ?"}));
  // Just the outermost quote characters go. A qualified name is not taken apart, so the inner
  // brackets stay in the result.
  EXPECT_EQ(trim_identifier_quotes("[dbo].[users]"), "dbo].[users");
  EXPECT_EQ(trim_identifier_quotes("``"), "");
}

TEST(SqlTextHelpersTest, SpaceAndCommentsAreSkippedNestedCommentsWhole) {
  struct Case {
    std::string_view text;
    std::size_t from;
    std::size_t expected;
  };
  // The expected number is the index of the first character that is neither space nor comment, or
  // the text's length if there is none. In the nested case the outer comment closes at 23 and the
  // space after it leads to 24; stopping at the first closing mark would give 13, the s of
  // "still".
  const Case cases[] = {
      {"  CREATE", 0, 2},
      {"-- head\n\tCREATE", 0, 9},
      {"/* a /* b */ still a */ CREATE", 0, 24},
      {"x /* open", 1, 9},  // a comment that never closes runs to the end
      {"-- no line end", 0, 14},
      {"CREATE", 0, 0},
      {"a - b", 1, 2},  // one minus is no comment
  };
  for (const auto& c : cases) EXPECT_EQ(skip_space_and_comments(c.text, c.from), c.expected) << c.text;
}

}  // namespace
}  // namespace tw::sql
