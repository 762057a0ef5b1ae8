// The bridge's HTTP server: cpp-httplib's routing and answers, with the
// connections handled here so that slow or idle clients cannot starve it.
//
// cpp-httplib alone serves connections from a fixed pool of threads and
// times out each read separately: a client that sends nothing, or one byte
// every few seconds, keeps a pool thread, and a few dozen of them stall every
// other request. Here every connection gets a thread of its own (up to a
// bound; beyond it a connection is answered 503 at once), and the whole
// request, head and body, must arrive within a deadline; a client that
// misses it is dropped. The deadline covers receiving only: a handler may
// take as long as its work needs, and an answer may stream for as long as
// the client reads it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>

namespace tw::bridge {

struct ConnectionLimits {
  std::chrono::milliseconds request_timeout{5000};     // to the request's last byte, from connect (on a kept-alive
                                                       // connection: from the next request's first byte)
  std::chrono::milliseconds keep_alive_timeout{5000};  // idle wait for the next request on a kept-alive connection
  std::chrono::milliseconds write_timeout{5000};       // wait for a client that reads no answer
  std::size_t max_connections = 256;                   // open at once; each holds a thread
  std::size_t keep_alive_max = 100;                    // requests served on one connection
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

  //! The connections being served now (refused ones never count).
  std::size_t open_connections();

  const ConnectionLimits& limits() const { return limits_; }

 private:
  bool process_and_close_socket(socket_t sock) override;
  void serve(socket_t sock);

  static constexpr int kListenQueue = 512;

  const ConnectionLimits limits_;
  std::mutex mu_;
  std::set<socket_t> open_;  // guarded by mu_; a socket leaves before it is closed
  bool stopping_ = false;    // guarded by mu_
};

}  // namespace tw::bridge
