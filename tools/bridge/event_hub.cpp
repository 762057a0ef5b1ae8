// The bounded set of open event streams.
#include "event_hub.hpp"

#include <algorithm>

namespace tw::bridge {

// One mutex guards the client list, the queues and the stop flag. publish() appends to matching
// queues, next() drains one client's queue, and stop() ends every wait through the shared
// condition variable.
std::shared_ptr<EventHub::Client> EventHub::add(const std::string& label) {
  std::lock_guard lock(mu_);
  if (stopping_ || clients_.size() >= max_clients_) return nullptr;
  auto c = std::make_shared<Client>();
  c->label = label;
  clients_.push_back(c);
  return c;
}

void EventHub::remove(const std::shared_ptr<Client>& c) {
  std::lock_guard lock(mu_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), c), clients_.end());
}

void EventHub::publish(const std::string& message, const std::vector<std::string>* labels) {
  {
    std::lock_guard lock(mu_);
    for (auto& c : clients_) {
      if (!labels || std::find(labels->begin(), labels->end(), c->label) != labels->end()) {
        c->queue.push_back(message);
      }
    }
  }
  // All waiters share one condition variable, so notify_one could wake only a stream whose queue
  // is still empty.
  cv_.notify_all();
}

bool EventHub::next(const std::shared_ptr<Client>& c, std::string& out, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return stopping_ || !c->queue.empty(); });
  // Stopping wins over delivery: messages still queued are not handed out.
  if (stopping_) return false;
  out.clear();
  while (!c->queue.empty()) {
    out += c->queue.front();
    c->queue.pop_front();
  }
  return true;
}

void EventHub::stop() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so a stream between testing the predicate and sleeping cannot miss the
    // wake-up.
    stopping_ = true;
  }
  cv_.notify_all();
}

std::size_t EventHub::size() {
  std::lock_guard lock(mu_);
  return clients_.size();
}

}  // namespace tw::bridge
