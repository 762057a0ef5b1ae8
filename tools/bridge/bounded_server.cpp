// Connection handling of the bridge's HTTP server: a thread per connection,
// deadlines for receiving each request's head and the whole of it, bounds on
// open connections and on those without a whole request (the longest
// waiting one makes room), and a bound on request bodies.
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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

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

// Follows the framing of a chunked body as its bytes go by, to tell where
// it ends: sizes in hex (extensions after ';'), data, CRLF, and trailer
// lines up to an empty one. cpp-httplib does the real parsing; this only
// counts, so malformed framing is merely never seen to end.
class ChunkedEnd {
 public:
  // Consumes `n` bytes of `p`; answers how many belong to the body (all of
  // them until its last byte).
  std::size_t feed(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && state_ != Done) {
      const char c = p[i];
      switch (state_) {
        case Size:
          if (c == '\n') {
            state_ = size_ == 0 ? Trailer : Data;
          } else if (c == ';') {
            state_ = Extension;
          } else if (int v = hex(c); v >= 0 && size_ < (std::uint64_t{1} << 60)) {
            size_ = size_ * 16 + static_cast<std::uint64_t>(v);
          }
          ++i;
          break;
        case Extension:
          if (c == '\n') state_ = size_ == 0 ? Trailer : Data;
          ++i;
          break;
        case Data: {
          const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(size_, n - i));
          size_ -= k;
          i += k;
          if (size_ == 0) state_ = DataEnd;
          break;
        }
        case DataEnd:
          if (c == '\n') state_ = Size;
          ++i;
          break;
        case Trailer:
          if (c == '\n') {
            if (!line_has_text_) state_ = Done;
            line_has_text_ = false;
          } else if (c != '\r') {
            line_has_text_ = true;
          }
          ++i;
          break;
        case Done:
          break;
      }
    }
    return i;
  }
  bool done() const { return state_ == Done; }

 private:
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  enum State { Size, Extension, Data, DataEnd, Trailer, Done } state_ = Size;
  std::uint64_t size_ = 0;
  bool line_has_text_ = false;
};

// What the head of a request says of its body.
struct BodyFraming {
  bool chunked = false;
  std::uint64_t length = 0;  // when not chunked; 0 without a Content-Length
};

bool equals_lowercase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

// The body framing of a request head (the request line and the header
// lines, up to the empty line). A Content-Length that is no number counts
// as none: cpp-httplib refuses such a request itself.
BodyFraming framing_of(std::string_view head) {
  BodyFraming f;
  std::size_t pos = head.find('\n');
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    const std::size_t start = pos + 1;
    const std::size_t end = head.find('\n', start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? head.size() - start : end - start);
    pos = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equals_lowercase(name, "content-length")) {
      std::uint64_t n = 0;
      bool ok = !value.empty();
      for (char c : value) {
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
          ok = false;
          break;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (ok) f.length = n;
    } else if (equals_lowercase(name, "transfer-encoding")) {
      f.chunked = value.size() >= 7 && equals_lowercase(value.substr(value.size() - 7), "chunked");
    }
  }
  return f;
}

