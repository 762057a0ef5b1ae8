// The batch insert of the driver kit: the statements it builds per
// dialect, the single transaction of a good batch and the row-by-row rerun
// that names the failing rows of a bad one.
#include <gtest/gtest.h>

#include "db/common/batch_insert.hpp"
#include "db/driver.hpp"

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
  for (auto& v : values) b.rows.push_back({json::Value(v)});
  return b;
}

TEST(BatchInsert, StatementsPerDialect) {
  RowBatch b;
  b.columns = {"i`d", "n\"m"};
  b.rows = {{1, "x"}, {2}};
  struct Case {
    Dialect dialect;
    std::string table;
    std::string sql;
  } cases[] = {
      {kMySqlDialect, kMySqlDialect.qualified(std::string("d`b"), std::nullopt, "t"),
       "INSERT INTO `d``b`.`t` (`i``d`, `n\"m`) VALUES (?, ?), (?, ?)"},
      {kSqliteDialect, kSqliteDialect.qualified(std::string("ignored"), std::nullopt, "t"),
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

TEST(BatchInsert, AGoodBatchIsOneTransaction) {
  ScriptedRunner r;
  auto out = run_batch_insert(r, kSqliteDialect, "`t`", batch_of({"a", "b", "c"}), text_value, 2);
  EXPECT_EQ(out.inserted, 3u);
  EXPECT_TRUE(out.failures.empty());
  EXPECT_EQ(r.log, (std::vector<std::string>{"begin", "run 2", "run 1", "commit"}));
}

TEST(BatchInsert, ABadRowIsNamedAndTheOthersGoIn) {
  ScriptedRunner r;
  auto out = run_batch_insert(r, kSqliteDialect, "`t`", batch_of({"a", "bad", "c"}), text_value, 100);
  EXPECT_EQ(out.inserted, 2u);
  EXPECT_EQ(out.failures, (std::vector<RowFailure>{{1, "bad value"}}));
  EXPECT_EQ(r.log, (std::vector<std::string>{"begin", "fail", "rollback", "begin", "run 1", "commit", "begin", "fail",
                                             "rollback", "begin", "run 1", "commit"}));
}

TEST(BatchInsert, NoColumnsFailsEveryRowWithoutRunning) {
  ScriptedRunner r;
  RowBatch b;
  b.rows = {{}, {}};
  auto out = run_batch_insert(r, kSqliteDialect, "`t`", b, text_value, 100);
  EXPECT_EQ(out.failures.size(), 2u);
  EXPECT_TRUE(r.log.empty());
}

}  // namespace
}  // namespace tw::db
