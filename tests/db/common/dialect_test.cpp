// Dialects: identifier quoting and escaping, placeholders, literals and the
// qualification of names.
#include <gtest/gtest.h>

#include <vector>

#include "db/common/dialect.hpp"
#include "db/sql_text.hpp"
#include "db/mysql/facts.hpp"
#include "db/sqlite/facts.hpp"
#include "db/postgres/facts.hpp"
#include "db/sqlserver/facts.hpp"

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
      {&mysql::kDialect, "a`b", "`a``b`"},
      {&sqlite::kDialect, "a\"b`", "`a\"b```"},
      {&kStandard, "a\"b`", "\"a\"\"b`\""},
      {&kBracketed, "a]b[", "[a]]b[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.dialect->identifier(c.name), c.quoted) << c.name;
    EXPECT_EQ(sql::quote_identifier(c.name, *c.dialect), c.quoted) << c.name;
  }
  // A list: each name quoted so, joined by ", "; none is the empty text.
  const std::vector<std::string> names{"id", "na`me\"]"};
  EXPECT_EQ(mysql::kDialect.identifier_list(names), "`id`, `na``me\"]`");
  EXPECT_EQ(kStandard.identifier_list(names), "\"id\", \"na`me\"\"]\"");
  EXPECT_EQ(kBracketed.identifier_list(names), "[id], [na`me\"]]]");
  EXPECT_EQ(sqlite::kDialect.identifier_list(std::vector<std::string>{}), "");
}

TEST(DialectTest, WritesPlaceholdersAndLiterals) {
  EXPECT_EQ(mysql::kDialect.parameter(3), "?");
  EXPECT_EQ(kStandard.parameter(3), "$3");
  EXPECT_EQ(kBracketed.parameter(12), "@P12");
  const std::vector<unsigned char> bytes{0x00, 0xAB};
  EXPECT_EQ(sqlite::kDialect.bytes_literal(bytes), "X'00ab'");
  EXPECT_EQ(mysql::kDialect.bytes_literal(bytes), "0x00ab");
  EXPECT_EQ(kStandard.bytes_literal(bytes), "'\\x00ab'::bytea");
  EXPECT_EQ(mysql::kDialect.string_literal("it's"), "'it''s'");
}

// No bytes still make a literal: MySQL reads a bare 0x as a column name,
// SQL Server reads it as the empty binary value.
TEST(DialectTest, WritesNoBytesAsALiteralOfItsServer) {
  const std::vector<unsigned char> none;
  EXPECT_EQ(mysql::kDialect.bytes_literal(none), "X''");
  EXPECT_EQ(sqlserver::kDialect.bytes_literal(none), "0x");
  EXPECT_EQ(sqlite::kDialect.bytes_literal(none), "X''");
  EXPECT_EQ(postgres::kDialect.bytes_literal(none), "'\\x'::bytea");
}

TEST(DialectTest, QualifiesNamesByItsRule) {
  struct Case {
    const Dialect* dialect;
    std::optional<std::string> catalog, schema;
    const char* written;
  };
  const std::vector<Case> cases = {
      {&sqlite::kDialect, "main", "s", "`t`"},  // the table alone
      {&mysql::kDialect, "c", "s", "`c`.`t`"},  // the catalog wins
      {&mysql::kDialect, std::nullopt, "s", "`s`.`t`"}, {&mysql::kDialect, std::nullopt, std::nullopt, "`t`"},
      {&kStandard, "c", "s", "\"c\".\"s\".\"t\""},      {&kStandard, std::nullopt, "s", "\"s\".\"t\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.dialect->qualified(c.catalog, c.schema, "t"), c.written);
}

// What each server kind's dialect writes for one hostile name, one
// hostile text, bytes, booleans and a qualified name: the pieces every
// statement and dump of that kind is built from.
TEST(DialectTest, EachServerKindWritesItsOwnNamesAndLiterals) {
  const std::string text = std::string("O'B\\n\0\n\r\x1a", 9);
  const std::vector<unsigned char> bytes{0x00, 0x27, 0x5c};
  struct Case {
    const char* kind;
    const Dialect* dialect;
    const char* name;     // of a"b`c]d
    std::string literal;  // of `text`
    const char* bytes;
    const char* yes;
    const char* table;             // catalog c, schema s
    const char* table_in_catalog;  // catalog c, no schema
  };
  const std::vector<Case> cases = {
      {"mysql", &mysql::kDialect, "`a\"b``c]d`", "'O''B\\\\n\\0\\n\\r\\Z'", "0x00275c", "1", "`c`.`t`", "`c`.`t`"},
      {"sqlite", &sqlite::kDialect, "`a\"b``c]d`", "'O''B\\n" + std::string(1, '\0') + "\n\r\x1a'", "X'00275c'", "1",
       "`t`", "`t`"},
      {"postgres", &postgres::kDialect, "\"a\"\"b`c]d\"", "'O''B\\n" + std::string(1, '\0') + "\n\r\x1a'",
       "'\\x00275c'::bytea", "TRUE", "\"s\".\"t\"", "\"t\""},
      {"sqlserver", &sqlserver::kDialect, "[a\"b`c]]d]", "N'O''B\\n" + std::string(1, '\0') + "\n\r\x1a'", "0x00275c",
       "1", "[c].[s].[t]", "[c].[dbo].[t]"},
      {"standard", &db::kStandardDialect, "\"a\"\"b`c]d\"", "'O''B\\n" + std::string(1, '\0') + "\n\r\x1a'",
       "X'00275c'", "TRUE", "\"c\".\"s\".\"t\"", "\"c\".\"t\""},
  };
  for (const auto& c : cases) {
    const Dialect& d = *c.dialect;
    EXPECT_EQ(d.identifier("a\"b`c]d"), c.name) << c.kind;
    EXPECT_EQ(d.string_literal(text), c.literal) << c.kind;
    std::string appended = "x";
    d.append_string_literal(appended, text);
    EXPECT_EQ(appended, "x" + c.literal) << c.kind;
    EXPECT_EQ(d.bytes_literal(bytes), c.bytes) << c.kind;
    EXPECT_EQ(d.boolean_literal(true), c.yes) << c.kind;
    EXPECT_EQ(d.qualified("c", "s", "t"), c.table) << c.kind;
    EXPECT_EQ(d.qualified("c", std::nullopt, "t"), c.table_in_catalog) << c.kind;
  }
  EXPECT_EQ(postgres::kDialect.boolean_literal(false), "FALSE");
  EXPECT_EQ(sqlserver::kDialect.boolean_literal(false), "0");
  EXPECT_EQ(sqlserver::kDialect.parameter(2), "@P2");
  EXPECT_EQ(postgres::kDialect.parameter(2), "$2");
}

}  // namespace
}  // namespace tw::test
