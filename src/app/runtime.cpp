// Elastic worker pool behind `tw::Runtime` and the cancel tokens.
#include "app/runtime.hpp"

#include <chrono>
#include <deque>
#include <thread>

namespace tw {

CancelRegistration CancelToken::on_cancel(std::function<void()> hook) const {
  std::unique_lock lock(state_->mu);
  if (state_->cancelled) {
    lock.unlock();
    hook();
    return {};
  }
  auto id = ++state_->next_id;
  state_->hooks.emplace_back(id, std::move(hook));
  return CancelRegistration(state_, id);
}

bool CancelToken::cancel() const {
  std::lock_guard run(state_->hook_run_mu);
  std::list<std::pair<std::uint64_t, std::function<void()>>> hooks;
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return false;
    state_->cancelled = true;
    hooks = state_->hooks;
  }
  for (auto& [id, hook] : hooks) {
    try {
      hook();
    } catch (...) {
      // A hook that fails must not stop the others.
    }
  }
  return true;
}

void CancelRegistration::reset() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->hooks.remove_if([&](auto& h) { return h.first == id_; });
  }
  // Wait for a cancel() that copied the hook and may be running it.
  { std::lock_guard run(state_->hook_run_mu); }
  state_.reset();
}

struct Runtime::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::size_t workers = 0;
  std::size_t idle = 0;
  bool stopping = false;

  static constexpr auto kIdleRetire = std::chrono::seconds(20);

  void worker_loop() {
    std::unique_lock lock(mu);
    for (;;) {
      if (jobs.empty()) {
        ++idle;
        bool got = cv.wait_for(lock, kIdleRetire, [&] { return stopping || !jobs.empty(); });
        --idle;
        if (!got || (stopping && jobs.empty())) {
          --workers;
          cv.notify_all();
          return;
        }
      }
      auto job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // Jobs report their own failures; nothing may escape a worker.
      }
      job = nullptr;
      lock.lock();
    }
  }
};

Runtime& Runtime::get() {
  // Never destroyed: workers may still be running at process exit.
  static Runtime* rt = new Runtime();
  return *rt;
}

Runtime::Impl* Runtime::impl() {
  std::call_once(once_, [&] { impl_ = std::make_unique<Impl>(); });
  return impl_.get();
}

Runtime::~Runtime() = default;

void Runtime::post(std::function<void()> job) {
  auto* im = impl();
  std::unique_lock lock(im->mu);
  im->jobs.push_back(std::move(job));
  if (im->idle < im->jobs.size()) {
    ++im->workers;
    std::thread([im] { im->worker_loop(); }).detach();
  } else {
    im->cv.notify_one();
  }
}

std::size_t Runtime::worker_count() {
  auto* im = impl();
  std::lock_guard lock(im->mu);
  return im->workers;
}

}  // namespace tw
