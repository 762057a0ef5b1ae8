// The shared row-edit builder and runner, without a database: statement and
// display texts, NULL keys, refusals, and the transaction around each edit.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/common/row_edit.hpp"
#include "db/driver.hpp"
#include "support/test_support.hpp"
#include "db/mysql/facts.hpp"

namespace tw::test {
namespace {

using json::Value;

// Binds every value as its JSON text, the literal being that text too.
db::BoundValue as_text(const Value& v, const std::string&) {
  // Null has to leave first: its JSON text would otherwise be bound as an ordinary quoted string.
  if (v.is_null()) return db::BoundValue::null();
  db::BoundValue b;
  b.kind = db::BoundValue::Text;
  // The dump keeps JSON's own quotes, so the string x binds as "x" with them and the number 7 as a
  // bare 7. The literal then adds single quotes, which is why the expected display texts show '7'
  // and '"x"'.
  b.text = v.dump();
  b.literal = "'" + b.text + "'";
  return b;
}

// Numbered placeholders let the tests see which position a value is bound to; a plain ? would look
// the same in any order.
constexpr db::Dialect kNumbered{db::IdentifierQuote::DoubleQuote, db::PlaceholderStyle::Dollar, db::BytesLiteral::Bytea,
                                db::NameQualification::CatalogSchema};

TEST(RowEditBuilderTest, UpdateSortsKeysMatchesNullWithIsNullAndNumbersPlaceholders) {
  Value key = {{"b", 2}, {"a", nullptr}, {"c", "x"}};
  db::EditStatement st = db::build_update(kNumbered, "\"t\"", key, "v", 7, as_text);
  // The SET value is bound first and takes $1. The NULL key a becomes IS NULL and uses up no
  // number, so b gets $2 and c gets $3.
  EXPECT_EQ(st.sql, "UPDATE \"t\" SET \"v\" = $1 WHERE \"a\" IS NULL AND \"b\" = $2 AND \"c\" = $3");
  EXPECT_EQ(st.display, "UPDATE \"t\" SET \"v\" = '7' WHERE \"a\" IS NULL AND \"b\" = '2' AND \"c\" = '\"x\"'");
  ASSERT_EQ(st.params.size(), 3u);
  EXPECT_EQ(st.params[0].text, "7");
  EXPECT_EQ(st.params[1].text, "2");
}

TEST(RowEditBuilderTest, InsertKeepsTheGivenOrder) {
  // z goes in before a, so a builder that sorted these columns, as it does those of a key, would
  // fail here.
  Value data = Value::object();
  data["z"] = 1;
  data["a"] = nullptr;
  db::EditStatement st = db::build_insert(mysql::kDialect, "`d`.`t`", data, as_text);
  EXPECT_EQ(st.sql, "INSERT INTO `d`.`t` (`z`, `a`) VALUES (?, ?)");
  EXPECT_EQ(st.display, "INSERT INTO `d`.`t` (`z`, `a`) VALUES ('1', NULL)");
  // Unlike a NULL in a key, a NULL to insert keeps its placeholder and is bound, so params stays
  // in step with the column list.
  EXPECT_EQ(st.params[1].kind, db::BoundValue::Null);
}

TEST(RowEditBuilderTest, RefusesWhatWouldChangeTheWrongRows) {
  // With no key column there would be no condition left to limit the UPDATE, so an empty object is
  // refused rather than written without a WHERE. An array has no column names and gets its own
  // message.
  EXPECT_EQ(error_of<DbError>([] { db::build_update(mysql::kDialect, "`t`", Value::object(), "v", 1, as_text); }),
            db::kEmptyEditKey);
  EXPECT_EQ(error_of<DbError>([] { db::build_update(mysql::kDialect, "`t`", Value::array(), "v", 1, as_text); }),
            db::kKeyNotObject);
  EXPECT_EQ(error_of<DbError>([] { db::build_insert(mysql::kDialect, "`t`", Value("x"), as_text); }),
            db::kInsertNotObject);
}

TEST(RowEditBuilderTest, KeySelectReadsTheRowTheUpdateChanges) {
  struct Case {
    const char* what;
    Value key;
    const char* column;
    Value value;
    // True writes the bound literals straight into sql, which then equals display and leaves
    // params empty.
    bool inline_values;
    const char* sql;
    const char* display;
    std::vector<std::string> params;
  };
  const std::vector<Case> cases = {
      {"keys in byte order, NULL as IS NULL, the first value $1",
       {{"b", 2}, {"a", nullptr}, {"c", "x"}},
       "v",
       7,
       false,
       R"(SELECT * FROM "t" WHERE "a" IS NULL AND "b" = $1 AND "c" = $2)",
       R"(SELECT * FROM "t" WHERE "a" IS NULL AND "b" = '2' AND "c" = '"x"')",
       {"2", "\"x\""}},
      {"an edited key column matched with its new value",
       {{"id", 1}, {"k", "old"}},
       "k",
       "new",
       false,
       R"(SELECT * FROM "t" WHERE "id" = $1 AND "k" = $2)",
       R"(SELECT * FROM "t" WHERE "id" = '1' AND "k" = '"new"')",
       {"1", "\"new\""}},
      {"an edited key column set to NULL",
       {{"k", 5}},
       "k",
       nullptr,
       false,
       R"(SELECT * FROM "t" WHERE "k" IS NULL)",
       R"(SELECT * FROM "t" WHERE "k" IS NULL)",
       {}},
      {"values written in for a driver that binds none",
       {{"b", 2}, {"a", nullptr}},
       "v",
       7,
       true,
       R"(SELECT * FROM "t" WHERE "a" IS NULL AND "b" = '2')",
       R"(SELECT * FROM "t" WHERE "a" IS NULL AND "b" = '2')",
       {}},
  };
  for (const auto& c : cases) {
    // The SELECT is meant to run after the update, so a key column that was edited is looked up by
    // its new value: key k = old with k set to new searches for new, while id keeps 1. There is no
    // SET part here, so numbering starts at $1 in the WHERE.
    db::EditStatement st = db::build_key_select(kNumbered, "\"t\"", c.key, c.column, c.value, as_text, c.inline_values);
    EXPECT_EQ(st.sql, c.sql) << c.what;
    EXPECT_EQ(st.display, c.display) << c.what;
    std::vector<std::string> params;
    for (const auto& p : st.params) params.push_back(p.text);
    EXPECT_EQ(params, c.params) << c.what;
  }
  // The update's refusals hold for its SELECT too.
  EXPECT_EQ(error_of<DbError>([] { db::build_key_select(mysql::kDialect, "`t`", Value::object(), "v", 1, as_text); }),
            db::kEmptyEditKey);
  EXPECT_EQ(db::build_key_select(mysql::kDialect, "`d`.`t`", {{"id", 1}}, "v", 2, as_text).sql,
            "SELECT * FROM `d`.`t` WHERE `id` = ?");
}

TEST(RowEditBuilderTest, OnlyRowIsExactlyOneObject) {
  EXPECT_EQ(db::only_row(json::RawJsonArray("[{\"a\":1,\"b\":\"x\"}]", 1)),
            json::RawJsonObject{"{\"a\":1,\"b\":\"x\"}"});
  // With no rows or two rows there is no single row to return, so the answer is empty rather than
  // the first one.
  EXPECT_EQ(db::only_row(json::RawJsonArray{}), std::nullopt);
  EXPECT_EQ(db::only_row(json::RawJsonArray("[{\"a\":1},{\"a\":2}]", 2)), std::nullopt);
  // A document that could not be converted is a string, not a row.
  EXPECT_EQ(db::only_row(json::RawJsonArray("[\"[Serialization Error: bad]\"]", 1)), std::nullopt);
}

// Records the calls; `matched` is what the statement reports, `read` what
// the key SELECT answers (none: it fails).
class FakeRunner : public db::EditRunner {
 public:
  // By default the read fails, so a test that needs read_rows to succeed must pass an answer.
  explicit FakeRunner(std::uint64_t matched, bool fail = false, std::optional<json::RawJsonArray> read = {})
      : matched_(matched), fail_(fail), read_(std::move(read)) {}
  void begin() override { calls.push_back("begin"); }
  std::uint64_t run(const db::EditStatement&) override {
    calls.push_back("run");
    if (fail_) throw DbError("server said no");
    return matched_;
  }
  json::RawJsonArray read_rows(const db::EditStatement& st) override {
    calls.push_back("read " + st.sql);
    if (!read_) throw DbError("permission denied for table t");
    return *read_;
  }
  void commit() override { calls.push_back("commit"); }
  // Rollback may run while an error is on its way to the caller, so it must not throw one of its
  // own.
  void rollback() noexcept override { calls.push_back("rollback"); }
  std::vector<std::string> calls;

