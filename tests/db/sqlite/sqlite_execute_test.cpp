// execute_query on SQLite files: rows by the prepared statement, change
// counts, primary keys, opening rules, and cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "db/driver_registry.hpp"
#include "sqlite_fixture.hpp"

namespace tw::test {
namespace {

// Creates small SQLite files with plain SQL, opens the driver on them and compares what
// execute_query answers with exact JSON, counts and messages. Tests on the fixture call open_with
// first, because driver_ is empty until then; it fills the file through a separate connection that
// is closed before the driver opens. run then sends one text under a token nobody cancels. The
// tests on opening, on tasks and on tokens call the driver themselves, since they need their own
// path or token.
constexpr const char* kUsers =
    "CREATE TABLE users (tenant INTEGER, id INTEGER, name TEXT, PRIMARY KEY (id, tenant));"
    "INSERT INTO users VALUES (1, 10, 'ann'), (1, 11, 'bob');";

TEST_F(SqliteFileTest, SelectAllOfOneTableAnswersItsKeyInDeclarationOrder) {
  open_with(kUsers);
  QueryResult r = run("SELECT * FROM users");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"tenant", "id", "name"}));
  EXPECT_EQ(r.columnTypes, (std::vector<std::string>{"INTEGER", "INTEGER", "TEXT"}));
  EXPECT_EQ(r.rows.joined(), R"([{"tenant":1,"id":10,"name":"ann"},{"tenant":1,"id":11,"name":"bob"}])");
  EXPECT_EQ(r.rows.count, 2u);
  // The table declares PRIMARY KEY (id, tenant), yet tenant comes first here: the answer follows
  // the order of the columns in the table, not the order inside the key clause.
  EXPECT_EQ(r.primaryKeys, (std::vector<std::string>{"tenant", "id"}));
  EXPECT_EQ(r.tableName, "users");
  EXPECT_EQ(r.affectedRows, 0u);
}

TEST_F(SqliteFileTest, AJoinIsNeverOfferedAsItsFirstTable) {
  open_with(std::string(kUsers) + "CREATE TABLE notes (uid INTEGER, body TEXT); INSERT INTO notes VALUES (10, 'x');");
  QueryResult r = run("SELECT * FROM users JOIN notes ON notes.uid = users.id");
  EXPECT_EQ(r.rows.count, 1u);
  // A joined row is no row of users, even though the text starts like a select of that table, so
  // neither a table name nor keys may be answered: an edit by key would have no single target.
  EXPECT_EQ(r.tableName, std::nullopt);
  EXPECT_TRUE(r.primaryKeys.empty());
}

TEST_F(SqliteFileTest, StatementsThatReturnRowsKeepThem) {
  open_with(kUsers);
  struct Case {
    const char* query;
    const char* rows;
  };
  // Choosing the path by the first word of the text would lose the rows of these: a comment comes
  // first, or the statement is VALUES, WITH or an INSERT that returns rows. SQLite itself names
  // the columns of VALUES column1 and column2.
  const Case cases[] = {
      {"-- note\nSELECT 1 AS one", R"([{"one":1}])"},
      {"/* c */ SELECT 'x' AS s", R"([{"s":"x"}])"},
      {"VALUES (1, 'a')", R"([{"column1":1,"column2":"a"}])"},
      {"INSERT INTO users VALUES (2, 20, 'cy') RETURNING id, name", R"([{"id":20,"name":"cy"}])"},
      {"WITH c(x) AS (SELECT 5) SELECT x FROM c", R"([{"x":5}])"},
  };
  for (const auto& c : cases) {
    QueryResult r = run(c.query);
    EXPECT_EQ(r.rows.joined(), c.rows) << c.query;
    // Holds for INSERT ... RETURNING too: it adds a row, but as it has rows to show its change is
    // not counted here.
    EXPECT_EQ(r.affectedRows, 0u) << c.query;
  }
}

