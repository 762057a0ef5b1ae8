// The open event streams of the loopback bridge and the messages queued for
// them. Each open stream holds a connection thread, so their number is
// bounded: a page opens one, and a client beyond the bound is refused
// instead of holding one more thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw::bridge {

class EventHub {
 public:
  struct Client {
    std::string label;
    std::deque<std::string> queue;  // whole SSE messages; guarded by the hub's lock
  };

  //! `max_clients` bounds the streams open at once.
  explicit EventHub(std::size_t max_clients) : max_clients_(max_clients) {}

  //! Non-blocking. A new stream for the window `label`, or null when
  //! max_clients() streams are open already or the hub is stopping.
  std::shared_ptr<Client> add(const std::string& label);
  //! Non-blocking. Forgets `c`; its slot is free again.
  void remove(const std::shared_ptr<Client>& c);
  //! Non-blocking. Queues `message` for the clients whose label is in
  //! `labels` (all when null) and wakes their streams.
  void publish(const std::string& message, const std::vector<std::string>* labels);
  //! Blocks up to `wait`. Moves every message queued for `c` into `out`
  //! (empty on timeout); false once the hub is stopping.
  bool next(const std::shared_ptr<Client>& c, std::string& out,
            std::chrono::milliseconds wait = std::chrono::seconds(2));
  //! Non-blocking. Wakes every waiting stream for good; add() refuses from now on.
  void stop();

  std::size_t max_clients() const { return max_clients_; }
  //! The streams open now.
  std::size_t size();

 private:
  const std::size_t max_clients_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Client>> clients_;
  bool stopping_ = false;
};

}  // namespace tw::bridge
