// Row edits on the real drivers: a key that matches several rows (a TEXT
// key SQLite lets hold NULL twice, a MariaDB table without a key) is rolled
// back with the same text on every driver, and an edit inside the user's
// open transaction neither commits nor ends it.
#include <gtest/gtest.h>

#include "db/common/row_edit.hpp"
#include "db/mysql/edit.hpp"
#include "db/mysql/mariadb_fixture.hpp"
#include "db/sqlite/edit.hpp"
#include "db/sqlite/sqlite_fixture.hpp"
#include "support/test_support.hpp"
#include "db/mysql/facts.hpp"
#include "db/sqlite/facts.hpp"

namespace tw::test {
namespace {

using json::Value;

const std::string kTwoRows = db::key_matches_many_text(2);

// Binds every cell of the tests' edits as the integer it holds.
db::BoundValue bind_integer(const Value& v, const std::string&) {
  db::BoundValue b;
  b.kind = db::BoundValue::Integer;
  b.integer = v.get<std::int64_t>();
  b.literal = std::to_string(b.integer);
  return b;
}

TEST_F(SqliteFileTest, AKeyMatchingTwoRowsChangesNothing) {
  // SQLite lets a TEXT primary key hold NULL, and NULL twice.
  open_with("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER); INSERT INTO t VALUES (NULL, 1), (NULL, 2), ('a', 3);");
  EXPECT_EQ(kTwoRows, "The key matches 2 rows; nothing was changed.");
  EXPECT_EQ(error_of([&] {
              driver().update_row("t", {{"k", nullptr}}, "v", 9, std::nullopt, std::nullopt, none_);
            }),
            kTwoRows);
  EXPECT_EQ(rows("SELECT v FROM t ORDER BY v").dump(), R"([{"v":1},{"v":2},{"v":3}])");
  // The connection is left without a transaction: the next edit commits.
  RowChangeResult r = driver().update_row("t", {{"k", "a"}}, "v", 4, std::nullopt, std::nullopt, none_);
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_EQ(rows("SELECT v FROM t WHERE k = 'a'").dump(), R"([{"v":4}])");
  EXPECT_EQ(error_of([&] { driver().update_row("t", Value::object(), "v", 9, std::nullopt, std::nullopt, none_); }),
            db::kEmptyEditKey);
}

TEST_F(MariaDbTest, AKeyMatchingTwoRowsChangesNothing) {
  exec("CREATE TABLE twins (a INT NULL, b INT)");
  exec("INSERT INTO twins VALUES (NULL, 1), (NULL, 1), (3, 5)");
  EXPECT_EQ(error_of([&] { driver_->update_row("twins", {{"a", nullptr}}, "b", 9, {}, {}, none_); }), kTwoRows);
  // Matched counts, not changed ones: one of the two already holds 5.
  exec("UPDATE twins SET b = 5 WHERE a IS NULL LIMIT 1");
  EXPECT_EQ(error_of([&] { driver_->update_row("twins", {{"a", nullptr}}, "b", 5, {}, {}, none_); }), kTwoRows);
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(b ORDER BY b) FROM twins"), "1,5,5");
  RowChangeResult r = driver_->update_row("twins", {{"a", 3}}, "b", 6, {}, {}, none_);
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_EQ(scalar("SELECT b FROM twins WHERE a = 3"), "6");
  EXPECT_EQ(error_of([&] { driver_->update_row("twins", Value::object(), "b", 9, {}, {}, none_); }), db::kEmptyEditKey);
}

// An edit on a connection whose transaction is open, as a tab's own
// session may have: the edit's work stays part of that transaction.
TEST_F(MariaDbTest, ARowEditInsideAnOpenTransactionNeitherCommitsNorEndsIt) {
  exec("CREATE TABLE kv (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  exec("INSERT INTO kv VALUES (1, 1), (2, 2), (3, 3)");
  exec("START TRANSACTION");
  exec("UPDATE kv SET v = 10 WHERE id = 1");
  RowChangeResult r =
      mysql::run_row_edit(*admin_, db::build_update(mysql::kDialect, "`kv`", {{"id", 2}}, "v", 20, bind_integer));
  EXPECT_EQ(r.affectedRows, 1u);
  // A refused edit rolls back to its savepoint only.
  exec("UPDATE kv SET v = 3");
  EXPECT_EQ(
      error_of([&] {
        mysql::run_row_edit(*admin_, db::build_update(mysql::kDialect, "`kv`", {{"v", 3}}, "v", 30, bind_integer));
      }),
      db::key_matches_many_text(3));
  EXPECT_EQ(scalar("SELECT @@in_transaction"), "1");
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(v ORDER BY id) FROM kv"), "3,3,3");
  exec("ROLLBACK");
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(v ORDER BY id) FROM kv"), "1,2,3");
}

TEST_F(SqliteFileTest, ARowEditInsideAnOpenTransactionNeitherCommitsNorEndsIt) {
  open_with("CREATE TABLE kv (id INTEGER PRIMARY KEY, v INTEGER); INSERT INTO kv VALUES (1, 1), (2, 1);");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "BEGIN; UPDATE kv SET v = 5 WHERE id = 1", nullptr, nullptr, nullptr);
  RowChangeResult r =
      sqlite::run_row_edit(db, db::build_update(sqlite::kDialect, "`kv`", {{"id", 2}}, "v", 7, bind_integer));
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_EQ(error_of([&] {
              sqlite::run_row_edit(db, db::build_update(sqlite::kDialect, "`kv`", {{"v", 5}}, "v", 6, bind_integer));
            }),
            "(no error)");
  EXPECT_EQ(sqlite3_get_autocommit(db), 0);  // still the user's transaction
  sqlite3_exec(db, "UPDATE kv SET v = 1", nullptr, nullptr, nullptr);
  EXPECT_EQ(error_of([&] {
              sqlite::run_row_edit(db, db::build_update(sqlite::kDialect, "`kv`", {{"v", 1}}, "v", 8, bind_integer));
            }),
            kTwoRows);
  EXPECT_EQ(sqlite3_get_autocommit(db), 0);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(rows("SELECT v FROM kv ORDER BY id").dump(), R"([{"v":1},{"v":1}])");
}

}  // namespace
}  // namespace tw::test