 private:
  std::uint64_t matched_;
  bool fail_;
  std::optional<json::RawJsonArray> read_;
};

TEST(RowEditRunTest, CommitsOneRowAndRollsBackAKeyThatMatchesMore) {
  struct Case {
    std::uint64_t matched;
    bool fail;
    const char* error;
    std::vector<std::string> calls;
  };
  // No matching row is not an error: 0 commits just as 1 does. For 2, the count is known only once
  // the statement has run, so the change is undone by a rollback after run, not prevented by a
  // check before it.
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

TEST(RowEditRunTest, AnUpdateReadsItsRowBackBeforeTheCommitAndNeverFailsOnTheRead) {
  const json::RawJsonArray one("[{\"id\":1,\"v\":\"1.23\"}]", 1);
  const json::RawJsonArray two("[{\"id\":1},{\"id\":1}]", 2);
  struct Case {
    const char* what;
    std::uint64_t matched;
    bool fail;
    // An empty array means the SELECT ran and found nothing; no value makes the fake throw. Both
    // end in a commit without a row.
    std::optional<json::RawJsonArray> read;
    const char* error;
    std::vector<std::string> calls;
    std::optional<json::RawJsonObject> row;
  };
  // The read comes after the count check: with 0 matched there is nothing to fetch, and with 2 the
  // rollback comes first, although the fake has a row ready in both cases.
  const std::vector<Case> cases = {
      {"one row read back",
       1,
       false,
       one,
       "(no error)",
       {"begin", "run", "read SELECT", "commit"},
       json::RawJsonObject{"{\"id\":1,\"v\":\"1.23\"}"}},
      {"the key finds no row",
       1,
       false,
       json::RawJsonArray{},
       "(no error)",
       {"begin", "run", "read SELECT", "commit"},
       std::nullopt},
      {"the key finds two rows", 1, false, two, "(no error)", {"begin", "run", "read SELECT", "commit"}, std::nullopt},
      {"the read fails", 1, false, std::nullopt, "(no error)", {"begin", "run", "read SELECT", "commit"}, std::nullopt},
      {"no row changed: nothing to read", 0, false, one, "(no error)", {"begin", "run", "commit"}, std::nullopt},
      {"a key of two rows",
       2,
       false,
       one,
       "The key matches 2 rows; nothing was changed.",
       {"begin", "run", "rollback"},
       std::nullopt},
      {"the update fails", 1, true, one, "server said no", {"begin", "run", "rollback"}, std::nullopt},
  };
  const db::EditStatement st{"UPDATE …", {}, "UPDATE shown"};
  const db::EditStatement read{"SELECT", {}, "SELECT shown"};
  for (const auto& c : cases) {
    FakeRunner runner(c.matched, c.fail, c.read);
    RowChangeResult r;
    EXPECT_EQ(error_of<DbError>([&] { r = db::run_row_edit(runner, st, &read); }), c.error) << c.what;
    EXPECT_EQ(runner.calls, c.calls) << c.what;
    // Checked for failed edits too: r is then still the default one, whose row is empty.
    EXPECT_EQ(r.row, c.row) << c.what;
    if (std::string(c.error) == "(no error)") {
      EXPECT_EQ(r.affectedRows, c.matched) << c.what;
      EXPECT_EQ(r.query, "UPDATE shown") << c.what;
    }
  }
  // Without a SELECT (an insert) nothing is read.
  FakeRunner runner(1, false, one);
  // The fake could answer a read, so the missing row comes from the omitted SELECT and not from a
  // failing one.
  EXPECT_EQ(db::run_row_edit(runner, st).row, std::nullopt);
  EXPECT_EQ(runner.calls, (std::vector<std::string>{"begin", "run", "commit"}));
}

}  // namespace
}  // namespace tw::test
