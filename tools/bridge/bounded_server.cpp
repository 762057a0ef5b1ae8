// Connection handling of the bridge's HTTP server: a thread per connection,
// a deadline for receiving each request, a bound on open connections.
#include "bounded_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace tw::bridge {

namespace {

using Clock = std::chrono::steady_clock;

// Runs every connection on a thread of its own, so a connection that waits
// (for a slow client, a long command, an event stream) never delays the
// next one. shutdown() waits for all of them: the server must have shut
// their sockets down first.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    try {
      std::thread([this, task] {
        (*task)();
        finished();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: serve it on the accepting thread rather than
      // leak its socket; the request deadline bounds the wait.
      (*task)();
      finished();
    }
  }
  void shutdown() override {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  void finished() {
    std::lock_guard lock(mu_);
    --running_;
    idle_.notify_all();  // under the lock: the queue may be destroyed once it is released
  }

  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

// Waits up to `wait` (none if not positive) for `events` on `sock`; true
// when the socket is ready (or failed: the next call reports how).
bool wait_for(socket_t sock, short events, std::chrono::milliseconds wait) {
  if (wait.count() <= 0) return false;
  pollfd p{sock, events, 0};
  const auto until = Clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

void address_of(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int r = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
               : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  ip.clear();
  port = -1;
  if (r != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// One connection's byte stream. Every read must complete before the read
// deadline of the current request, however the bytes trickle in; writes
// wait at most the write time-out for the client to take them.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, std::chrono::milliseconds write_timeout)
      : sock_(sock), write_timeout_(write_timeout) {}

  void set_read_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  // Blocking up to `wait`: whether bytes of a next request are there.
  bool await_more(std::chrono::milliseconds wait) const { return begin_ < end_ || wait_for(sock_, POLLIN, wait); }

  // Whether a read missed the deadline: the request is cut short, so the
  // connection cannot carry another one.
  bool timed_out() const { return timed_out_; }

  bool is_readable() const override { return begin_ < end_ || wait_for(sock_, POLLIN, left()); }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (!wait_for(sock_, POLLIN, left())) {
        timed_out_ = true;
        return -1;
      }
      ssize_t n;
      do {
        n = ::recv(sock_, buffer_, sizeof buffer_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n < 0 ? -1 : 0;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    std::size_t k = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, k);
    begin_ += k;
    return static_cast<ssize_t>(k);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  std::chrono::milliseconds left() const {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
  }

  socket_t sock_;
  std::chrono::milliseconds write_timeout_;
  Clock::time_point deadline_ = Clock::now();
  char buffer_[4096];
  std::size_t begin_ = 0, end_ = 0;
  bool timed_out_ = false;
};

// A connection beyond the bound: whatever the client sent so far is read
// (closing over unread bytes would reset the connection before the client
// sees the answer), the refusal written, and the connection closed.
void refuse(socket_t sock, const char* why) {
  char sink[4096];
  while (::recv(sock, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  const std::string body = std::string(why) + "\n";
  const std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\nRetry-After: 1\r\n\r\n" + body;
  if (::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) return;
  ::shutdown(sock, SHUT_WR);
  // Up to a second for the client to finish sending and close its side.
  const auto until = Clock::now() + std::chrono::seconds(1);
  while (wait_for(sock, POLLIN, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()))) {
    if (::recv(sock, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
  }
}

}  // namespace

BoundedServer::BoundedServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [] { return new ThreadPerConnection(); };
}

int BoundedServer::bind_loopback(int port) {
  if (port == 0) {
    port = bind_to_any_port("127.0.0.1");
  } else if (!bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  // listen() again on a listening socket only changes its queue length.
  if (port > 0 && ::listen(svr_sock_, kListenQueue) != 0) return -1;
  return port > 0 ? port : -1;
}

void BoundedServer::shutdown_now() {
  stop();
  std::lock_guard lock(mu_);
  stopping_ = true;
  for (socket_t s : open_) ::shutdown(s, SHUT_RDWR);
}

std::size_t BoundedServer::open_connections() {
  std::lock_guard lock(mu_);
  return open_.size();
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  const char* refusal = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      refusal = "the bridge is stopping";
    } else if (open_.size() >= limits_.max_connections) {
      refusal = "too many open connections";
    } else {
      open_.insert(sock);
    }
  }
  if (refusal) {
    refuse(sock, refusal);
  } else {
    serve(sock);
    std::lock_guard lock(mu_);
    open_.erase(sock);  // before close: shutdown_now() must never touch a reused descriptor
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

void BoundedServer::serve(socket_t sock) {
  ConnectionStream stream(sock, limits_.write_timeout);
  for (std::size_t served = 0; served < limits_.keep_alive_max; ++served) {
    if (served > 0 && !stream.await_more(limits_.keep_alive_timeout)) return;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    stream.set_read_deadline(Clock::now() + limits_.request_timeout);
    bool closed = false;
    const bool last = served + 1 == limits_.keep_alive_max;
    if (!process_request(stream, last, closed, {})) return;
    if (closed || stream.timed_out()) return;
  }
}

}  // namespace tw::bridge
