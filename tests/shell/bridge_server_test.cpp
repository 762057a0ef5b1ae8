// The loopback bridge's connection handling, in-process: idle and trickling
// clients neither delay other requests nor stay past the head and request
// deadlines, slow clients make room for a fast one, the deadline never cuts
// a slow answer, busy connections and event streams are bounded with a clear
// refusal, large bodies are refused unread, and shutting down drops idle
// clients.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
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
    svr.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
      released.wait();  // a request that keeps its connection busy until the test lets it go
      res.set_content("held", "text/plain");
    });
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

  // Blocks until `n` open connections have sent no whole request (bounded: fails after 30 s).
  bool wait_unfinished(std::size_t n) {
    for (int i = 0; i < 3000; ++i) {
      if (svr.unfinished_connections() == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  BoundedServer svr;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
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

// Blocking up to `limit`: everything the server sends on `fd` until it
// closes the connection.
std::string answer_of(int fd, std::chrono::seconds limit) {
  timeval tv{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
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
  enum class Kind { Silent, HalfHead, Trickle };
  struct Case {
    std::chrono::milliseconds head, whole;
    std::vector<Kind> kinds;
  } cases[] = {
      {5s, 200ms, {Kind::Silent, Kind::HalfHead, Kind::Trickle}},  // the whole request's deadline
      {200ms, 120s, {Kind::Silent, Kind::Trickle}},                // the head's alone
  };
  for (const auto& c : cases) {
    ConnectionLimits limits;
    limits.head_timeout = c.head;
    limits.request_timeout = c.whole;
    RunningServer s(limits);
    for (Kind kind : c.kinds) {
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

TEST(BridgeServer, AKeptAliveConnectionCarriesShortRequestsAfterLongOnes) {
  // Heads as long as a browser's, then a short one: each is found where it
  // lies in the connection's buffer, not where the last one ended.
  ConnectionLimits limits;
  limits.head_timeout = 120s;
  limits.request_timeout = 120s;
  RunningServer s(limits);
  int fd = connect_to(s.port);
  ASSERT_GE(fd, 0);
  Sockets owned{{fd}};
  const std::string pad(900, 'p');
  const std::string requests[] = {
      "GET /ping HTTP/1.1\r\nHost: h\r\nX-Pad: " + pad + "\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: h\r\nX-Pad: " + pad + "\r\nContent-Length: 3\r\n\r\nabc",
      "GET /ping HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /ping HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
  };
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string bodies[] = {"pong", "3", "pong", "pong"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    send_text(fd, requests[i]);
    // One whole answer before the next request: each one arrives on a
    // connection that has handed out everything it had.
    std::string answer;
    char buf[4096];
    while (answer.find("\r\n\r\n") == std::string::npos ||
           answer.size() < answer.find("\r\n\r\n") + 4 + bodies[i].size()) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << "no whole answer, only: " << answer;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), bodies[i]);
  }
}

TEST(BridgeServer, ConnectionsBeyondTheBoundOfBusyOnesAreRefusedClearly) {
  ConnectionLimits limits;
  limits.request_timeout = 120s;
  limits.max_connections = 3;
  RunningServer s(limits);
  // Three connections busy with a request each: none of them may be dropped.
  std::vector<std::thread> holders;
  std::vector<std::string> held(3);
  for (int i = 0; i < 3; ++i) {
    holders.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", s.port);
      c.set_read_timeout(60s);
      if (auto r = c.Get("/hold")) held[i] = r->body;
    });
  }
  ASSERT_TRUE(s.wait_open(3));
  ASSERT_TRUE(s.wait_unfinished(0));
  auto refused = s.get("/ping");
  ASSERT_TRUE(refused) << httplib::to_string(refused.error());
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, "too many open connections\n");
  // Once they are answered and gone, the slots are free again.
  s.release.set_value();
  for (auto& t : holders) t.join();
  EXPECT_EQ(held, (std::vector<std::string>{"held", "held", "held"}));
  ASSERT_TRUE(s.wait_open(0));
  auto r = s.get("/ping");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(BridgeServer, SlowClientsMakeRoomForOneThatSendsItsRequestAtOnce) {
  // Thirty clients that never finish their request head, against bounds of
  // 16 connections and 8 without a whole request: each newcomer drops the
  // one that has waited longest, and every one of 24 normal requests is
  // served (the deadlines are out of play).
  ConnectionLimits limits;
  limits.head_timeout = 120s;
  limits.request_timeout = 120s;
  limits.max_connections = 16;
  limits.max_unfinished = 8;
  RunningServer s(limits);
  Sockets slow;
  for (int i = 0; i < 30; ++i) {
    int fd = connect_to(s.port);
    ASSERT_GE(fd, 0);
    send_text(fd, "GET /ping HTTP/1.1\r\nX-Pad: ");
    slow.fds.push_back(fd);
    // One at a time, so that "longest waiting" is the order of connecting:
    // from the ninth on, each one drops the first of the eight before it.
    if (i < 8) {
      ASSERT_TRUE(s.wait_open(i + 1));
    } else {
      ASSERT_TRUE(closed_by_server(slow.fds[i - 8], 30s)) << i;
    }
  }
  EXPECT_EQ(s.svr.unfinished_connections(), 8u);
  int served = 0;
  for (int i = 0; i < 24; ++i) {
    auto r = s.get("/ping");
    if (r && r->status == 200 && r->body == "pong") ++served;
  }
  EXPECT_EQ(served, 24);
}

TEST(BridgeServer, ABodyBeyondTheBoundIsRefusedWithoutReadingIt) {
  ConnectionLimits limits;
  limits.request_timeout = 120s;
  limits.max_body_bytes = 1u << 20;
  RunningServer s(limits);
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string body;  // sent after the head; the client never sends the rest
  } cases[] = {
      {"announced", "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 300000000\r\n\r\n", std::string(65536, 'x')},
      {"chunked", "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
       [&] {
         std::string b;
         for (int i = 0; i < 17; ++i) b += chunk;  // 1.06 MB of data
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_to(s.port);
    ASSERT_GE(fd, 0);
    Sockets owned{{fd}};
    send_text(fd, c.head + c.body);
    const std::string answer = answer_of(fd, 30s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\n\r\nthe request body is larger than the bridge takes (1 MB)\n"), std::string::npos)
        << answer;
  }
  // Bodies within the bound pass, in chunks or not, and the connection
  // carries the next request.
  httplib::Client c("127.0.0.1", s.port);
  c.set_keep_alive(true);
  c.set_read_timeout(10s);
  auto whole = c.Post("/echo", std::string(1u << 20, 'y'), "text/plain");
  ASSERT_TRUE(whole) << httplib::to_string(whole.error());
  EXPECT_EQ(whole->body, std::to_string(1u << 20));
  int fd = connect_to(s.port);
  ASSERT_GE(fd, 0);
  Sockets owned{{fd}};
  send_text(fd, "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + chunk +
                    "3;ext=1\r\nabc\r\n0\r\n\r\n" + "GET /ping HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  const std::string answers = answer_of(fd, 30s);
  EXPECT_NE(answers.find("\r\n\r\n131075HTTP/1.1 200 OK"), std::string::npos) << answers;
  EXPECT_EQ(answers.substr(answers.size() - 4), "pong");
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