// One connection's byte stream. Every read must complete before the read
// deadline of the current request, however the bytes trickle in; writes
// wait at most the write time-out for the client to take them. It knows
// where a request's head ends and follows its body, so that the server
// learns when the whole request is in and can refuse a body too large.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, std::chrono::milliseconds write_timeout)
      : sock_(sock), write_timeout_(write_timeout) {}

  // Blocking up to `wait`: whether bytes of a next request are there.
  bool await_more(std::chrono::milliseconds wait) const {
    return begin_ < buffer_.size() || wait_for(sock_, POLLIN, wait);
  }

  // Whether a read missed the deadline: the request is cut short, so the
  // connection cannot carry another one.
  bool timed_out() const { return timed_out_; }

  enum class Head { Complete, TimedOut, Closed, TooLarge };

  // Blocking up to `head_deadline`. Receives the head of the next request
  // (kept for the reads that follow) and the framing of its body.
  Head receive_head(Clock::time_point head_deadline, Clock::time_point request_deadline, BodyFraming& framing) {
    deadline_ = std::min(head_deadline, request_deadline);
    // Counted from begin_: receiving may move the bytes to the buffer's start.
    std::size_t scanned = 0;
    for (;;) {
      const std::size_t end = head_end(begin_ + scanned);
      if (end != std::string::npos) {
        head_left_ = end - begin_;
        framing = framing_of(std::string_view(buffer_).substr(begin_, head_left_));
        chunks_ = ChunkedEnd();
        body_left_ = framing.chunked ? 0 : framing.length;
        chunked_ = framing.chunked;
        body_read_ = 0;
        deadline_ = request_deadline;
        return Head::Complete;
      }
      // The empty line may straddle what arrives next.
      scanned = buffer_.size() - begin_ > 3 ? buffer_.size() - begin_ - 3 : 0;
      if (buffer_.size() - begin_ > kMaxHeadBytes) return Head::TooLarge;
      switch (receive_more()) {
        case Received::Some:
          break;
        case Received::TimedOut:
          return Head::TimedOut;
        case Received::Closed:
          return Head::Closed;
      }
    }
  }

  // Whether the whole request (head and body) has been read.
  bool request_complete() const { return head_left_ == 0 && !chunked_ && body_left_ == 0; }

  // Called once the last byte of the current request is handed out;
  // answers false to fail that read (the request must not run).
  void on_complete(std::function<bool()> f) { on_complete_ = std::move(f); }
  // A chunked body beyond `limit` bytes fails the read that passes it, and
  // every write after (the refusal is the server's to send).
  void set_body_limit(std::size_t limit) { body_limit_ = limit; }
  bool too_large() const { return too_large_; }

  bool is_readable() const override { return begin_ < buffer_.size() || wait_for(sock_, POLLIN, left()); }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == buffer_.size()) {
      buffer_.clear();
      begin_ = 0;
      if (receive_more() != Received::Some) return -1;
    }
    std::size_t k = std::min(size, buffer_.size() - begin_);
    // A read never reaches past the request it belongs to: the bytes after
    // it are the next request's.
    if (head_left_ > 0) {
      k = std::min(k, head_left_);
      head_left_ -= k;
    } else if (chunked_) {
      k = chunks_.feed(buffer_.data() + begin_, k);
      body_read_ += k;
      if (body_read_ > body_limit_) {
        too_large_ = true;
        return -1;
      }
      if (chunks_.done()) chunked_ = false;
    } else if (body_left_ > 0) {
      k = static_cast<std::size_t>(std::min<std::uint64_t>(k, body_left_));
      body_left_ -= k;
    }
    std::memcpy(ptr, buffer_.data() + begin_, k);
    begin_ += k;
    if (request_complete() && on_complete_ && !std::exchange(on_complete_, nullptr)()) return -1;
    return static_cast<ssize_t>(k);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (too_large_ || !is_writable()) return -1;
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
  // Beyond this a head is no request of a browser or a test client.
  static constexpr std::size_t kMaxHeadBytes = 64u << 10;

  enum class Received { Some, TimedOut, Closed };

  // Blocking up to the deadline: appends what the socket has.
  Received receive_more() {
    if (!wait_for(sock_, POLLIN, left())) {
      timed_out_ = true;
      return Received::TimedOut;
    }
    char chunk[16384];
    ssize_t n;
    do {
      n = ::recv(sock_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return Received::Closed;
    if (begin_ == buffer_.size()) {
      buffer_.clear();
      begin_ = 0;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return Received::Some;
  }

  // The end of the head (after its empty line) at or after `from`, npos
  // while it has not arrived. Lines may end in CRLF or LF alone.
  std::size_t head_end(std::size_t from) const {
    for (std::size_t i = std::max(from, begin_); i < buffer_.size(); ++i) {
      if (buffer_[i] != '\n' || i == begin_) continue;
      if (i + 1 < buffer_.size() && buffer_[i + 1] == '\n') return i + 2;
      if (i + 2 < buffer_.size() && buffer_[i + 1] == '\r' && buffer_[i + 2] == '\n') return i + 3;
    }
    return std::string::npos;
  }

  std::chrono::milliseconds left() const {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
  }

  socket_t sock_;
  std::chrono::milliseconds write_timeout_;
  Clock::time_point deadline_ = Clock::now();
  std::string buffer_;  // received, not yet handed out from begin_ on
  std::size_t begin_ = 0;
  std::size_t head_left_ = 0;    // bytes of the current head not yet handed out
  std::uint64_t body_left_ = 0;  // bytes of a body of known length not yet handed out
  bool chunked_ = false;         // a chunked body is being handed out
  ChunkedEnd chunks_;
  std::uint64_t body_read_ = 0;  // bytes of the chunked body so far
  std::size_t body_limit_ = SIZE_MAX;
  std::function<bool()> on_complete_;
  bool too_large_ = false;
  bool timed_out_ = false;
};

// Answers `status` with the text `why` and closes the connection's writing
// side. Whatever the client sent so far is read first, and for up to a
// second after (closing over unread bytes would reset the connection
// before the client sees the answer).
void answer_and_close(socket_t sock, const char* status, const std::string& why, bool retry_later) {
  char sink[4096];
  while (::recv(sock, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  const std::string body = why + "\n";
  const std::string answer = std::string("HTTP/1.1 ") + status +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n" +
                             (retry_later ? "Retry-After: 1\r\n" : "") + "\r\n" + body;
  if (::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) return;
  ::shutdown(sock, SHUT_WR);
  // Up to a second for the client to finish sending and close its side.
  const auto until = Clock::now() + std::chrono::seconds(1);
  while (wait_for(sock, POLLIN, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()))) {
    if (::recv(sock, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
  }
}

// A connection beyond the bound, or one that came while stopping.
void refuse(socket_t sock, const char* why) { answer_and_close(sock, "503 Service Unavailable", why, true); }

std::string too_large_text(std::size_t limit) {
  return "the request body is larger than the bridge takes (" + std::to_string(limit >> 20) + " MB)";
}

}  // namespace

BoundedServer::BoundedServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [] { return new ThreadPerConnection(); };
  // The stream refuses larger bodies first; this holds should one slip by.
  set_payload_max_length(limits_.max_body_bytes);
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
  for (const auto& [s, c] : open_) ::shutdown(s, SHUT_RDWR);
}

std::size_t BoundedServer::open_connections() {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(open_.begin(), open_.end(), [](const auto& c) { return !c.second.dropped; }));
}

std::size_t BoundedServer::unfinished_connections() {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(
      open_.begin(), open_.end(), [](const auto& c) { return !c.second.dropped && c.second.unfinished; }));
}

const char* BoundedServer::admit(socket_t sock) {
  std::lock_guard lock(mu_);
  if (stopping_) return "the bridge is stopping";
  std::size_t live = 0, unfinished = 0;
  auto oldest = open_.end();
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->second.dropped) continue;
    ++live;
    if (!it->second.unfinished) continue;
    ++unfinished;
    if (oldest == open_.end() || it->second.waiting_since < oldest->second.waiting_since) oldest = it;
  }
  // The newcomer counts as unfinished too.
  if (live >= limits_.max_connections || unfinished >= limits_.max_unfinished) {
    if (oldest == open_.end()) return "too many open connections";
    // Its thread sees the connection end and leaves; until then it stays
    // in the map, counted nowhere.
    oldest->second.dropped = true;
    ::shutdown(oldest->first, SHUT_RDWR);
  }
  open_[sock] = Connection{Clock::now(), true, false};
  return nullptr;
}

