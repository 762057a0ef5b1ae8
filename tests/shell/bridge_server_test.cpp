// The loopback bridge's connection handling, in-process: idle and trickling
// clients neither delay other requests nor stay past the request deadline,
// the deadline never cuts a slow answer, connections and event streams are
// bounded with a clear refusal, and shutting down drops idle clients.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bounded_server.hpp"
#include "event_hub.hpp"

using namespace std::chrono_literals;
using tw::bridge::BoundedServer;
using tw::bridge::ConnectionLimits;
using tw::bridge::EventHub;

namespace {

// A server on a free port of 127.0.0.1, listening on its own thread.
struct RunningServer {
  explicit RunningServer(ConnectionLimits limits) : svr(limits) {
    svr.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
    svr.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);  // work that outlasts the request deadline
      res.set_content("done", "text/plain");
    });
    svr.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    port = svr.bind_loopback(0);
    listener = std::thread([this] { svr.listen_after_bind(); });
  }
  ~RunningServer() { stop(); }
  void stop() {
    if (!listener.joinable()) return;
    svr.shutdown_now();
    listener.join();
  }
  // Blocks until `n` connections are being served (bounded: fails after 30 s).
  bool wait_open(std::size_t n) {
    for (int i = 0; i < 3000; ++i) {
      if (svr.open_connections() == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  httplib::Result get(const char* path) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(10s);
    c.set_read_timeout(10s);
    return c.Get(path);
  }

  BoundedServer svr;
  int port = 0;
  std::thread listener;
};

// A raw client socket to 127.0.0.1:port (-1 on failure).
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_text(int fd, const std::string& s) {
  ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size());
}

// Blocks until the server closes `fd` (true) or `limit` passes (false).
bool closed_by_server(int fd, std::chrono::seconds limit) {
  timeval tv{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[512];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

struct Sockets {
  ~Sockets() {
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
};

}  // namespace

TEST(BridgeServer, SixtyIdleClientsDoNotDelayANormalRequest) {
  ConnectionLimits limits;
  limits.request_timeout = 120s;  // the idle clients outlive the test
  RunningServer s(limits);
  Sockets idle;
  for (int i = 0; i < 60; ++i) {
    int fd = connect_to(s.port);
    ASSERT_GE(fd, 0);
    if (i % 2) send_text(fd, "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // half a request head
    idle.fds.push_back(fd);
  }
  ASSERT_TRUE(s.wait_open(60));
  auto r = s.get("/ping");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "pong");
  // The idle ones still hang around once the normal request's own
  // connection has gone (its close is seen by the server a moment later).
  EXPECT_TRUE(s.wait_open(60)) << s.svr.open_connections();
}

TEST(BridgeServer, DropsAClientThatDoesNotSendItsRequestInTime) {
  ConnectionLimits limits;
  limits.request_timeout = 200ms;
  RunningServer s(limits);
  enum class Kind { Silent, HalfHead, Trickle };
  for (Kind kind : {Kind::Silent, Kind::HalfHead, Kind::Trickle}) {
    SCOPED_TRACE(static_cast<int>(kind));
    int fd = connect_to(s.port);
    ASSERT_GE(fd, 0);
    Sockets owned{{fd}};
    std::atomic<bool> done{false};
    std::thread trickler;
    if (kind == Kind::HalfHead)
      send_text(fd, "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc");
    if (kind == Kind::Trickle) {
      // One byte of an endless header every 20 ms: each read is quick, the
      // request never completes.
      send_text(fd, "GET /ping HTTP/1.1\r\nX-Pad: ");
      trickler = std::thread([&] {
        while (!done && ::send(fd, "a", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(20ms);
      });
    }
    EXPECT_TRUE(closed_by_server(fd, 30s));
    done = true;
    if (trickler.joinable()) trickler.join();
  }
  auto r = s.get("/ping");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(BridgeServer, TheDeadlineCoversReceivingOnly) {
  ConnectionLimits limits;
  limits.request_timeout = 1s;  // receiving never takes this long, even on a loaded machine
  RunningServer s(limits);
  httplib::Client c("127.0.0.1", s.port);
  c.set_read_timeout(10s);
  c.set_keep_alive(true);
  auto slow = c.Get("/slow");
  ASSERT_TRUE(slow) << httplib::to_string(slow.error());
  EXPECT_EQ(slow->body, "done");
  // The same connection serves the next request, with a body, on a fresh deadline.
  auto echo = c.Post("/echo", std::string(64 * 1024, 'x'), "text/plain");
  ASSERT_TRUE(echo) << httplib::to_string(echo.error());
  EXPECT_EQ(echo->body, "65536");
}

TEST(BridgeServer, ConnectionsBeyondTheBoundAreRefusedClearly) {
  ConnectionLimits limits;
  limits.request_timeout = 120s;
  limits.max_connections = 3;
  RunningServer s(limits);
  Sockets idle;
  for (int i = 0; i < 3; ++i) idle.fds.push_back(connect_to(s.port));
  ASSERT_TRUE(s.wait_open(3));
  auto refused = s.get("/ping");
  ASSERT_TRUE(refused) << httplib::to_string(refused.error());
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, "too many open connections\n");
  // A client that goes away frees its slot.
  ::close(idle.fds.back());
  idle.fds.pop_back();
  ASSERT_TRUE(s.wait_open(2));
  auto r = s.get("/ping");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(BridgeServer, ShuttingDownDropsIdleClients) {
  ConnectionLimits limits;
  limits.request_timeout = 120s;
  RunningServer s(limits);
  Sockets idle;
  for (int i = 0; i < 5; ++i) idle.fds.push_back(connect_to(s.port));
  ASSERT_TRUE(s.wait_open(5));
  s.stop();  // returns only once every connection thread has ended
  for (int fd : idle.fds) EXPECT_TRUE(closed_by_server(fd, 30s));
}

TEST(BridgeEventHub, BoundsTheOpenStreams) {
  EventHub hub(2);
  auto a = hub.add("main");
  auto b = hub.add("settings");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(hub.add("main"), nullptr);
  hub.remove(a);
  auto c = hub.add("main");
  ASSERT_TRUE(c);
  EXPECT_EQ(hub.size(), 2u);

  std::vector<std::string> only_settings{"settings"};
  hub.publish("data: 1\n\n", &only_settings);
  hub.publish("data: 2\n\n", nullptr);
  std::string out;
  ASSERT_TRUE(hub.next(b, out, 0ms));
  EXPECT_EQ(out, "data: 1\n\ndata: 2\n\n");
  ASSERT_TRUE(hub.next(c, out, 0ms));
  EXPECT_EQ(out, "data: 2\n\n");

  hub.stop();
  EXPECT_FALSE(hub.next(c, out, 0ms));
  hub.remove(b);
  EXPECT_EQ(hub.add("main"), nullptr);  // a stopping hub opens no stream
}
