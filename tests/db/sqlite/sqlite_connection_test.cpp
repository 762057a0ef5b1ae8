// SQLite connections and their pool: disconnect stops every statement still
// running on a lent connection, and texts holding a NUL (a path, a
// statement) are refused instead of being cut short.
#include <future>

#include "db/driver_registry.hpp"
#include "db/sqlite/sqlite_fixture.hpp"
#include "util/c_text.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using namespace std::string_literals;

// A statement that never ends by itself.
constexpr const char* kRunaway =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c";

TEST_F(SqliteFileTest, DisconnectInterruptsEveryRunningStatement) {
  open_with("CREATE TABLE t (a);");
  constexpr std::size_t kRunning = 10;
  ASSERT_EQ(driver().pool().max_size(), kRunning);
  std::vector<std::future<std::string>> running;
  for (std::size_t i = 0; i < kRunning; ++i) {
    running.push_back(std::async(std::launch::async, [this] { return error_of([&] { run(kRunaway); }); }));
  }
  // Every statement holds its connection while it runs; wait until all ten
  // are lent (a statement that starts after the disconnect stops as well).
  while (driver().pool().lent_count() < kRunning) std::this_thread::yield();
  driver().disconnect();
  for (auto& r : running) EXPECT_EQ(r.get(), "interrupted");
  EXPECT_EQ(driver().pool().open_count(), 0u);
}

TEST_F(SqliteFileTest, StatementWithNulIsRefusedAndNothingRuns) {
  open_with("CREATE TABLE t (a); INSERT INTO t VALUES (1);");
  for (std::string text : {"SELECT 1\0; DELETE FROM t"s, "DELETE FROM t\0"s, "\0DELETE FROM t"s}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of([&] { run(text); }), nul_message("query"));
  }
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM t").dump(), R"([{"n":1}])");
}

TEST_F(SqliteFileTest, PathWithNulIsRefused) {
  open_with("CREATE TABLE t (a);");
  run_sql_on_file(dir_ / "other.db", "CREATE TABLE other (b);");
  std::string cut = path().string() + "\0-other.db"s;
  EXPECT_EQ(error_of([&] { sqlite::SqliteDriver::open(cut); }), nul_message("host"));

  DriverRegistry reg;
  install_builtin_drivers(reg);
  ConnectionConfig c;
  c.dbType = DbType::Sqlite;
  c.host = cut;
  EXPECT_EQ(error_of([&] { reg.open(c); }), nul_message("host"));
}

}  // namespace
}  // namespace tw::test