// A text of several statements runs them all in order: the answer is the
// rows of the last one with rows, else the changes of them all. Empty
// statements and a closing comment are passed over.
TEST_F(SqliteFileTest, SeveralStatementsAnswerTheLastRowsOrAllTheirChanges) {
  open_with(kUsers);
  struct Case {
    const char* query;
    const char* rows;
    std::uint64_t affected;
  };
  // In the first case the UPDATEs match 2 rows and 1 row, so 3 is expected although no name gets a
  // new value: SQLite counts the rows an UPDATE touches. In the fourth, the rows of the SELECT win
  // and the 2 changes after it go unreported.
  const Case cases[] = {
      {"UPDATE users SET name = name; UPDATE users SET name = name WHERE id = 10", "[]", 3},
      {"UPDATE users SET name = name;  \n ", "[]", 2},
      {"SELECT 1 AS a; SELECT 2 AS b", R"([{"b":2}])", 0},
      {"SELECT 1 AS a; UPDATE users SET name = name", R"([{"a":1}])", 0},
      {";; SELECT 3 AS c;; -- done", R"([{"c":3}])", 0},
      {"-- nothing to run", "[]", 0},
  };
  for (const auto& c : cases) {
    QueryResult r = run(c.query);
    EXPECT_EQ(r.rows.joined(), c.rows) << c.query;
    EXPECT_EQ(r.affectedRows, c.affected) << c.query;
  }
  EXPECT_EQ(run("SELECT GROUP_CONCAT(name) AS n FROM users").rows.joined(), R"([{"n":"ann,bob"}])");
}

TEST_F(SqliteFileTest, ChangeStatementsAnswerTheirOwnCount) {
  open_with(kUsers);
  EXPECT_EQ(run("UPDATE users SET name = upper(name)").affectedRows, 2u);
  // A statement that changes nothing is not credited with the last count.
  EXPECT_EQ(run("CREATE TABLE other (a)").affectedRows, 0u);
  EXPECT_EQ(run("PRAGMA user_version = 3").affectedRows, 0u);
  EXPECT_EQ(run("DELETE FROM users WHERE id = 99").affectedRows, 0u);
  QueryResult del = run("DELETE FROM users WHERE id = 10");
  EXPECT_EQ(del.affectedRows, 1u);
  EXPECT_EQ(del.rows.joined(), "[]");
  EXPECT_TRUE(del.columns.empty());
  EXPECT_EQ(del.tableName, std::nullopt);
}

TEST_F(SqliteFileTest, AnEmptyResultStillNamesItsColumns) {
  open_with(kUsers);
  // No row matches, so the column names cannot have been taken from a first row; they have to come
  // from the statement.
  QueryResult r = run("SELECT * FROM users WHERE id < 0");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"tenant", "id", "name"}));
  EXPECT_EQ(r.rows.joined(), "[]");
  EXPECT_EQ(r.primaryKeys, (std::vector<std::string>{"tenant", "id"}));
}

TEST_F(SqliteFileTest, AGivenTableNameDrivesTheKeyLookup) {
  open_with(kUsers + std::string("CREATE VIEW v AS SELECT * FROM users;"));
  // The result holds just the name column, yet both key columns are answered: with a table given,
  // the keys may name columns the result lacks.
  EXPECT_EQ(run("SELECT name FROM users", "users").primaryKeys, (std::vector<std::string>{"tenant", "id"}));
  QueryResult view = run("SELECT * FROM v", "v");
  EXPECT_TRUE(view.primaryKeys.empty());
  EXPECT_EQ(view.tableName, "v");
  EXPECT_TRUE(run("SELECT 'x' AS s", "nosuch").primaryKeys.empty());
}

TEST_F(SqliteFileTest, FailingStatementAnswersSqlitesMessage) {
  open_with(kUsers);
  try {
    run("SELECT * FROM missing");
    // FAIL records the failure and returns from the test instead of throwing, so the catch below
    // cannot hide an error that did not come.
    FAIL();
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "no such table: missing");
  }
  try {
    run("INSERT INTO users VALUES (1, 10, 'dup')");
    FAIL();
  } catch (const DbError& e) {
    // SQLite lists the columns as the key clause has them, id before tenant, the reverse of what
    // primaryKeys answers for this table.
    EXPECT_STREQ(e.what(), "UNIQUE constraint failed: users.id, users.tenant");
  }
}

TEST_F(SqliteFileTest, ForeignKeysAreEnforced) {
  open_with("CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (pid INTEGER REFERENCES p(id));");
  // Table p is empty, so 5 has no parent. SQLite leaves foreign keys unchecked by default and the
  // setting belongs to each connection, so the driver's own connection must have it on.
  EXPECT_THROW(run("INSERT INTO c VALUES (5)"), DbError);
}

TEST(SqliteOpenTest, AMissingFileFailsAndIsNotCreated) {
  TempDir dir;
  auto path = dir / "absent.db";
  // A plain sqlite3_open would accept this path and make the file, as the fixture's helper relies
  // on; a mistyped path would then look like an empty database.
  EXPECT_THROW(sqlite::SqliteDriver::open(path.string()), DbError);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SqliteOpenTest, AFileThatIsNoDatabaseFails) {
  TempDir dir;
  auto path = dir / "notes.txt";
  { std::ofstream(path) << "this is not a database file, but it is long enough to have a header ......"; }
  // SQLite reads a file's header when it first needs it, not when the handle is opened, so failing
  // this early takes a read during open.
  EXPECT_THROW(sqlite::SqliteDriver::open(path.string()), DbError);
}