bool BoundedServer::set_waiting(socket_t sock, bool waiting) {
  std::lock_guard lock(mu_);
  auto it = open_.find(sock);
  if (it == open_.end() || it->second.dropped) return false;
  if (waiting && !it->second.unfinished) it->second.waiting_since = Clock::now();
  it->second.unfinished = waiting;
  return true;
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  if (const char* refusal = admit(sock)) {
    refuse(sock, refusal);
  } else {
    serve(sock);
    std::lock_guard lock(mu_);
    open_.erase(sock);  // before close: shutdown_now() and admit() must never touch a reused descriptor
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

void BoundedServer::serve(socket_t sock) {
  ConnectionStream stream(sock, limits_.write_timeout);
  stream.set_body_limit(limits_.max_body_bytes);
  for (std::size_t served = 0; served < limits_.keep_alive_max; ++served) {
    if (served > 0) {
      if (!set_waiting(sock, true)) return;
      if (!stream.await_more(limits_.keep_alive_timeout)) return;
    }
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    const auto start = Clock::now();
    BodyFraming framing;
    if (stream.receive_head(start + limits_.head_timeout, start + limits_.request_timeout, framing) !=
        ConnectionStream::Head::Complete) {
      return;
    }
    if (!framing.chunked && framing.length > limits_.max_body_bytes) {
      answer_and_close(sock, "413 Payload Too Large", too_large_text(limits_.max_body_bytes), false);
      return;
    }
    // The request is whole once its last byte (of the head, or of its
    // body) has been read; from then on it is no longer one to drop.
    stream.on_complete([this, sock] { return set_waiting(sock, false); });
    bool closed = false;
    const bool last = served + 1 == limits_.keep_alive_max;
    const bool ok = process_request(stream, last, closed, {});
    if (stream.too_large()) {
      answer_and_close(sock, "413 Payload Too Large", too_large_text(limits_.max_body_bytes), false);
      return;
    }
    if (!ok || closed || stream.timed_out()) return;
  }
}

}  // namespace tw::bridge
