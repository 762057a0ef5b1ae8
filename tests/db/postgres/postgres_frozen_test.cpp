// A frozen PostgreSQL server (its processes stopped with SIGSTOP) takes
// the connection of a cancel request and never answers it: neither the
// cancel of a statement nor a disconnect may wait for it, and both end the
// statements they stop, of a tab or of the pool. The test starts
// a server of its own (the shared test server must not be frozen), and
// resumes and stops it at the end whatever happens.
#include <future>

#include "db/postgres/postgres_fixture.hpp"
#include "support/own_server.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

class OwnPostgres : public OwnServer {
 public:
  explicit OwnPostgres(const std::filesystem::path& dir) : OwnServer("postgres", dir, "TARNWICK_TEST_POSTGRES_PORT=") {}

  ConnectionConfig config() const { return connection(DbType::PostgreSQL, "postgres"); }
};

// Resumes the server when it goes: declared after the calls still waiting
// on the frozen server, it goes before them, so that they can end.
struct ResumeOnExit {
  const OwnServer& server;
  ~ResumeOnExit() { server.resume(); }
};

TEST(PostgresFrozenServerTest, CancelAndDisconnectAnswerWhileTheServerIsFrozen) {
  if (!postgres_config()) GTEST_SKIP() << kNoPostgres;
  TempDir dir;
  // The server runs as the postgres user, which must reach its folder.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  OwnPostgres server(dir / "server");
  ASSERT_TRUE(server.started()) << server.output();
  auto driver = postgres::PostgresDriver::open(server.config());
  auto admin = postgres::Connection::open(postgres_params(server.config(), "tarnwick_test"));

  CancelToken cancelled_token, running_token, pooled_token;
  std::future<std::string> cancelled, running, pooled;
  std::future<void> cancel, disconnect;
  ResumeOnExit resume_on_exit{server};

  // `tab` null: a statement of no tab, on a connection of the pool.
  auto run = [&](const char* sql, CancelToken& token, const char* tab) {
    return std::async(std::launch::async, [&driver, sql, &token, tab] {
      return error_of(
          [&] { driver->execute_query(sql, {}, {}, {}, tab ? OpContext(token, std::string(tab)) : OpContext(token)); });
    });
  };
  cancelled = run("SELECT pg_sleep(60)", cancelled_token, "a");
  running = run("SELECT pg_sleep(30)", running_token, "b");
  pooled = run("SELECT pg_sleep(31)", pooled_token, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto active = [&] {
    return admin
        ->query(
            "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(%' AND "
            "state = 'active'")
        .cells[0][0];
  };
  while (active() != std::optional<std::string>("3") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(active(), std::optional<std::string>("3"));

  server.freeze();
  cancel = std::async(std::launch::async, [&] { cancelled_token.cancel(); });
  ASSERT_EQ(cancel.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(cancelled.wait_for(20s), std::future_status::ready);
  EXPECT_NE(cancelled.get(), "(no error)");

  // The other statements still wait on the server as the driver closes, and
  // the close ends them.
  disconnect = std::async(std::launch::async, [&] { driver->disconnect(); });
  ASSERT_EQ(disconnect.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_NE(running.get(), "(no error)");
  ASSERT_EQ(pooled.wait_for(20s), std::future_status::ready);
  EXPECT_NE(pooled.get(), "(no error)");

  // Once the server answers again, so does a new connection to it.
  server.resume();
  EXPECT_EQ(postgres::PostgresDriver::open(server.config())
                ->execute_query("SELECT 1 AS one", {}, {}, {}, OpContext{})
                .rows.joined(),
            R"([{"one":1}])");
}

}  // namespace
}  // namespace tw::test
