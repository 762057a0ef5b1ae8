// The bridge's HTTP server: cpp-httplib's routing and answers, with the
// connections handled here so that slow or idle clients cannot starve it.
//
// cpp-httplib alone serves connections from a fixed pool of threads and
// times out each read separately: a client that sends nothing, or one byte
// every few seconds, keeps a pool thread, and a few dozen of them stall every
// other request. Here every connection gets a thread of its own, and:
//   - a request's head must arrive within a short deadline, the whole
//     request within a longer one; a client that misses either is dropped;
//   - connections that have not sent a whole request (new ones, trickling
//     ones, kept-alive ones waiting for their next request) have a bound of
//     their own: when it is reached, or the bound on all connections, the
//     one that has waited longest is dropped to make room, so a client that
//     sends its request at once is served however many slow ones there are.
//     Only when every connection is busy with a request is a new one
//     answered 503;
//   - a body larger than its bound is refused with 413 as soon as the head
//     announces it (or, sent in chunks, as soon as it passes the bound),
//     without reading it.
// The deadlines cover receiving only: a handler may take as long as its
// work needs, and an answer may stream for as long as the client reads it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <map>

namespace tw::bridge {

struct ConnectionLimits {
  std::chrono::milliseconds head_timeout{2000};        // to the end of the request's head, counted as below
  std::chrono::milliseconds request_timeout{5000};     // to the request's last byte, from connect (on a kept-alive
                                                       // connection: from the next request's first byte)
  std::chrono::milliseconds keep_alive_timeout{5000};  // idle wait for the next request on a kept-alive connection
  std::chrono::milliseconds write_timeout{5000};       // wait for a client that reads no answer
  std::size_t max_connections = 256;                   // open at once; each holds a thread
  std::size_t max_unfinished = 128;                    // of those, at once without a whole request
  std::size_t keep_alive_max = 100;                    // requests served on one connection
  std::size_t max_body_bytes = 32u << 20;              // a request body beyond is refused (413)
};

class BoundedServer final : public httplib::Server {
 public:
  //! Installs the thread-per-connection task queue; register handlers and
  //! bind as with httplib::Server.
  explicit BoundedServer(ConnectionLimits limits = {});

  //! Binds 127.0.0.1:`port` (a free port when 0) with a listen queue long
  //! enough for a burst of clients (cpp-httplib's own holds 5; a client
  //! beyond it waits a second for its connection). The bound port, or -1.
  int bind_loopback(int port);

  //! Any thread, non-blocking. Stops accepting and shuts every open
  //! connection down, so listen_after_bind() returns once the connection
  //! threads have ended (streaming handlers must be woken by their owner).
  void shutdown_now();

  //! The connections being served now (refused and dropped ones never count).
  std::size_t open_connections();

  //! Of those, the ones that have not sent a whole request.
  std::size_t unfinished_connections();

  const ConnectionLimits& limits() const { return limits_; }

 private:
  struct Connection {
    std::chrono::steady_clock::time_point waiting_since;  // when it last began to wait for a request
    bool unfinished = true;                               // no whole request since then
    bool dropped = false;                                 // shut down to make room for another
  };

  bool process_and_close_socket(socket_t sock) override;
  void serve(socket_t sock);
  // Takes `sock` in, making room when a bound is reached; the refusal
  // text when every connection is busy or the server is stopping.
  const char* admit(socket_t sock);
  // Marks `sock` as waiting for a request (`waiting`) or as holding a
  // whole one; false when it was dropped meanwhile, so its request must
  // not run.
  bool set_waiting(socket_t sock, bool waiting);

  static constexpr int kListenQueue = 512;

  const ConnectionLimits limits_;
  std::mutex mu_;
  std::map<socket_t, Connection> open_;  // guarded by mu_; a socket leaves before it is closed
  bool stopping_ = false;                // guarded by mu_
};

}  // namespace tw::bridge