TEST(SqliteOpenTest, QuestionMarksHashesAndFilePrefixesArePlainPathCharacters) {
  TempDir dir;
  // Read as a URI, these names would carry a parameter, a fragment and a scheme, and lead to
  // something other than the file so named. Each file stores its own name, so the row read back
  // proves which one was opened.
  for (std::string name : {"a?mode=memory.db", "b#frag.db", "file:c.db"}) {
    auto path = dir / name;
    run_sql_on_file(path, "CREATE TABLE marker (v); INSERT INTO marker VALUES ('" + name + "');");
    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());  // "file:c.db" is relative
    auto d = sqlite::SqliteDriver::open(name.rfind("file:", 0) == 0 ? name : path.string());
    std::filesystem::current_path(cwd);
    CancelToken none;
    auto r = d->execute_query("SELECT v FROM marker", std::nullopt, std::nullopt, std::nullopt, none);
    EXPECT_EQ(r.rows.joined(), "[{\"v\":\"" + name + "\"}]") << name;
  }
}

TEST(SqliteOpenTest, InMemoryDatabaseIsOneSharedConnection) {
  auto d = sqlite::SqliteDriver::open(":memory:");
  // Every further connection to :memory: would get an empty database of its own, so the pool may
  // hold just one.
  EXPECT_EQ(d->pool().max_size(), 1u);
  CancelToken none;
  d->execute_query("CREATE TABLE t (a)", std::nullopt, std::nullopt, std::nullopt, none);
  // Operations from other threads see the same database.
  std::thread other(
      [&] { d->execute_query("INSERT INTO t VALUES (1)", std::nullopt, std::nullopt, std::nullopt, none); });
  other.join();
  auto r = d->execute_query("SELECT count(*) AS n FROM t", std::nullopt, std::nullopt, std::nullopt, none);
  EXPECT_EQ(r.rows.joined(), R"([{"n":1}])");
  EXPECT_EQ(d->get_table_list(std::nullopt, std::nullopt, none).rows.count, 1u);
}

TEST(SqliteOpenTest, TheRegistryOpensSqliteAsLocal) {
  TempDir dir;
  run_sql_on_file(dir / "x.db", "CREATE TABLE t (a);");
  ConnectionConfig c;
  c.id = "c1";
  c.dbType = DbType::Sqlite;
  // For SQLite the path of the file travels in the host field.
  c.host = (dir / "x.db").string();
  OpenedDriver o = DriverRegistry::global().open(c);
  EXPECT_EQ(o.server_version, "Local");
  ASSERT_TRUE(o.driver);
}

TEST_F(SqliteFileTest, AbortingTheTaskInterruptsTheStatementAndTheConnectionStaysUsable) {
  open_with("CREATE TABLE t (a); INSERT INTO t VALUES (1);");
  auto d = driver_;
  auto task = spawn([d](const CancelToken& token) {
    // The recursion has no end condition, so the statement can finish only by being interrupted.
    return d->execute_query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c",
                            std::nullopt, std::nullopt, std::nullopt, token);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_FALSE(task.finished());
  task.abort();
  EXPECT_THROW(task.get(), TaskCancelled);
  // The statement itself stops (the worker is free again), not only the waiter.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!task.finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(task.finished());
  // The pool lends the same connection again (most recently used first).
  EXPECT_EQ(rows("SELECT a FROM t").dump(), R"([{"a":1}])");
  EXPECT_EQ(run("INSERT INTO t VALUES (2)").affectedRows, 1u);
}

TEST_F(SqliteFileTest, AnAbortBeforeTheStatementStartsStopsIt) {
  open_with("CREATE TABLE t (a);");
  CancelToken token;
  token.cancel();
  // Called directly and not through a task, the cancelled statement answers with DbError instead
  // of TaskCancelled.
  EXPECT_THROW(driver().execute_query("SELECT 1", std::nullopt, std::nullopt, std::nullopt, token), DbError);
  EXPECT_EQ(rows("SELECT 2 AS b").dump(), R"([{"b":2}])");
}

TEST_F(SqliteFileTest, DisconnectClosesThePool) {
  open_with("CREATE TABLE t (a);");
  driver().disconnect();
  try {
    run("SELECT 1");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(std::string(e.what()), kit::kPoolClosed);
  }
  driver().disconnect();  // twice is harmless
}

}  // namespace
}  // namespace tw::test
