// The shared row-edit builder and runner, without a database: statement and
// display texts, NULL keys, refusals, and the transaction around each edit.
#include <gtest/gtest.h>

#include <vector>

#include "db/common/row_edit.hpp"
#include "db/driver.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using json::Value;

// Binds every value as its JSON text, the literal being that text too.
db::BoundValue as_text(const Value& v, const std::string&) {
  if (v.is_null()) return db::BoundValue::null();
  db::BoundValue b;
  b.kind = db::BoundValue::Text;
  b.text = v.dump();
  b.literal = "'" + b.text + "'";
  return b;
}

constexpr db::Dialect kNumbered{db::IdentifierQuote::DoubleQuote, db::PlaceholderStyle::Dollar, db::BytesLiteral::Bytea,
                                db::NameQualification::CatalogSchema};

TEST(RowEditBuilderTest, UpdateSortsKeysMatchesNullWithIsNullAndNumbersPlaceholders) {
  Value key = {{"b", 2}, {"a", nullptr}, {"c", "x"}};
  db::EditStatement st = db::build_update(kNumbered, "\"t\"", key, "v", 7, as_text);
  EXPECT_EQ(st.sql, "UPDATE \"t\" SET \"v\" = $1 WHERE \"a\" IS NULL AND \"b\" = $2 AND \"c\" = $3");
  EXPECT_EQ(st.display, "UPDATE \"t\" SET \"v\" = '7' WHERE \"a\" IS NULL AND \"b\" = '2' AND \"c\" = '\"x\"'");
  ASSERT_EQ(st.params.size(), 3u);
  EXPECT_EQ(st.params[0].text, "7");
  EXPECT_EQ(st.params[1].text, "2");
}

TEST(RowEditBuilderTest, InsertKeepsTheGivenOrder) {
  Value data = Value::object();
  data["z"] = 1;
  data["a"] = nullptr;
  db::EditStatement st = db::build_insert(db::kMySqlDialect, "`d`.`t`", data, as_text);
  EXPECT_EQ(st.sql, "INSERT INTO `d`.`t` (`z`, `a`) VALUES (?, ?)");
  EXPECT_EQ(st.display, "INSERT INTO `d`.`t` (`z`, `a`) VALUES ('1', NULL)");
  EXPECT_EQ(st.params[1].kind, db::BoundValue::Null);
}

TEST(RowEditBuilderTest, RefusesWhatWouldChangeTheWrongRows) {
  EXPECT_EQ(error_of<DbError>([] { db::build_update(db::kMySqlDialect, "`t`", Value::object(), "v", 1, as_text); }),
            db::kEmptyEditKey);
  EXPECT_EQ(error_of<DbError>([] { db::build_update(db::kMySqlDialect, "`t`", Value::array(), "v", 1, as_text); }),
            db::kKeyNotObject);
  EXPECT_EQ(error_of<DbError>([] { db::build_insert(db::kMySqlDialect, "`t`", Value("x"), as_text); }),
            db::kInsertNotObject);
}

// Records the calls; `matched` is what the statement reports.
class FakeRunner : public db::EditRunner {
 public:
  explicit FakeRunner(std::uint64_t matched, bool fail = false) : matched_(matched), fail_(fail) {}
  void begin() override { calls.push_back("begin"); }
  std::uint64_t run(const db::EditStatement&) override {
    calls.push_back("run");
    if (fail_) throw DbError("server said no");
    return matched_;
  }
  void commit() override { calls.push_back("commit"); }
  void rollback() noexcept override { calls.push_back("rollback"); }
  std::vector<std::string> calls;

 private:
  std::uint64_t matched_;
  bool fail_;
};

TEST(RowEditRunTest, CommitsOneRowAndRollsBackAKeyThatMatchesMore) {
  struct Case {
    std::uint64_t matched;
    bool fail;
    const char* error;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {0, false, "(no error)", {"begin", "run", "commit"}},
      {1, false, "(no error)", {"begin", "run", "commit"}},
      {2, false, "The key matches 2 rows; nothing was changed.", {"begin", "run", "rollback"}},
      {1, true, "server said no", {"begin", "run", "rollback"}},
  };
  db::EditStatement st{"UPDATE …", {}, "UPDATE shown"};
  for (const auto& c : cases) {
    FakeRunner runner(c.matched, c.fail);
    RowChangeResult r;
    EXPECT_EQ(error_of<DbError>([&] { r = db::run_row_edit(runner, st); }), c.error) << c.matched;
    EXPECT_EQ(runner.calls, c.calls) << c.matched;
    if (std::string(c.error) == "(no error)") {
      EXPECT_EQ(r, (RowChangeResult{c.matched, "UPDATE shown"}));
    }
  }
}

}  // namespace
}  // namespace tw::test
