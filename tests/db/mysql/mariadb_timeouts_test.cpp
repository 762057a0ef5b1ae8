// A frozen MySQL server (its process stopped with SIGSTOP) must not hold an
// operation that the user cancels: the KILL QUERY cannot reach the server,
// so the cancel shuts the waiting connection down. The test starts a server
// of its own (the shared test server must not be frozen), and resumes and
// stops it at the end whatever happens. Every connection also has TCP
// keep-alive and the network time-outs of its role.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "db/mysql/mariadb_fixture.hpp"
#include "support/own_server.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// The test's own MariaDB server, and the saved connection to it.
class OwnMariaDb : public OwnServer {
 public:
  explicit OwnMariaDb(const std::filesystem::path& dir) : OwnServer("mariadb", dir, "TARNWICK_TEST_MYSQL_PORT=") {}

  ConnectionConfig config() const { return connection(DbType::MySQL, "tarnwick"); }
};

TEST(MariaDbFrozenServerTest, CancelEndsOperationsWaitingOnAFrozenServer) {
  TW_REQUIRE_MARIADB();
  TempDir dir;
  OwnMariaDb server(dir / "server");
  ASSERT_TRUE(server.started()) << server.output();
  auto driver = mysql::MySqlDriver::open(server.config());
  mysql::ConnectParams admin_params;
  admin_params.host = "127.0.0.1";
  admin_params.port = server.config().port;
  admin_params.user = "tarnwick";
  admin_params.password = "tarnwick-test-pw";
  auto admin = mysql::Connection::open(admin_params);

  // A tab's statement runs (the server has it) when the server freezes.
  CancelToken query_token;
  auto query = std::async(std::launch::async, [&] {
    return error_of(
        [&] { driver->execute_query("SELECT SLEEP(60)", {}, {}, {}, OpContext(query_token, std::string("tab"))); });
  });
  bool running = false;
  for (int i = 0; i < 3000 && !running; ++i) {  // up to a minute on a busy machine
    auto r = admin->query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(60)'");
    running = r.cells[0][0] == std::optional<std::string>("1");
    if (!running) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(running);

  // A catalog read of no tab waits on the frozen server as well.
  server.freeze();
  ASSERT_TRUE(server.all_stopped());
  CancelToken list_token;
  auto list = std::async(std::launch::async, [&] {
    return error_of([&] { driver->get_table_list(std::string("tarnwick_test"), {}, list_token); });
  });

  query_token.cancel();
  ASSERT_EQ(query.wait_for(20s), std::future_status::ready);
  EXPECT_NE(query.get(), "(no error)");
  list_token.cancel();
  ASSERT_EQ(list.wait_for(20s), std::future_status::ready);
  EXPECT_NE(list.get(), "(no error)");

  // Once the server answers again, so does the driver.
  server.resume();
  EXPECT_EQ(
      driver->execute_query("SELECT 1 AS one", {}, {}, {}, OpContext(CancelToken{}, std::string("tab"))).rows.joined(),
      R"([{"one":1}])");
  driver->disconnect();
}

TEST_F(MariaDbTest, ConnectionsHaveKeepAliveAndTheTimeOutsOfTheirRole) {
  struct Case {
    mysql::Role role;
    unsigned read_timeout;  // 0: none
    unsigned write_timeout;
  };
  for (Case c : {Case{mysql::Role::Pooled, 60, 60}, Case{mysql::Role::Session, 0, 60}, Case{mysql::Role::Kill, 3, 3}}) {
    SCOPED_TRACE(static_cast<int>(c.role));
    auto conn = mysql::Connection::open(params(db_), c.role);
    unsigned read = 0, write = 0;
    mysql_get_optionv(conn->handle(), MYSQL_OPT_READ_TIMEOUT, &read);
    mysql_get_optionv(conn->handle(), MYSQL_OPT_WRITE_TIMEOUT, &write);
    EXPECT_EQ(read, c.read_timeout);
    EXPECT_EQ(write, c.write_timeout);
    int keepalive = 0;
    socklen_t len = sizeof keepalive;
    ASSERT_EQ(::getsockopt(conn->socket(), SOL_SOCKET, SO_KEEPALIVE, &keepalive, &len), 0);
    EXPECT_EQ(keepalive, 1);
  }
}

}  // namespace
}  // namespace tw::test
