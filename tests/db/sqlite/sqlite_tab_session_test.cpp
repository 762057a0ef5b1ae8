// Editor tabs on one SQLite file keep their own connections.
#include <gtest/gtest.h>

#include "db/sqlite/sqlite_fixture.hpp"

namespace tw::test {
namespace {

class SqliteTabSessionTest : public SqliteFileTest {
 protected:
  QueryResult in_tab(const std::string& tab, const std::string& sql) {
    return driver().execute_query(sql, std::nullopt, std::nullopt, std::nullopt, OpContext(none_, tab));
  }
  json::Value committed(const std::string& sql) { return rows(sql); }
};

TEST_F(SqliteTabSessionTest, ATabsOpenTransactionIsItsOwnUntilTheTabIsReleased) {
  open_with("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'old');");
  in_tab("A", "BEGIN");
  in_tab("A", "UPDATE t SET v = 'new' WHERE id = 1");
  // The tab sees its change; work of no tab sees the committed row.
  EXPECT_EQ(json::parse(in_tab("A", "SELECT v FROM t").rows.joined())[0]["v"], "new");
  EXPECT_EQ(committed("SELECT v FROM t")[0]["v"], "old");
  // A second tab's ROLLBACK has no transaction to end.
  EXPECT_THROW(in_tab("B", "ROLLBACK"), DbError);
  // Releasing tab A closes its connection, which rolls its work back; the
  // key starts afresh afterwards.
  driver().release_session("A");
  EXPECT_EQ(committed("SELECT v FROM t")[0]["v"], "old");
  EXPECT_EQ(json::parse(in_tab("A", "SELECT v FROM t").rows.joined())[0]["v"], "old");
}

TEST_F(SqliteTabSessionTest, ARowEditOfATabRunsOnTheTabsConnection) {
  open_with("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a');");
  in_tab("A", "CREATE TEMP TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  in_tab("A", "INSERT INTO temp.t VALUES (1, 'temp')");
  RowChangeResult r = driver().update_row("t", json::Value{{"id", 1}}, "v", json::Value("edited"), std::nullopt,
                                          std::nullopt, OpContext(none_, std::string("A")));
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_EQ(json::parse(in_tab("A", "SELECT v FROM temp.t").rows.joined())[0]["v"], "edited");
  EXPECT_EQ(committed("SELECT v FROM main.t")[0]["v"], "a");
}

TEST_F(SqliteTabSessionTest, ATabsOwnLockWaitStaysAsTheTabSetIt) {
  open_with("CREATE TABLE t (id INTEGER PRIMARY KEY);");
  in_tab("A", "PRAGMA busy_timeout = 12345");
  EXPECT_EQ(json::parse(in_tab("A", "PRAGMA busy_timeout").rows.joined())[0]["timeout"], 12345);
  EXPECT_EQ(committed("PRAGMA busy_timeout")[0]["timeout"], 5000);
}

}  // namespace
}  // namespace tw::test
