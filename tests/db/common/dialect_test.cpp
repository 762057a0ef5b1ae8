// Dialects: identifier quoting and escaping, placeholders, literals and the
// qualification of names.
#include <gtest/gtest.h>

#include <vector>

#include "db/common/dialect.hpp"
#include "db/sql_text.hpp"

namespace tw::test {
namespace {

using db::Dialect;

constexpr Dialect kStandard{db::IdentifierQuote::DoubleQuote, db::PlaceholderStyle::Dollar, db::BytesLiteral::Bytea,
                            db::NameQualification::CatalogSchema};
constexpr Dialect kBracketed{db::IdentifierQuote::Bracket, db::PlaceholderStyle::AtP, db::BytesLiteral::HexPrefix,
                             db::NameQualification::CatalogSchema};

TEST(DialectTest, QuotesIdentifiersByItsOwnCharacter) {
  struct Case {
    const Dialect* dialect;
    const char* name;
    const char* quoted;
  };
  const std::vector<Case> cases = {
      {&db::kMySqlDialect, "a`b", "`a``b`"},
      {&db::kSqliteDialect, "a\"b`", "`a\"b```"},
      {&kStandard, "a\"b`", "\"a\"\"b`\""},
      {&kBracketed, "a]b[", "[a]]b[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.dialect->identifier(c.name), c.quoted) << c.name;
    EXPECT_EQ(sql::quote_identifier(c.name, *c.dialect), c.quoted) << c.name;
  }
}

TEST(DialectTest, WritesPlaceholdersAndLiterals) {
  EXPECT_EQ(db::kMySqlDialect.parameter(3), "?");
  EXPECT_EQ(kStandard.parameter(3), "$3");
  EXPECT_EQ(kBracketed.parameter(12), "@P12");
  const std::vector<unsigned char> bytes{0x00, 0xAB};
  EXPECT_EQ(db::kSqliteDialect.bytes_literal(bytes), "X'00ab'");
  EXPECT_EQ(db::kMySqlDialect.bytes_literal(bytes), "0x00ab");
  EXPECT_EQ(kStandard.bytes_literal(bytes), "'\\x00ab'::bytea");
  EXPECT_EQ(db::kMySqlDialect.string_literal("it's"), "'it''s'");
}

TEST(DialectTest, QualifiesNamesByItsRule) {
  struct Case {
    const Dialect* dialect;
    std::optional<std::string> catalog, schema;
    const char* written;
  };
  const std::vector<Case> cases = {
      {&db::kSqliteDialect, "main", "s", "`t`"},  // the table alone
      {&db::kMySqlDialect, "c", "s", "`c`.`t`"},  // the catalog wins
      {&db::kMySqlDialect, std::nullopt, "s", "`s`.`t`"}, {&db::kMySqlDialect, std::nullopt, std::nullopt, "`t`"},
      {&kStandard, "c", "s", "\"c\".\"s\".\"t\""},        {&kStandard, std::nullopt, "s", "\"s\".\"t\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.dialect->qualified(c.catalog, c.schema, "t"), c.written);
}

}  // namespace
}  // namespace tw::test
