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
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// A port that is free now and lies below the kernel's range of ephemeral
// ports: a port from that range can be handed, between our check and the
// server's bind, to any of the other tests' outgoing connections or
// listeners. Each call tries the next candidate, spread by the process id so
// that shards running side by side start apart.
int free_port() {
  static int next = 20000 + static_cast<int>(::getpid() % 1000) * 10;
  int low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  for (int tries = 0; tries < 1000; ++tries) {
    int port = next++;
    if (next >= low || next > 65000) next = 10000;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

std::string shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The test's own server: started by the project's script, resumed and
// stopped when the test ends.
class OwnServer {
 public:
  // A start that fails (a port taken after all, a machine too busy) is tried
  // again on another port; the output of every try is kept for the report.
  explicit OwnServer(const std::filesystem::path& dir) : dir_(dir) {
    std::string scripts = std::string(TARNWICK_SOURCE_DIR) + "/scripts/test-servers/";
    stop_cmd_ = "bash '" + scripts + "mariadb.stop.sh' '" + dir_.string() + "' >/dev/null 2>&1";
    for (int attempt = 1; attempt <= 3 && !started(); ++attempt) {
      if (attempt > 1) shell(stop_cmd_);
      port_ = free_port();
      output_ +=
          "start " + std::to_string(attempt) + " on port " + std::to_string(port_) + ":\n" +
          shell("bash '" + scripts + "mariadb.start.sh' '" + dir_.string() + "' " + std::to_string(port_) + " 2>&1");
    }
    std::ifstream pid_file(dir_ / "server.pid");
    pid_file >> pid_;
  }
  ~OwnServer() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    shell(stop_cmd_);
  }
  bool started() const { return output_.find("TARNWICK_TEST_MYSQL_PORT=") != std::string::npos; }
  const std::string& output() const { return output_; }
  // Returns once every thread of the server has stopped: the signal only
  // asks for it, and on a busy machine a server thread woken by a request
  // can still answer it before the stop reaches that thread.
  void freeze() const {
    ::kill(pid_, SIGSTOP);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!all_stopped() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  }
  // Every thread of the server is in the stopped state.
  bool all_stopped() const {
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      std::ifstream stat(task.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The state follows the command name, which is in parentheses.
      const auto close = text.rfind(')');
      if (close == std::string::npos || close + 2 >= text.size()) return false;
      const char state = text[close + 2];
      if (state != 'T' && state != 't') return false;
      any = true;
    }
    return any;
  }
  void resume() const { ::kill(pid_, SIGCONT); }

  ConnectionConfig config() const {
    ConnectionConfig c;
    c.id = "frozen";
    c.dbType = DbType::MySQL;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(port_);
    c.user = "tarnwick";
    c.password = "tarnwick-test-pw";
    c.database = "tarnwick_test";
    return c;
  }

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = 0;
  std::string stop_cmd_;
  std::string output_;
};

TEST(MariaDbFrozenServerTest, CancelEndsOperationsWaitingOnAFrozenServer) {
  TW_REQUIRE_MARIADB();
  TempDir dir;
  OwnServer server(dir / "server");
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
