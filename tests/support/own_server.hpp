// A test server of a test's own, started by the project's start script of
// its kind (scripts/test-servers/KIND.start.sh) in a folder of the test's,
// for the tests that freeze a server (SIGSTOP) and so must not freeze the
// one every other test shares. The server is resumed and stopped when the
// object goes, whatever the test did.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "models/connection.hpp"

namespace tw::test {

//! A port that is free now and lies below the kernel's range of ephemeral
//! ports: a port from that range can be handed, between our check and the
//! server's bind, to any of the other tests' outgoing connections or
//! listeners. Each call tries the next candidate, spread by the process id
//! so that shards running side by side start apart.
inline int free_low_port() {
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

//! Blocking. What `cmd` printed on standard output.
inline std::string shell_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

class OwnServer {
 public:
  //! Blocking. Starts a server of `kind` ("mariadb", "postgres") in `dir`;
  //! `ready_line` is the start script's line that tells it started
  //! ("TARNWICK_TEST_MYSQL_PORT="). A start that fails (a port taken after
  //! all, a machine too busy) is tried again on another port; the output
  //! of every try is kept for the report.
  OwnServer(const std::string& kind, const std::filesystem::path& dir, std::string ready_line)
      : dir_(dir), ready_line_(std::move(ready_line)) {
    std::string scripts = std::string(TARNWICK_SOURCE_DIR) + "/scripts/test-servers/";
    stop_cmd_ = "bash '" + scripts + kind + ".stop.sh' '" + dir_.string() + "' >/dev/null 2>&1";
    for (int attempt = 1; attempt <= 3 && !started(); ++attempt) {
      if (attempt > 1) shell_output(stop_cmd_);
      port_ = free_low_port();
      output_ += "start " + std::to_string(attempt) + " on port " + std::to_string(port_) + ":\n" +
                 shell_output("bash '" + scripts + kind + ".start.sh' '" + dir_.string() + "' " +
                              std::to_string(port_) + " 2>&1");
    }
    std::ifstream pid_file(dir_ / "server.pid");
    pid_file >> pid_;
  }
  ~OwnServer() {
    resume();
    shell_output(stop_cmd_);
  }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  bool started() const { return output_.find(ready_line_) != std::string::npos; }

  //! A saved connection "frozen" of `type` to this server's test database
  //! as `user`, with the start scripts' password.
  ConnectionConfig connection(DbType type, std::string user) const {
    ConnectionConfig c;
    c.id = "frozen";
    c.dbType = type;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(port_);
    c.user = std::move(user);
    c.password = "tarnwick-test-pw";
    c.database = "tarnwick_test";
    return c;
  }
  const std::string& output() const { return output_; }
  int port() const { return port_; }

  //! Stops the server's process and every process it started (a server of
  //! one process per connection answers nothing once all of them stand).
  //! Returns once every thread of them has stopped, or after a minute: the
  //! signal only asks for it, and on a busy machine a server thread woken
  //! by a request can still answer it before the stop reaches that thread.
  void freeze() const {
    signal_all(SIGSTOP);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!all_stopped() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void resume() const { signal_all(SIGCONT); }

  //! Every thread of the server's processes is in the stopped state.
  bool all_stopped() const {
    bool any = false;
    for (pid_t p : processes()) {
      std::error_code ec;
      const std::filesystem::path tasks = "/proc/" + std::to_string(p) + "/task";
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
    }
    return any;
  }

 private:
  std::vector<pid_t> processes() const {
    std::vector<pid_t> out;
    if (pid_ <= 0) return out;
    out.push_back(pid_);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      pid_t ppid = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid_) {
        out.push_back(static_cast<pid_t>(std::stol(name)));
      }
    }
    return out;
  }
  void signal_all(int sig) const {
    for (pid_t p : processes()) ::kill(p, sig);
  }

  std::filesystem::path dir_;
  std::string ready_line_;
  int port_ = 0;
  pid_t pid_ = 0;
  std::string stop_cmd_;
  std::string output_;
};

}  // namespace tw::test
