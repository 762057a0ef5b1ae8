// The batch insert of the driver kit: the statements it builds per
// dialect, the single transaction of a good batch and the row-by-row rerun
// that names the failing rows of a bad one, and the text a number binds as.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/common/batch_insert.hpp"
#include "db/common/number_text.hpp"
#include "db/driver.hpp"
#include "db/sqlserver/literals.hpp"
#include "db/sqlserver/sqlserver_driver.hpp"
#include "db/mysql/facts.hpp"
#include "db/sqlite/facts.hpp"
#include "db/postgres/facts.hpp"
#include "db/sqlserver/facts.hpp"

namespace tw::db {
namespace {

BoundValue text_value(const json::Value& v, const std::string&) {
  if (v.is_null()) return BoundValue::null();
  BoundValue b;
  b.kind = BoundValue::Text;
  b.text = v.is_string() ? v.get<std::string>() : v.dump();
  return b;
}

class ScriptedRunner : public BatchRunner {
 public:
  std::vector<std::string> log;
  void begin() override { log.push_back("begin"); }
  void run(const EditStatement& st) override {
    for (const auto& p : st.params) {
      if (p.text == "bad") {
        log.push_back("fail");
        throw DbError("bad value");
      }
    }
    log.push_back("run " + std::to_string(st.params.size()));
  }
  void commit() override { log.push_back("commit"); }
  void rollback() noexcept override { log.push_back("rollback"); }
};

RowBatch batch_of(std::vector<std::string> values) {
  RowBatch b;
  b.columns = {"a"};
  for (auto& v : values) b.add_row({json::Value(v)});
  return b;
}

TEST(BatchInsert, StatementsPerDialect) {
  RowBatch b;
  b.columns = {"i`d", "n\"m"};
  b.add_rows({{1, "x"}, {2}});
  struct Case {
    Dialect dialect;
    std::string table;
    std::string sql;
  } cases[] = {
      {mysql::kDialect, mysql::kDialect.qualified(std::string("d`b"), std::nullopt, "t"),
       "INSERT INTO `d``b`.`t` (`i``d`, `n\"m`) VALUES (?, ?), (?, ?)"},
      {sqlite::kDialect, sqlite::kDialect.qualified(std::string("ignored"), std::nullopt, "t"),
       "INSERT INTO `t` (`i``d`, `n\"m`) VALUES (?, ?), (?, ?)"},
      {Dialect{IdentifierQuote::DoubleQuote, PlaceholderStyle::Dollar, BytesLiteral::Bytea,
               NameQualification::CatalogSchema},
       "\"s\".\"t\"", "INSERT INTO \"s\".\"t\" (\"i`d\", \"n\"\"m\") VALUES ($1, $2), ($3, $4)"},
      {Dialect{IdentifierQuote::Bracket, PlaceholderStyle::AtP, BytesLiteral::HexPrefix,
               NameQualification::CatalogSchema},
       "[t]", "INSERT INTO [t] ([i`d], [n\"m]) VALUES (@P1, @P2), (@P3, @P4)"},
  };
  for (const auto& c : cases) {
    EditStatement st = build_multi_insert(c.dialect, c.table, b, 0, 2, text_value);
    EXPECT_EQ(st.sql, c.sql);
    ASSERT_EQ(st.params.size(), 4u);
    EXPECT_EQ(st.params[3].kind, BoundValue::Null) << "a value the row lacks binds as NULL";
  }
  EXPECT_EQ(rows_per_statement(10, 65535), 500u);
  EXPECT_EQ(rows_per_statement(1000, 32766), 32u);
  EXPECT_EQ(rows_per_statement(70000, 65535), 1u);
}

// The statement each driver kind builds for the same two rows of an
// import, with hostile names and values: the values bound on MySQL,
// SQLite and PostgreSQL, written in as literals on SQL Server (and on
// MariaDB when its session reads backslash escapes).
TEST(BatchInsert, StatementsOfEachDriverKind) {
  RowBatch b;
  b.columns = {"i d", "n]m"};
  b.add_rows({{1, "O'B\\"}, {json::Value(), true}});
  auto mysql_literal = [](const json::Value& v, const std::string& c) {
    BoundValue out = text_value(v, c);
    out.literal = v.is_null() ? "NULL" : mysql::kDialect.string_literal(out.text);
    return out;
  };
  struct Case {
    const char* kind;
    Dialect dialect;
    std::string table;
    ValueBinder bind;
    bool inline_values;
    std::string sql;
    std::size_t params;
  } cases[] = {
      {"sqlite", sqlite::kDialect, sqlite::kDialect.qualified(std::nullopt, std::nullopt, "t"), text_value, false,
       "INSERT INTO `t` (`i d`, `n]m`) VALUES (?, ?), (?, ?)", 4},
      {"mysql bound", mysql::kDialect, mysql::kDialect.qualified(std::string("db"), std::nullopt, "t"), text_value,
       false, "INSERT INTO `db`.`t` (`i d`, `n]m`) VALUES (?, ?), (?, ?)", 4},
      {"mysql literals", mysql::kDialect, mysql::kDialect.qualified(std::string("db"), std::nullopt, "t"),
       mysql_literal, true, "INSERT INTO `db`.`t` (`i d`, `n]m`) VALUES ('1', 'O''B\\\\'), (NULL, 'true')", 0},
      {"postgres", postgres::kDialect, postgres::kDialect.qualified(std::nullopt, std::string("s\""), "t"), text_value,
       false, "INSERT INTO \"s\"\"\".\"t\" (\"i d\", \"n]m\") VALUES ($1, $2), ($3, $4)", 4},
      {"sqlserver", sqlserver::kDialect, sqlserver::table_ref("t", std::nullopt, std::nullopt),
       sqlserver::batch_binder(), true, "INSERT INTO [dbo].[t] ([i d], [n]]m]) VALUES (1, N'O''B\\'), (NULL, 1)", 0},
  };
  for (const auto& c : cases) {
    EditStatement st = build_multi_insert(c.dialect, c.table, b, 0, 2, c.bind, c.inline_values);
    EXPECT_EQ(st.sql, c.sql) << c.kind;
    EXPECT_EQ(st.params.size(), c.params) << c.kind;
  }
  // The rows of one statement: the parameter limit of the server, or the
  // row limit of a VALUES list (SQL Server's 1000) when values are inline.
  EXPECT_EQ(rows_per_statement(10, 65535, 5000), 5000u);
  EXPECT_EQ(rows_per_statement(10, 2100, 5000), 210u);
  EXPECT_EQ(rows_per_statement(3, SIZE_MAX, sqlserver::kMaxRowsPerInsert), 1000u);
  EXPECT_EQ(rows_per_statement(10, 65535, 0), 1u);
}

TEST(BatchInsert, AGoodBatchIsOneTransaction) {
  ScriptedRunner r;
  auto out = run_batch_insert(r, sqlite::kDialect, "`t`", batch_of({"a", "b", "c"}), text_value, 2);
  EXPECT_EQ(out.inserted, 3u);
  EXPECT_TRUE(out.failures.empty());
  EXPECT_EQ(r.log, (std::vector<std::string>{"begin", "run 2", "run 1", "commit"}));
}

// Inline values: a statement ends after the row that takes its text past
// the byte bound, or at the row limit, whichever comes first.
TEST(BatchInsert, InlineStatementsAreBoundedInBytesAndRows) {
  class LiteralRunner : public BatchRunner {
   public:
    std::vector<std::size_t> rows_per_run;
    std::size_t longest = 0;
    void begin() override {}
    void run(const EditStatement& st) override {
      EXPECT_TRUE(st.params.empty());
      rows_per_run.push_back(static_cast<std::size_t>(std::count(st.sql.begin(), st.sql.end(), '(')) - 1);
      longest = std::max(longest, st.sql.size());
    }
    void commit() override {}
    void rollback() noexcept override {}
    bool inline_values() const override { return true; }
  };
  auto literal = [](const json::Value& v, const std::string&) {
    BoundValue b;
    b.kind = BoundValue::Text;
    b.literal = "'" + v.get<std::string>() + "'";
    return b;
  };
  struct Case {
    std::size_t value_bytes, rows, max_rows;
    std::vector<std::size_t> runs;
  } cases[] = {
      {100, 10, 4, {4, 4, 2}},      // the row limit
      {300000, 9, 100, {4, 4, 1}},  // past 1 MB after the fourth row
      {2u << 20, 2, 100, {1, 1}},   // a row larger than the bound goes alone
  };
  for (const auto& c : cases) {
    LiteralRunner r;
    RowBatch b;
    b.columns = {"a"};
    for (std::size_t i = 0; i < c.rows; ++i) b.add_row({std::string(c.value_bytes, 'x')});
    auto out = run_batch_insert(r, mysql::kDialect, "`t`", b, literal, 65535, c.max_rows);
    EXPECT_EQ(out.inserted, c.rows);
    EXPECT_EQ(r.rows_per_run, c.runs) << c.value_bytes;
    EXPECT_LT(r.longest, kMaxStatementBytes + c.value_bytes + 64);
  }
}

TEST(BatchInsert, ABadRowIsNamedAndTheOthersGoIn) {
  ScriptedRunner r;
  auto out = run_batch_insert(r, sqlite::kDialect, "`t`", batch_of({"a", "bad", "c"}), text_value, 100);
  EXPECT_EQ(out.inserted, 2u);
  EXPECT_EQ(out.failures, (std::vector<RowFailure>{{1, "bad value"}}));
  EXPECT_EQ(r.log, (std::vector<std::string>{"begin", "fail", "rollback", "begin", "run 1", "commit", "begin", "fail",
                                             "rollback", "begin", "run 1", "commit"}));
}

// The words a runner puts before VALUES stand in every statement it runs:
// the batch's, and each of the row-by-row rerun's.
TEST(BatchInsert, ARunnersOverrideStandsBeforeValuesInEveryStatement) {
  struct OverridingRunner : ScriptedRunner {
    std::vector<std::string> sql;
    void run(const EditStatement& st) override {
      sql.push_back(st.sql);
      ScriptedRunner::run(st);
    }
    std::string_view insert_override() const override { return "OVERRIDING SYSTEM VALUE"; }
  } r;
  auto out = run_batch_insert(r, postgres::kDialect, "\"t\"", batch_of({"a", "bad"}), text_value, 100);
  EXPECT_EQ(out.inserted, 1u);
  const std::string one = "INSERT INTO \"t\" (\"a\") OVERRIDING SYSTEM VALUE VALUES ($1)";
  EXPECT_EQ(r.sql, (std::vector<std::string>{one + ", ($2)", one, one}));
}

TEST(BatchInsert, NoColumnsFailsEveryRowWithoutRunning) {
  ScriptedRunner r;
  RowBatch b;
  b.add_rows({{}, {}});
  auto out = run_batch_insert(r, sqlite::kDialect, "`t`", b, text_value, 100);
  EXPECT_EQ(out.failures.size(), 2u);
  EXPECT_TRUE(r.log.empty());
}

// The text a JSON number of a batch or an edit binds as: a whole double
// up to 64 bits as its exact integer digits, every other value as its
// compact JSON.
TEST(NumberParamText, AWholeDoubleGoesAsItsDigitsAndEveryOtherValueAsItsJson) {
  const struct {
    json::Value value;
    const char* text;
  } cases[] = {
      {json::Value(-0x1p63), "-9223372036854775808"},  // a BIGINT's least value, read from a workbook
      {json::Value(0x1p60), "1152921504606846976"},
      {json::Value(1e16), "10000000000000000"},
      {json::Value(18446744073709549568.0), "18446744073709549568"},  // the greatest double below 2^64
      {json::Value(9007199254740992.0), "9007199254740992"},
      {json::Value(15.0), "15"},
      {json::Value(0.0), "0"},
      {json::Value(-0.0), "-0.0"},  // only a float column keeps the sign, and reads this
      {json::Value(0x1p64), "1.8446744073709552e+19"},
      {json::Value(1e300), "1e+300"},
      {json::Value(1.5), "1.5"},
      {json::Value(-2.5e-7), "-2.5e-7"},
      {json::Value(std::int64_t{-9007199254740993}), "-9007199254740993"},
      {json::Value(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {json::Value(true), "true"},
      {json::parse(R"({"a":[1,2.0]})"), R"({"a":[1,2.0]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_param_text(c.value), c.text) << c.value.dump();
}

TEST(NumberParamText, ADecimalNumberIsASignDigitsAPointAndAnExponentAndNothingElse) {
  for (const char* yes : {"0", "-1.5e+3", "+7", ".5", "5.", "1E9", "00012.3400", "9e-999"})
    EXPECT_TRUE(is_decimal_number(yes)) << yes;
  for (const char* no :
       {"", ".", "-", "+.", "1e", "1e+", "e5", " 1", "1 ", "1.2.3", "0x1A", "1_000", "Infinity", "NaN"})
    EXPECT_FALSE(is_decimal_number(no)) << no;
}

}  // namespace
}  // namespace tw::db
